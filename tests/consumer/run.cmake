# SPDX-License-Identifier: MIT
# Steps of the package tests, run as `cmake -DSTEP=... -P run.cmake`:
#   install    install the main build (BUILD_DIR) into PREFIX, afresh
#   cmake      build the consumer against PREFIX with find_package and run it
#   pkgconfig  build the consumer with pkg-config's flags and run it
#   tool       run the installed orvkit-i2c
#   components find_package with a component the package does not have
#   loadable   the installed shared libraries: none leaves a seam function
#              (plat_*) undefined (nm -D), and liborvkit.so.SOVERSION loaded
#              alone by dlopen and by Python's ctypes reads the chip
#   usrprefix  an install for the prefix /usr (under DESTDIR): the pkg-config
#              files name /usr as it is, so pkg-config's paths are clean
#   uninstall  an install into a prefix of its own, then the uninstall from
#              its manifest: nothing of it is left
#   usersite   an install into a home's ~/.local: the Python module
#              (MODULE_PYTHON's) is imported there without PYTHONPATH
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

# Installs BUILD_DIR into the prefix `prefix` (under DESTDIR `destdir`, when
# not empty) and keeps its manifest in `dir`. The install is of the
# component every rule belongs to, named, so that CMake writes its manifest
# as install_manifest_Unspecified.txt: the build folder's
# install_manifest.txt is the developer's own install's, the one `make
# uninstall` removes. (The steps that install hold one resource lock, since
# they share that file.)
function(install_into dir prefix destdir)
  file(MAKE_DIRECTORY ${dir})
  set(ENV{DESTDIR} "${destdir}")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                  --component Unspecified
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  unset(ENV{DESTDIR})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install into ${destdir}${prefix} failed (${rc}):\n${out}${err}")
  endif()
  file(COPY_FILE ${BUILD_DIR}/install_manifest_Unspecified.txt ${dir}/install_manifest.txt)
endfunction()

# Python 3 for the ctypes load; a missing one skips, or fails under CI.
macro(need_python3)
  find_program(PYTHON3 python3)
  if(NOT PYTHON3 AND NOT "$ENV{CI}" STREQUAL "")
    message(FATAL_ERROR "python3 is not installed (CI is set, so this fails instead of skipping)")
  elseif(NOT PYTHON3)
    message("SKIP: python3 is not installed")
    return()
  endif()
endmacro()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  install_into(${PREFIX}-manifest ${PREFIX} "")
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
elseif(STEP STREQUAL "loadable")
  # Every shared library in the prefix, the real files (not their links).
  file(GLOB libs LIST_DIRECTORIES false ${PREFIX}/lib/*.so.*.*.*)
  if(NOT SHARED_RUNTIME)
    message("SKIP: this build makes no shared libraries (a board build)")
    return()
  endif()
  foreach(lib liborvkit liborvkit_sim liborvkit_x86)
    if(NOT EXISTS ${PREFIX}/lib/${lib}.so.${VERSION})
      message(FATAL_ERROR "not installed: lib/${lib}.so.${VERSION}")
    endif()
  endforeach()
  foreach(lib ${libs})
    run(nm -D --undefined-only ${lib})
    if(out MATCHES "plat_[a-z]+")
      message(FATAL_ERROR "${lib} leaves ${CMAKE_MATCH_0} undefined:\n${out}")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
  run(${CC} -o ${WORK_DIR}/dlopen ${CMAKE_CURRENT_LIST_DIR}/dlopen.c -ldl ${EXTRA_LINK})
  set(chip "chip 0x50 register 0x01: ff\n0x33: receive no ACK after transmitting\n")
  check_run("dlopen of liborvkit.so.${SOVERSION}" "${chip}" ${WORK_DIR}/dlopen
            ${PREFIX}/lib/liborvkit.so.${SOVERSION})
  check_run("dlopen of liborvkit_sim.so.${SOVERSION}" "${chip}" ${WORK_DIR}/dlopen
            ${PREFIX}/lib/liborvkit_sim.so.${SOVERSION})
  need_python3()
  if(PRELOAD)
    set(ENV{LD_PRELOAD} "${PRELOAD}")
    set(ENV{ASAN_OPTIONS} "detect_leaks=0")
  endif()
  check_run("ctypes load of liborvkit.so.${SOVERSION} alone" "chip: c0 ff ee\n" ${PYTHON3} -c "
import ctypes
lib = ctypes.CDLL('${PREFIX}/lib/liborvkit.so.${SOVERSION}')
lib.orvkit_SetOVVer.restype = lib.i2c_InitSW.restype = ctypes.c_bool
lib.i2cmaster_ReadRegBlock.restype = ctypes.c_bool
lib.orvkit_GetErrMsg.restype = ctypes.c_char_p
buf = (ctypes.c_uint8 * 3)()
if not (lib.orvkit_SetOVVer(100) and lib.i2c_InitSW(1, 100) and
        lib.i2cmaster_ReadRegBlock(0, 0x50, 0, buf, 3)):
    raise SystemExit(lib.orvkit_GetErrMsg().decode())
print('chip:', bytes(buf).hex(' '))
")
elseif(STEP STREQUAL "usrprefix")
  file(REMOVE_RECURSE ${WORK_DIR})
  install_into(${WORK_DIR} /usr ${WORK_DIR}/root)
  file(GLOB pcs ${WORK_DIR}/root/usr/*/pkgconfig/*.pc ${WORK_DIR}/root/usr/*/*/pkgconfig/*.pc)
  if(pcs STREQUAL "")
    message(FATAL_ERROR "no pkg-config file under ${WORK_DIR}/root/usr")
  endif()
  foreach(pc ${pcs})
    file(STRINGS ${pc} prefix REGEX "^prefix=")
    if(NOT prefix STREQUAL "prefix=/usr")
      message(FATAL_ERROR "${pc}: '${prefix}', not prefix=/usr")
    endif()
  endforeach()
  message(STATUS "usrprefix: the pkg-config files name /usr")
elseif(STEP STREQUAL "uninstall")
  file(REMOVE_RECURSE ${WORK_DIR})
  install_into(${WORK_DIR} ${WORK_DIR}/prefix "")
  # Something of the user's own in a folder the install shares stays.
  file(WRITE ${WORK_DIR}/prefix/share/doc/mine.txt "kept\n")
  run(${CMAKE_COMMAND} -DMANIFEST=${WORK_DIR}/install_manifest.txt -P ${UNINSTALL_SCRIPT})
  file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${WORK_DIR}/prefix ${WORK_DIR}/prefix/*)
  set(stray "")
  foreach(f ${left})
    if(f MATCHES "orvkit" OR (NOT IS_DIRECTORY ${WORK_DIR}/prefix/${f} AND
                              NOT f STREQUAL "share/doc/mine.txt"))
      list(APPEND stray ${f})
    endif()
  endforeach()
  if(NOT stray STREQUAL "" OR NOT EXISTS ${WORK_DIR}/prefix/share/doc/mine.txt)
    message(FATAL_ERROR "uninstall left: ${stray}")
  endif()
  message(STATUS "uninstall: nothing of the install left, the rest kept")
elseif(STEP STREQUAL "usersite")
  if(NOT MODULE_PYTHON)
    message("SKIP: this build installs no Python module")
    return()
  endif()
  file(REMOVE_RECURSE ${WORK_DIR})
  install_into(${WORK_DIR} ${WORK_DIR}/home/.local "")
  set(ENV{HOME} ${WORK_DIR}/home)
  unset(ENV{PYTHONPATH})
  unset(ENV{PYTHONNOUSERSITE})
  if(PRELOAD)
    set(ENV{LD_PRELOAD} "${PRELOAD}")
    set(ENV{ASAN_OPTIONS} "detect_leaks=0")
  endif()
  check_run("import orvkit from ~/.local" "${WORK_DIR}/home/.local/lib\n[192, 255, 238]\n"
            ${MODULE_PYTHON} -c "
import os, orvkit
print(os.path.dirname(orvkit.LIBRARY))
with orvkit.SMBus(0) as bus:
    print(bus.read_i2c_block_data(0x50, 0, 3))
")
  file(REMOVE_RECURSE ${WORK_DIR})
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
