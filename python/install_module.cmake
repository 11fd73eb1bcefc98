# SPDX-License-Identifier: MIT
# Installs the Python module into the folder where the Python of the prefix
# installed to looks (cmake --install --prefix, make install PREFIX=, not
# the prefix the build was configured for), or into ORVKIT_PYTHON_DIR when
# that is set; _paths.py names the libraries' folder from there. Included
# by the install with ORVKIT_PY_* set (python/CMakeLists.txt).
include(${ORVKIT_PY_SOURCE}/module_folder.cmake)
orvkit_python_module_folder(dir ${ORVKIT_PY_PYTHON} ${CMAKE_INSTALL_PREFIX} "${ORVKIT_PY_DIR}")
set(dest "${dir}/orvkit")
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
