# SPDX-License-Identifier: MIT
# The suite leaves the temporary directory as it found it. Run as
#   cmake -DSTEP=list|compare -DLIST=<file> -P tests/suite/temp_dir_check.cmake
# with the environment the tests get: STEP=list, before any test, writes the
# directory's entries to LIST; STEP=compare, after the last test, fails with
# the names of the entries that are there now and were not then. The
# directory is the one the tests' scratch folders go to: TEST_TMPDIR, else
# TMPDIR, else /tmp (as testing::TempDir() and tests/scratch_dir.hpp pick it).
# Where that is a folder of the run's own (make test gives it one) and CI is
# set, /tmp is checked too, so that a test which writes to /tmp whatever
# TMPDIR says fails there. Without CI, /tmp is not failed on: on a shared
# machine other people's runs come and go in it, so what is new there is
# reported as a skip.
cmake_minimum_required(VERSION 3.25)
if(NOT "$ENV{TEST_TMPDIR}" STREQUAL "")
  set(dirs "$ENV{TEST_TMPDIR}")
elseif(NOT "$ENV{TMPDIR}" STREQUAL "")
  set(dirs "$ENV{TMPDIR}")
else()
  set(dirs "/tmp")
endif()
file(REAL_PATH "${dirs}" run_dir)
if(NOT "$ENV{CI}" STREQUAL "" AND NOT run_dir STREQUAL "/tmp")
  list(APPEND dirs "/tmp")
endif()

# The entries of each folder checked, as lines "<folder>/<entry>".
set(now "")
foreach(dir ${dirs})
  file(GLOB entries LIST_DIRECTORIES true "${dir}/*")
  list(APPEND now ${entries})
endforeach()
list(SORT now)

if(STEP STREQUAL "list")
  string(REPLACE ";" "\n" text "${dirs};--;${now}")
  file(WRITE "${LIST}" "${text}\n")
  list(LENGTH now count)
  message(STATUS "${dirs}: ${count} entries noted")
elseif(STEP STREQUAL "compare")
  if(NOT EXISTS "${LIST}")
    message(FATAL_ERROR "no list of ${dirs} from before the run (${LIST})")
  endif()
  file(STRINGS "${LIST}" before)
  list(FIND before "--" end)
  list(SUBLIST before 0 ${end} dirs_before)
  math(EXPR end "${end} + 1")
  list(SUBLIST before ${end} -1 before)
  if(NOT dirs_before STREQUAL dirs)
    message(FATAL_ERROR "the run's temporary directory was ${dirs_before}, not ${dirs}")
  endif()
  set(left ${now})
  if(before)
    list(REMOVE_ITEM left ${before})
  endif()
  list(LENGTH left count)
  if(count GREATER 0)
    list(JOIN left "\n  " names)
    if(run_dir STREQUAL "/tmp" AND "$ENV{CI}" STREQUAL "")
      # Anyone's files may come and go in a shared /tmp: say what is new
      # there, as a skip, rather than fail on what may be another run's.
      message("SKIP: ${count} new entries in /tmp, this run's or another's (give the run a "
              "TMPDIR of its own, as make test does, to check):\n  ${names}")
      return()
    endif()
    message(FATAL_ERROR "the run left ${count} entries behind:\n  ${names}")
  endif()
  message(STATUS "${dirs}: as before the run")
else()
  message(FATAL_ERROR "STEP must be list or compare, not '${STEP}'")
endif()
