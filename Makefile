# The two commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CONFIG ?= examples/config.yaml

.PHONY: deps build run test bench clean fuzz soak

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/tolva-sampler $(CONFIG)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	./scripts/install-deps.sh ffmpeg
	./scripts/run-benchmarks.sh $(BUILD)

clean:
	rm -rf $(BUILD)

# A fuzz campaign of SECONDS seconds per target (clang's libFuzzer).
SECONDS ?= 60
fuzz:
	./scripts/install-deps.sh clang-16 libclang-rt-16-dev
	./scripts/fuzz.sh $(SECONDS)

# 100 000 play requests from three threads through the real sound worker (SDL's dummy driver).
soak: build
	./$(BUILD)/bench/soak_bench
