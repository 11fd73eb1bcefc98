# SPDX-License-Identifier: MIT
# The suite leaves the temporary directory as it found it. Run as
#   cmake -DSTEP=list|compare -DLIST=<file> -P tests/suite/temp_dir_check.cmake
# with the environment the tests get: STEP=list, before any test, writes the
# directory's entries to LIST; STEP=compare, after the last test, fails with
# the names of the entries that are there now and were not then. The
# directory is the one the tests' scratch folders go to: TEST_TMPDIR, else
# TMPDIR, else /tmp (as testing::TempDir() and tests/scratch_dir.hpp pick it).
# On a machine where others share that directory, their files would be
# counted too: `make test` gives the suite a folder of its own.
cmake_minimum_required(VERSION 3.25)
if(NOT "$ENV{TEST_TMPDIR}" STREQUAL "")
  set(dir "$ENV{TEST_TMPDIR}")
elseif(NOT "$ENV{TMPDIR}" STREQUAL "")
  set(dir "$ENV{TMPDIR}")
else()
  set(dir "/tmp")
endif()
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
list(SORT entries)
if(STEP STREQUAL "list")
  string(REPLACE ";" "\n" text "${entries}")
  file(WRITE "${LIST}" "${dir}\n${text}\n")
  list(LENGTH entries count)
  message(STATUS "${dir}: ${count} entries noted")
elseif(STEP STREQUAL "compare")
  if(NOT EXISTS "${LIST}")
    message(FATAL_ERROR "no list of ${dir} from before the run (${LIST})")
  endif()
  file(STRINGS "${LIST}" before)
  list(POP_FRONT before dir_before)
  if(NOT dir_before STREQUAL dir)
    message(FATAL_ERROR "the run's temporary directory was ${dir_before}, not ${dir}")
  endif()
  set(left ${entries})
  if(before)
    list(REMOVE_ITEM left ${before})
  endif()
  list(LENGTH left count)
  if(count GREATER 0)
    list(JOIN left "\n  " names)
    message(FATAL_ERROR "the run left ${count} entries in ${dir}:\n  ${names}")
  endif()
  message(STATUS "${dir}: as before the run")
else()
  message(FATAL_ERROR "STEP must be list or compare, not '${STEP}'")
endif()
