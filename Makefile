# Thin wrapper over CMake + Ninja + CTest.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 300

.PHONY: all configure build test run clean fuzz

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

# The fuzz harnesses (CTest label fuzz), each for FUZZ_SECONDS instead of the
# suite's bounded run; the corpus grows in $(BUILD)/fuzz-corpus.
fuzz: build
	cd $(BUILD) && ORVKIT_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest -L fuzz --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
