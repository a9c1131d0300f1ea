# The two commands: `make run` builds and starts the agent, `make test` builds
# and runs every test. Both install what they need first.
BUILD_DIR ?= build
# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_DIR ?= build-sanitize
# The libFuzzer targets; they need clang.
FUZZ_DIR ?= build-fuzz
FUZZ_CC ?= clang-19
FUZZ_CXX ?= clang++-19
JOBS ?= $(shell nproc)

.PHONY: run test deps build sanitize-build fuzz-build bench clean

deps:
	bash scripts/install-deps

# The main build's ctest also runs the tests of the sanitizer and fuzz
# builds when they have been built, so one summary counts every test.
build: deps
	cmake -S desktop -B $(BUILD_DIR) -G Ninja \
	  "-DQUORVELIN_EXTRA_TEST_DIRS=$(abspath $(SANITIZE_DIR));$(abspath $(FUZZ_DIR))"
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Needs the main build first: its tests start the stand-in server built there.
sanitize-build: build
	cmake -S desktop -B $(SANITIZE_DIR) -G Ninja -DQUORVELIN_SANITIZE=ON \
	  -DQUORVELIN_BUILD_WEB=OFF -DQUORVELIN_BUILD_BENCH=OFF -DQUORVELIN_TEST_PREFIX=sanitize.
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

fuzz-build: deps
	cmake -S desktop -B $(FUZZ_DIR) -G Ninja -DQUORVELIN_BUILD_FUZZ=ON \
	  -DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX)
	cmake --build $(FUZZ_DIR) -j $(JOBS)

test: build sanitize-build fuzz-build
	ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure

run: build
	bash scripts/run

bench: build
	for b in $(BUILD_DIR)/bench/*_bench; do $$b; done

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)
