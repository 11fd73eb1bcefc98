# SPDX-License-Identifier: MIT
# Runs one fuzz harness for SECONDS from a working copy (WORK) of its seed
# corpus (SEEDS), and reports its executions; a finding fails the run, its
# input saved in WORK/../ as crash-*, leak-* or timeout-*.
#   cmake -DFUZZER=... -DSEEDS=... -DWORK=... -DSECONDS=... -P run.cmake
# With -DMISSING=what, or no harness built: skipped, unless under CI.
cmake_minimum_required(VERSION 3.16)

if(NOT DEFINED MISSING AND NOT EXISTS "${FUZZER}")
  get_filename_component(name "${FUZZER}" NAME)
  set(MISSING "${name} (its build needs CLI11: apt-get install libcli11-dev)")
endif()
if(DEFINED MISSING)
  if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "")
    message(FATAL_ERROR "fuzz: ${MISSING} is not there, and under CI it must be")
  endif()
  message("SKIP: ${MISSING} is not there")
  return()
endif()

# `make fuzz` asks for longer runs, and lets the corpus grow from run to run;
# the suite's bounded run starts from the seeds alone each time, so that its
# time stays bounded too.
if(DEFINED ENV{ORVKIT_FUZZ_SECONDS} AND NOT "$ENV{ORVKIT_FUZZ_SECONDS}" STREQUAL "")
  set(SECONDS $ENV{ORVKIT_FUZZ_SECONDS})
  set(WORK ${WORK}-grown)
else()
  file(REMOVE_RECURSE ${WORK})
endif()
file(MAKE_DIRECTORY ${WORK})
file(GLOB seeds ${SEEDS}/*)
file(COPY ${seeds} DESTINATION ${WORK})
get_filename_component(artifacts ${WORK} DIRECTORY)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=20 -rss_limit_mb=4096
    -print_final_stats=1 -artifact_prefix=${artifacts}/ ${WORK}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCH "stat::number_of_executed_units: *[0-9]+" runs "${err}")
string(REGEX REPLACE ".*: *" "" runs "${runs}")
get_filename_component(name ${FUZZER} NAME)
if(NOT rc EQUAL 0)
  # The end of libFuzzer's output holds the report and the input's name.
  string(LENGTH "${err}" n)
  if(n GREATER 6000)
    math(EXPR from "${n} - 6000")
    string(SUBSTRING "${err}" ${from} 6000 err)
  endif()
  message(FATAL_ERROR "${name}: finding after ${runs} executions (status ${rc}):\n${err}")
endif()
message("${name}: ${runs} executions in ${SECONDS} s, no finding")
