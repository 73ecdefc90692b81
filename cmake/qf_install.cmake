# What `cmake --install` puts in place, in the GNUInstallDirs layout:
#
#   bin/qf-installer                        the program, carrying its window module
#   share/applications/io.quenfax.installer.desktop
#   share/mime/packages/io.quenfax.installer.xml
#   share/icons/hicolor/256x256/apps/io.quenfax.installer.png
#   share/icons/hicolor/256x256/mimetypes/application-x-quenfax-run.png
#
# The window module needs no file of its own: the program carries it in a
# section of its file (qf-installer/src/carried_window.S) and loads it from
# there. The desktop files are the ones the program registers below the
# user's data folder when its window starts, written by the same code
# (qf-installer/tools/desktop_files.cpp).

install(TARGETS qf-installer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

add_executable(qf-desktop-files ${PROJECT_SOURCE_DIR}/qf-installer/tools/desktop_files.cpp)
set_target_properties(qf-desktop-files PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
target_link_libraries(qf-desktop-files PRIVATE qf-installer-lib)
set(qf_desktop_share ${CMAKE_BINARY_DIR}/desktop-files)
set(qf_window_icon ${PROJECT_SOURCE_DIR}/qf-window/ui/widgets/images/icon.png)
add_custom_command(
  OUTPUT ${qf_desktop_share}.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${qf_desktop_share}
  COMMAND qf-desktop-files ${qf_desktop_share} ${qf_window_icon}
  COMMAND ${CMAKE_COMMAND} -E touch ${qf_desktop_share}.stamp
  DEPENDS qf-desktop-files ${qf_window_icon}
  COMMENT "Writing the desktop entry and the package file type"
  VERBATIM)
add_custom_target(qf-desktop-files-written ALL DEPENDS ${qf_desktop_share}.stamp)
install(DIRECTORY ${qf_desktop_share}/ DESTINATION ${CMAKE_INSTALL_DATADIR})

if(BUILD_TESTING)
  # The tree a packager stages, plain and stripped.
  add_test(NAME qf-install-tree
           COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/tests/install_tree.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR})
  set_tests_properties(qf-install-tree PROPERTIES TIMEOUT 120)
  # A packager's configure, with the tests off and GoogleTest out of reach;
  # once is enough (not again in the sanitizer tree).
  if(NOT QF_SANITIZE)
    add_test(NAME qf-packager-configure
             COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/tests/packager_configure.sh ${CMAKE_COMMAND}
                     ${CMAKE_MAKE_PROGRAM} ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/packager-configure)
    set_tests_properties(qf-packager-configure PROPERTIES TIMEOUT 300)
  endif()
endif()
