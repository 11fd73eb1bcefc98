# SPDX-License-Identifier: MIT
# Thin wrapper over CMake + Ninja + CTest.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 300

PREFIX ?= /usr/local

.PHONY: all configure build test run bench clean fuzz install uninstall docs

all: build

configure:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

# The sub-builds' own builds (cmake/orvkitSubBuilds.cmake) take JOBS too.
build: configure
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --build $(BUILD) -j $(JOBS)

# Configure, build and run the whole suite, with a temporary directory of
# its own (TEST_TMP): the suite's last test fails when a run leaves anything
# there it did not find, and other runs on a shared machine cannot mix in.
TEST_TMP ?= $(abspath $(BUILD))/test-tmp
test: build
	mkdir -p $(TEST_TMP)
	cd $(BUILD) && TMPDIR=$(TEST_TMP) ctest --output-on-failure -j $(JOBS)

# The sensor console on the virtual board.
run: configure
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --build $(BUILD) -j $(JOBS) --target ulsonic
	$(BUILD)/samples/ulsonic/ulsonic

# The fuzz harnesses (CTest label fuzz), each for FUZZ_SECONDS instead of the
# suite's bounded run; the corpus grows in $(BUILD)/fuzz-corpus.
fuzz: build
	cd $(BUILD) && ORVKIT_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest -L fuzz --output-on-failure -j $(JOBS)

# The benchmarks, built in Release in a folder of their own: all results in
# $(BUILD)/bench/results.json, the judged figures as a short table.
BENCH_BUILD ?= $(BUILD)/release
bench:
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVKIT_TESTS=OFF \
	  -DORVKIT_BENCH_ALIGN=ON -DORVKIT_BOARD_BUILD_DIR=$(abspath $(BUILD)) $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target orvkit_bench
	mkdir -p $(BUILD)/bench
	@echo "Running the benchmarks (a few minutes; the long session alone simulates 100,000 reads)"
	$(BENCH_BUILD)/bench/orvkit_bench --benchmark_out=$(BUILD)/bench/results.json \
	  --benchmark_out_format=json > $(BUILD)/bench/console.txt
	@cmake -DRESULTS=$(BUILD)/bench/results.json -P bench/table.cmake
	@if command -v valgrind > /dev/null; then bash bench/instruction-ratio.sh $(BENCH_BUILD)/bench/orvkit_bench; \
	  else echo "instruction ratio: left out, valgrind not found (apt-get install valgrind)"; fi

# Builds, then installs programs, libraries, headers, packages and documents
# into PREFIX (make install PREFIX=~/.local); DESTDIR is honoured.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what the last install from $(BUILD) put in place (its
# install_manifest.txt), DESTDIR included; folders of orvkit's own go when
# left empty.
uninstall:
	cmake --build $(BUILD) --target uninstall

# The API reference from the public headers, as HTML in $(BUILD)/docs/html.
docs: configure
	cmake --build $(BUILD) --target docs

clean:
	rm -rf $(BUILD)
