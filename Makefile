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

all: build

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja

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

test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DQF_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) $(SANITIZE_CTEST_ARGS)

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS)

demo: build
	bash scripts/demo $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(RELEASE_DIR)
