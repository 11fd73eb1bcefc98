# SPDX-License-Identifier: MIT
# orvkit as an installed package: install this build into a prefix of its
# own, then build a small outside program against it through CMake's
# find_package and through pkg-config, and run it on the virtual board.
set(pkg_dir ${CMAKE_CURRENT_BINARY_DIR}/package)
if(TARGET orvkit-i2c)
  set(pkg_tool ON)
else()
  set(pkg_tool OFF)
endif()
if(TARGET orvkit-run)
  set(pkg_run ON)
else()
  set(pkg_run OFF)
endif()
set(pkg_args -DBUILD_DIR=${PROJECT_BINARY_DIR} -DPREFIX=${pkg_dir}/prefix -DWITH_TOOL=${pkg_tool}
    -DWITH_RUN=${pkg_run} -DSHARED=${BUILD_SHARED_LIBS} -DVERSION=${PROJECT_VERSION}
    -DSOVERSION=${ORVKIT_SOVERSION} -DCC=${CMAKE_C_COMPILER} -DCXX=${CMAKE_CXX_COMPILER}
    -DSHARED_RUNTIME=$<TARGET_EXISTS:orvkit_loader>
    -DUNINSTALL_SCRIPT=${PROJECT_SOURCE_DIR}/cmake/orvkitUninstall.cmake)
if(ORVKIT_SANITIZE)
  # Sanitized archives need the sanitizers' runtimes at the consumer's link.
  list(APPEND pkg_args "-DEXTRA_LINK=-fsanitize=address,undefined")
  # A sanitized shared library loaded into an interpreter that was not built
  # with AddressSanitizer needs its runtime loaded first (and the
  # interpreter's own allocations at exit are not this library's leaks).
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE orvkit_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND pkg_args -DPRELOAD=${orvkit_asan_runtime})
endif()
if(ORVKIT_PYTHON AND TARGET orvkit_loader)
  list(APPEND pkg_args -DMODULE_PYTHON=${ORVKIT_PYTHON})
endif()
set(pkg_script ${CMAKE_CURRENT_SOURCE_DIR}/consumer/run.cmake)

add_test(NAME package.install COMMAND ${CMAKE_COMMAND} ${pkg_args} -DSTEP=install -P ${pkg_script})
# Each step takes some tenths of a second (a configure, compiles, links):
# started early (COST) rather than after the many short tests.
set_tests_properties(package.install PROPERTIES FIXTURES_SETUP orvkit_installed COST 200
                     RESOURCE_LOCK orvkit_install_manifest)

# The installed tool meets the virtual board only when built for it.
set(pkg_steps cmake pkgconfig components loadable usrprefix uninstall usersite)
if(ORVKIT_PLATFORM STREQUAL "sim" AND pkg_tool)
  list(APPEND pkg_steps tool)
endif()
foreach(step ${pkg_steps})
  add_test(NAME package.${step} COMMAND ${CMAKE_COMMAND} ${pkg_args} -DSTEP=${step}
           -DWORK_DIR=${pkg_dir}/${step} -P ${pkg_script})
  set_tests_properties(package.${step} PROPERTIES FIXTURES_REQUIRED orvkit_installed
                       SKIP_REGULAR_EXPRESSION "SKIP: " COST 100)
endforeach()
# These install again (tests/consumer/run.cmake: install_into).
set_tests_properties(package.usrprefix package.uninstall package.usersite PROPERTIES
                     RESOURCE_LOCK orvkit_install_manifest)
