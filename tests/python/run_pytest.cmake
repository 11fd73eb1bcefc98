# SPDX-License-Identifier: MIT
# cmake -DPYTHON=... -DPYTHONPATH=... -DTESTS=... -DCACHE=... -P run_pytest.cmake
execute_process(COMMAND ${PYTHON} -c "import pytest" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  if(NOT "$ENV{CI}" STREQUAL "")
    message(FATAL_ERROR "pytest is not installed for ${PYTHON} (CI is set, so this fails "
                        "instead of skipping; apt-get install python3-pytest)")
  endif()
  message("SKIP: pytest is not installed for ${PYTHON} (apt-get install python3-pytest)")
  return()
endif()
set(ENV{PYTHONPATH} "${PYTHONPATH}")
if(PRELOAD)
  set(ENV{LD_PRELOAD} "${PRELOAD}")
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
endif()
# Compiled files and pytest's cache in the build folder, not next to the
# sources or in the installed module.
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
file(REMOVE_RECURSE ${CACHE})
file(MAKE_DIRECTORY ${CACHE})
execute_process(COMMAND ${PYTHON} -m pytest -q -p no:cacheprovider --basetemp=${CACHE}/tmp
                ${TESTS} RESULT_VARIABLE rc)
file(REMOVE_RECURSE ${CACHE})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pytest failed (${rc})")
endif()
