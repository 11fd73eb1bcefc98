# SPDX-License-Identifier: MIT
# The libFuzzer harnesses (fuzz/), built by clang in a sub-build of this tree
# (fuzz-build/) and run for a bounded time each (label `fuzz`), from a copy
# of the checked-in seed corpus. `make fuzz` runs them longer.
#
# Without clang the tests skip with the reason, except under CI (the CI
# environment variable set), where a missing clang is a failure.
include(ExternalProject)

find_program(ORVKIT_FUZZ_CXX NAMES clang++-14 clang++ DOC "clang++ with libFuzzer, for the fuzz harnesses")
find_program(ORVKIT_FUZZ_CC NAMES clang-14 clang DOC "clang, for the fuzz harnesses")
# A few seconds each: the run starts with the whole seed corpus (every seed
# is executed before the time limit is looked at), so the suite still checks
# every input that once found something; `make fuzz` makes the long runs.
set(ORVKIT_FUZZ_SECONDS 3 CACHE STRING "Seconds each fuzz harness runs under ctest")
set(fuzz_harnesses api sim_config i2c_tool)

if(ORVKIT_FUZZ_CXX AND ORVKIT_FUZZ_CC AND NOT ORVKIT_SANITIZE)
  set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-build)
  ExternalProject_Add(fuzz-build
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${fuzz_dir}
    PREFIX ${CMAKE_BINARY_DIR}/fuzz-build.ep
    CMAKE_ARGS -DCMAKE_C_COMPILER=${ORVKIT_FUZZ_CC} -DCMAKE_CXX_COMPILER=${ORVKIT_FUZZ_CXX}
      # -O1 with line tables, as fuzzing builds usually are: quicker to build
      # than -O2 -g, and reports still name file and line.
      -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only"
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" -DORVKIT_FUZZ=ON -DORVKIT_TESTS=OFF -DORVKIT_BENCH=OFF
      # The board's files compiled a few at a time as one unit (a unity
      # build, which the library declines): each file alone parses the same
      # standard headers and instruments the same inline code again. The
      # same functions get the same coverage and sanitizer checks, for 24
      # CPU-s of compile instead of 29.
      -DCMAKE_UNITY_BUILD=ON
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target fuzzers
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  foreach(h ${fuzz_harnesses})
    add_test(NAME fuzz.${h}
      COMMAND ${CMAKE_COMMAND} -DFUZZER=${fuzz_dir}/fuzz/${h}_fuzz
        -DSEEDS=${PROJECT_SOURCE_DIR}/fuzz/corpus/${h} -DWORK=${CMAKE_BINARY_DIR}/fuzz-corpus/${h}
        -DSECONDS=${ORVKIT_FUZZ_SECONDS} -P ${PROJECT_SOURCE_DIR}/fuzz/run.cmake)
    # Some seconds each: started early (COST), not after the short tests.
    set_tests_properties(fuzz.${h} PROPERTIES LABELS fuzz TIMEOUT 600 COST 500
                         SKIP_REGULAR_EXPRESSION "SKIP: ")
  endforeach()
elseif(NOT ORVKIT_SANITIZE)
  # The sanitizer build has no fuzz tests of its own: the harnesses are
  # sanitized already, and the main build runs them.
  add_test(NAME fuzz.clang-missing COMMAND ${CMAKE_COMMAND}
    "-DMISSING=clang (apt-get install clang-14 libclang-rt-14-dev)"
    -P ${PROJECT_SOURCE_DIR}/fuzz/run.cmake)
  set_tests_properties(fuzz.clang-missing PROPERTIES LABELS fuzz SKIP_REGULAR_EXPRESSION "SKIP: ")
endif()
