# SPDX-License-Identifier: MIT
# The Python module's pytest suite (tests/python), on the module as installed
# into the package tests' prefix (tests/package.cmake). Without pytest it
# skips, and fails under CI. In a sanitized build the interpreter is given
# the sanitizer's runtime first (tests/package.cmake finds it).
if(ORVKIT_PYTHON AND TARGET orvkit_loader)
  set(py_prefix ${CMAKE_CURRENT_BINARY_DIR}/package/prefix)
  # The folder the install picks for that prefix (python/install_module.cmake).
  include(${PROJECT_SOURCE_DIR}/python/module_folder.cmake)
  orvkit_python_module_folder(py_path ${ORVKIT_PYTHON} ${py_prefix} "${ORVKIT_PYTHON_DIR}")
  add_test(NAME python.pytest
    COMMAND ${CMAKE_COMMAND} -DPYTHON=${ORVKIT_PYTHON} -DPYTHONPATH=${py_path}
            -DTESTS=${CMAKE_CURRENT_SOURCE_DIR}/python
            -DCACHE=${CMAKE_CURRENT_BINARY_DIR}/python-cache -DPRELOAD=${orvkit_asan_runtime}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/python/run_pytest.cmake)
  set_tests_properties(python.pytest PROPERTIES LABELS python FIXTURES_REQUIRED orvkit_installed
                       SKIP_REGULAR_EXPRESSION "SKIP: " COST 100)
endif()
