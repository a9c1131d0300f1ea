# The two commands: `make run` builds and starts the agent, `make test` builds
# and runs every test. Both install what they need first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps build bench clean

deps:
	bash scripts/install-deps

build: deps
	cmake -S desktop -B $(BUILD_DIR) -G Ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure

run: build
	bash scripts/run

bench: build
	for b in $(BUILD_DIR)/bench/*_bench; do $$b; done

clean:
	rm -rf $(BUILD_DIR)
