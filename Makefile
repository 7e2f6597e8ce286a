# The two commands a newcomer needs: `make test` and `make demo` (and `make bench` for figures).
BUILD ?= build
DEMO_BUILD ?= build-demo
BENCH_BUILD ?= build-rel
JOBS ?= $(shell nproc)
# The programs the demo runs; only these are built for it.
DEMO_TARGETS ?= ambervale-worker ambervale-fake-google ambervale
# ccache when the machine has it: a second `make demo` then compiles almost nothing.
LAUNCHER := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

FUZZ_SECONDS ?= 600

.PHONY: deps configure build test bench fuzz demo-build demo package clean

deps:
	./scripts/install-deps

# The test build: everything, under AddressSanitizer and UndefinedBehaviorSanitizer.
configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAMBERVALE_SANITIZE=ON $(LAUNCHER)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	./scripts/run-tests $(BUILD)

# The benchmarks' build: Release, in the folder that bench/ and its commands name.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBERVALE_SANITIZE=OFF $(LAUNCHER)
	cmake --build $(BENCH_BUILD) -j $(JOBS)

# The open-ended fuzzing: each target for FUZZ_SECONDS, its finds kept in build-fuzz.
fuzz: deps
	./scripts/fuzz $(FUZZ_SECONDS)

# The demo's build: Release, in a folder of its own, without tests or benchmarks.
demo-build: deps
	cmake -S . -B $(DEMO_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBERVALE_SANITIZE=OFF \
	  -DAMBERVALE_BENCH=OFF $(LAUNCHER)
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target $(DEMO_TARGETS)

demo: demo-build
	./scripts/demo $(DEMO_BUILD)

# The .deb of the programs, from the demo's Release build: $(DEMO_BUILD)/ambervale_<version>_<arch>.deb.
package: demo-build
	cd $(DEMO_BUILD) && cpack

clean:
	rm -rf $(BUILD) $(DEMO_BUILD) $(BENCH_BUILD)
