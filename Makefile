# The two commands a newcomer needs: `make test` and `make demo`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test demo clean

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAMBERVALE_SANITIZE=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	./scripts/run-tests $(BUILD)

demo: build
	./scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD)
