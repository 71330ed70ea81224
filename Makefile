# The two entry points: `make demo` demuxes the bundled sample into ./out,
# `make test` builds everything and runs every test.
BUILD ?= build
CMAKE_FLAGS ?=
SAMPLE ?= samples/sample.mp4

.PHONY: all build demo test asan clean

all: build

build:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD)

demo: build
	$(BUILD)/mp4split demux $(SAMPLE) -o out
	ls -l out

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$$(nproc)

asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DMP4SPLIT_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug"

clean:
	rm -rf build build-asan
