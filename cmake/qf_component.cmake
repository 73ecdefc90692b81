# qf_component(<name> [DEPS <targets>...])
#
# One component: a static library from src/ (headers in include/qf/...),
# and, when tests/ holds sources, one GoogleTest executable <name>-tests.
# Test sources named *.wine.cpp or *.chromium.cpp go into their own
# executables carrying that CTest label, so the heavier peers can be
# selected or left out with `ctest -L` / `-LE`.
function(qf_component name)
  cmake_parse_arguments(QC "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${QC_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${QC_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  set(plain "")
  set(labelled_wine "")
  set(labelled_chromium "")
  foreach(t ${tests})
    if(t MATCHES "\\.wine\\.cpp$")
      list(APPEND labelled_wine ${t})
    elseif(t MATCHES "\\.chromium\\.cpp$")
      list(APPEND labelled_chromium ${t})
    else()
      list(APPEND plain ${t})
    endif()
  endforeach()
  qf_test_exe(${name}-tests "" "${plain}" ${name} ${QC_TEST_DEPS})
  qf_test_exe(${name}-wine-tests wine "${labelled_wine}" ${name} ${QC_TEST_DEPS})
  qf_test_exe(${name}-chromium-tests chromium "${labelled_chromium}" ${name} ${QC_TEST_DEPS})
endfunction()

function(qf_test_exe exe label sources)
  if(NOT sources OR NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${exe} ${sources})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${exe} PRIVATE ${ARGN} qf-testmain GTest::gtest GTest::gmock)
  if(label STREQUAL "xvfb")
    # A real X server and real waits: run alone, so a loaded machine does
    # not starve the window of its time.
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${label} RUN_SERIAL TRUE)
  elseif(label)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${label})
  else()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()
