# make run   · installs what is missing, builds the interface and the host, starts Zelvic
# make test  · installs what is missing, builds, runs every suite, prints "N passed, N failed"
# make bench · builds and runs the benchmarks in bench/
JOBS ?= $(shell nproc)
BUILD := out/main
ASAN := out/asan

.PHONY: deps build build-asan run test bench clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: build
	@cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DZELVIC_SANITIZE=ON -DZELVIC_BUILD_UI=OFF > /dev/null
	@cmake --build $(ASAN) -j $(JOBS)

run: build
	./$(BUILD)/zelvic

test: build build-asan
	@scripts/test-all

bench: deps
	@cmake -S . -B out/bench -DCMAKE_BUILD_TYPE=Release -DZELVIC_BENCH=ON > /dev/null
	@cmake --build out/bench -j $(JOBS)
	@scripts/run-bench

clean:
	rm -rf out build ui/.svelte-kit
