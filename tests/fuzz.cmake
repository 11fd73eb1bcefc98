# SPDX-License-Identifier: MIT
# The libFuzzer harnesses (fuzz/), built by clang in a sub-build of this tree
# (fuzz-build/, made by cmake/orvkitSubBuilds.cmake) and run for a bounded
# time each (label `fuzz`), from a copy of the checked-in seed corpus. `make
# fuzz` runs them longer.
#
# Without clang the tests skip with the reason, except under CI (the CI
# environment variable set), where a missing clang is a failure.
# A few seconds each: the run starts with the whole seed corpus (every seed
# is executed before the time limit is looked at), so the suite still checks
# every input that once found something; `make fuzz` makes the long runs.
set(ORVKIT_FUZZ_SECONDS 3 CACHE STRING "Seconds each fuzz harness runs under ctest")
set(fuzz_harnesses api sim_config i2c_tool)

if(ORVKIT_FUZZ_CXX AND ORVKIT_FUZZ_CC AND NOT ORVKIT_SANITIZE)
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
