# SPDX-License-Identifier: MIT
# Installs the Python module into the folder where the Python of the prefix
# installed to looks (cmake --install --prefix, make install PREFIX=, not
# the prefix the build was configured for), or into ORVKIT_PYTHON_DIR when
# that is set; _paths.py names the libraries' folder from there. Included
# by the install with ORVKIT_PY_* set (python/CMakeLists.txt).
set(dir "${ORVKIT_PY_DIR}")
if(dir STREQUAL "")
  execute_process(COMMAND ${ORVKIT_PY_PYTHON} ${ORVKIT_PY_SOURCE}/module_dir.py
                          ${CMAKE_INSTALL_PREFIX}
                  OUTPUT_VARIABLE dir RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR dir STREQUAL "")
    message(FATAL_ERROR "${ORVKIT_PY_PYTHON} could not name its module folder for "
                        "${CMAKE_INSTALL_PREFIX} (set -DORVKIT_PYTHON_DIR=)")
  endif()
endif()
if(IS_ABSOLUTE "${dir}")
  set(dest "${dir}/orvkit")
else()
  set(dest "${CMAKE_INSTALL_PREFIX}/${dir}/orvkit")
endif()
set(libdir "${ORVKIT_PY_LIBDIR}")
if(NOT IS_ABSOLUTE "${libdir}")
  set(libdir "${CMAKE_INSTALL_PREFIX}/${libdir}")
endif()
file(RELATIVE_PATH ORVKIT_PY_TO_LIBDIR "${dest}" "${libdir}")
set(ORVKIT_SOVERSION "${ORVKIT_PY_SOVERSION}")
configure_file(${ORVKIT_PY_SOURCE}/orvkit/_paths.py.in ${ORVKIT_PY_BINARY}/orvkit/_paths.py @ONLY)
file(INSTALL DESTINATION "${dest}" TYPE FILE
     FILES ${ORVKIT_PY_SOURCE}/orvkit/__init__.py ${ORVKIT_PY_SOURCE}/orvkit/_native.py
           ${ORVKIT_PY_SOURCE}/orvkit/smbus.py ${ORVKIT_PY_BINARY}/orvkit/_paths.py)
