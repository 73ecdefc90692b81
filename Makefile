# The two commands: `make demo` and `make test`. Both install what is
# missing, configure and build first. `make test-sanitize` runs the whole
# suite once more in a second build tree under AddressSanitizer (leaks
# included) and UndefinedBehaviorSanitizer; `make build-release` builds the
# Release type in a third one.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-asan
RELEASE_DIR ?= build-release
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test demo clean test-sanitize build-release

# The compiler cache, when there is one (scripts/install-deps brings it):
# keyed on paths below this folder, so a second clone or build tree of the
# same sources reuses what the first compiled. It is looked for when a
# configure step runs, after the dependencies are in, so that the first
# command on a fresh machine configures the build as every later one does.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
LAUNCHER = $$(command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=$$(command -v ccache))

all: build

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(LAUNCHER)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Every finding ends the test that made it: a UB report aborts, ASan stops at
# its first error, LeakSanitizer fails the process at exit. The leak
# suppressions name only libraries below the window (Qt, Mesa), never ours.
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-suppressions.txt \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# On the X server Mesa's software GL driver is unloaded before the process
# ends, so its lost allocations have no library name to match; the window
# tests there keep it loaded to the end (preloaded, which ASan must be told
# to allow).
SANITIZE_XVFB_ENV = LD_PRELOAD=$$(ls /usr/lib/$$(gcc -dumpmachine)/dri/swrast_dri.so 2>/dev/null) \
	ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0

test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DQF_SANITIZE=ON $(LAUNCHER)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) -LE xvfb $(SANITIZE_CTEST_ARGS)
	$(SANITIZE_ENV) $(SANITIZE_XVFB_ENV) ctest --test-dir $(SANITIZE_DIR) --output-on-failure -L xvfb $(SANITIZE_CTEST_ARGS)

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(LAUNCHER)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

demo: build
	bash scripts/demo $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(RELEASE_DIR)
