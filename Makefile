# The two entry points: `make demo` builds the program and the module and demuxes
# the bundled sample into ./out, `make test` builds everything and runs every test.
BUILD ?= build
CMAKE_FLAGS ?=
SAMPLE ?= samples/sample.mp4

.PHONY: all build demo test asan clean

all: build

build:
	cmake -S . -B $(BUILD) -G Ninja -DMP4SPLIT_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)

# Only what the demo runs (the program and the module): no test program, no
# GoogleTest. ./out is the demo's own folder, so a second run replaces what the
# first one wrote.
demo:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) --target mp4split
	$(BUILD)/mp4split demux $(SAMPLE) -o out --force
	ls -l out

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$$(nproc)

asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DMP4SPLIT_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug"

clean:
	rm -rf build build-asan
