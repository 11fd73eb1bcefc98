# SPDX-License-Identifier: MIT
# Steps of the package tests, run as `cmake -DSTEP=... -P run.cmake`:
#   install    install the main build (BUILD_DIR) into PREFIX, afresh
#   cmake      build the consumer against PREFIX with find_package and run it
#   pkgconfig  build the consumer with pkg-config's flags and run it
#   tool       run the installed orvkit-i2c
#   components find_package with a component the package does not have
# WORK_DIR is scratch space; the consumer runs on the virtual board that
# ORVKIT_SIM describes. SHARED=ON: the prefix holds shared libraries.
cmake_minimum_required(VERSION 3.16)

set(sim "distance=37 chip=0x50:c0ffee")
set(expected "sensor 0x42: 37\nchip 0x50: c0 ff ee\n0x33: receive no ACK after transmitting (622)\n")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "${cmd}\nfailed (${rc}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(check_run what expect)
  set(ENV{ORVKIT_SIM} "${sim}")
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL expect)
    message(FATAL_ERROR "${what}: status ${rc}\n--- output\n${out}${err}--- expected\n${expect}")
  endif()
  message(STATUS "${what}: output as expected")
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  set(files include/orvkit/i2c.h lib/cmake/orvkit/orvkitConfig.cmake lib/pkgconfig/orvkit.pc
      lib/pkgconfig/orvkit-sim.pc bin/orvkit-pci bin/ulsonic share/doc/orvkit/README.md
      share/doc/orvkit/LICENSE)
  if(WITH_TOOL)
    list(APPEND files bin/orvkit-i2c)
  endif()
  if(WITH_RUN)
    list(APPEND files bin/orvkit-run)
  endif()
  if(SHARED)
    # The real file, the soname link the programs load, the link to build with.
    foreach(lib orvkit orvkit_sim orvkit_x86)
      list(APPEND files lib/lib${lib}.so.${VERSION} lib/lib${lib}.so.${SOVERSION} lib/lib${lib}.so)
    endforeach()
  endif()
  foreach(f ${files})
    if(NOT EXISTS ${PREFIX}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
  if(SHARED)
    run(readelf -d ${PREFIX}/lib/liborvkit.so)
    if(NOT out MATCHES "SONAME[^\n]*\[liborvkit\.so\.${SOVERSION}\]")
      message(FATAL_ERROR "liborvkit.so has not the soname liborvkit.so.${SOVERSION}:\n${out}")
    endif()
  endif()
elseif(STEP STREQUAL "cmake")
  file(REMOVE_RECURSE ${WORK_DIR})
  run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK_DIR} -G Ninja
      -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX})
  run(${CMAKE_COMMAND} --build ${WORK_DIR})
  check_run("consumer (find_package)" "${expected}" ${WORK_DIR}/consumer)
  check_run("consumer (find_package, backend first)" "${expected}" ${WORK_DIR}/consumer_backend_first)
elseif(STEP STREQUAL "pkgconfig")
  find_program(PKG_CONFIG pkg-config)
  if(NOT PKG_CONFIG AND NOT "$ENV{CI}" STREQUAL "")
    message(FATAL_ERROR "pkg-config is not installed (CI is set, so this fails instead of skipping)")
  elseif(NOT PKG_CONFIG)
    message("SKIP: pkg-config is not installed (.ci/run installs it)")
    return()
  endif()
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
  # Either order of the packages links.
  foreach(order "orvkit;orvkit-sim" "orvkit-sim;orvkit" "orvkit-sim")
    run(${PKG_CONFIG} --cflags --libs ${order})
    separate_arguments(flags UNIX_COMMAND "${out}")
    set(rpath "")
    if(SHARED)
      set(rpath -Wl,-rpath,${PREFIX}/lib)
    endif()
    run(${CC} -o ${WORK_DIR}/consumer ${CMAKE_CURRENT_LIST_DIR}/consumer.c ${flags} ${rpath}
        ${EXTRA_LINK})
    check_run("consumer (pkg-config ${order})" "${expected}" ${WORK_DIR}/consumer)
  endforeach()
elseif(STEP STREQUAL "tool")
  check_run("installed orvkit-i2c" "0xc0 0xff 0xee\n"
            ${PREFIX}/bin/orvkit-i2c transfer w1@0x50 0x00 r3)
elseif(STEP STREQUAL "components")
  # A project that asks for a component orvkit does not have is refused,
  # naming it; the known ones are found.
  file(REMOVE_RECURSE ${WORK_DIR})
  file(WRITE ${WORK_DIR}/src/CMakeLists.txt [[
cmake_minimum_required(VERSION 3.16)
project(orvkit_components NONE)
find_package(orvkit 0.1 REQUIRED COMPONENTS orvkit sim x86)
find_package(orvkit 0.1 QUIET COMPONENTS sim flux)
if(orvkit_FOUND OR orvkit_flux_FOUND OR NOT orvkit_sim_FOUND)
  message(FATAL_ERROR "an unknown optional component was taken for found")
endif()
find_package(orvkit 0.1 REQUIRED COMPONENTS sim flux)
]])
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/build
                  -DCMAKE_PREFIX_PATH=${PREFIX}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "orvkit has no component 'flux'" OR
     err MATCHES "unknown optional component")
    message(FATAL_ERROR "find_package(orvkit COMPONENTS sim flux): status ${rc}\n${out}${err}")
  endif()
  message(STATUS "components: an unknown one is refused by name")
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
