# Thin wrapper over CMake + Ninja + CTest.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all configure build test run clean

all: build

configure:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Configure, build and run the whole suite.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The sensor console on the virtual board.
run: configure
	cmake --build $(BUILD) --target ulsonic
	$(BUILD)/samples/ulsonic/ulsonic

clean:
	rm -rf $(BUILD)
