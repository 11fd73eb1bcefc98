# SPDX-License-Identifier: MIT
# A build with nothing but the compiler, CMake and Ninja: this source tree
# configured afresh in WORK_DIR as if GoogleTest, Google Benchmark and CLI11
# were not installed. Asking for the test suite, the benchmarks or the bus
# tool then stops the configure and names the Debian package; by default
# they are left out and the library, the backends and the programs build
# (as shared libraries, -O0, to be quick), install, and a program built
# against the prefix runs.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCC=... -DCXX=... -DVERSION=... -P run.cmake
cmake_minimum_required(VERSION 3.16)

# The soname the libraries must carry: the version's first two numbers.
string(REGEX MATCH "^[0-9]+\\.[0-9]+" SOVERSION "${VERSION}")

set(build ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
set(none -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON)

function(configure expect_ok)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G Ninja ${none} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "minimal configure failed (${rc}):\n${out}${err}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "configure with ${ARGN} and the package missing went through:\n${out}")
  endif()
  set(out "${out}${err}" PARENT_SCOPE)
endfunction()

# Asked for explicitly, each part stops the configure, naming its package.
foreach(ask "ORVKIT_TESTS;libgtest-dev libgmock-dev" "ORVKIT_BENCH;libbenchmark-dev"
        "ORVKIT_TOOLS;libcli11-dev")
  list(GET ask 0 option)
  list(GET ask 1 package)
  set(others ORVKIT_TESTS ORVKIT_BENCH ORVKIT_TOOLS)
  list(REMOVE_ITEM others ${option})
  list(TRANSFORM others APPEND =AUTO)
  list(TRANSFORM others PREPEND -D)
  configure(FALSE -D${option}=ON ${others} -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX})
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  if(NOT flat MATCHES "${option}=ON: .*apt-get install ${package}")
    message(FATAL_ERROR "-D${option}=ON without its package: no word of ${package}:\n${out}")
  endif()
  message(STATUS "-D${option}=ON without ${package}: refused, naming it")
endforeach()

# By default the three are left out, and say so. The build is a unity build
# (the board's and the programs' files compiled a target at a time; the
# library's one by one): what this checks is the configure, the install and
# the consumers, and the suite's own build compiles every file on its own
# already. It takes the board's compile from about 15 CPU-s to 4.
configure(TRUE -DORVKIT_TESTS=AUTO -DORVKIT_BENCH=AUTO -DORVKIT_TOOLS=AUTO -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Debug
          -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_UNITY_BUILD=ON)
foreach(option ORVKIT_TESTS ORVKIT_BENCH ORVKIT_TOOLS)
  if(NOT out MATCHES "${option}: off")
    message(FATAL_ERROR "the configure does not say ${option} is off:\n${out}")
  endif()
endforeach()

# A part of the build alone is not installed: the check names what is
# missing and copies nothing.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} -j 4 --target orvkit_x86
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building orvkit_x86 alone failed (${rc}):\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "nothing installed: these files have not been built" OR
   NOT err MATCHES "ulsonic" OR EXISTS ${prefix})
  message(FATAL_ERROR "install after a partial build: status ${rc}\n${out}${err}")
endif()
message(STATUS "install after a partial build: refused, nothing copied")

execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} -j 4 RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "minimal build failed (${rc}):\n${out}${err}")
endif()
message(STATUS "minimal build: built")

# The consumer's steps against this build's prefix: installed (shared, with
# sonames), built with find_package and pkg-config, run.
foreach(step install cmake pkgconfig)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSTEP=${step} -DBUILD_DIR=${build} -DPREFIX=${prefix}
                  -DWORK_DIR=${WORK_DIR}/${step} -DWITH_TOOL=OFF -DWITH_RUN=${WITH_RUN}
                  -DSHARED=ON -DVERSION=${VERSION} -DSOVERSION=${SOVERSION} -DCC=${CC}
                  -DCXX=${CXX} -P ${SOURCE_DIR}/tests/consumer/run.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "consumer step ${step} on the minimal build failed:\n${out}${err}")
  endif()
  message(STATUS "consumer ${step}: ${out}")
endforeach()
# The installed programs find the shared libraries beside them.
execute_process(COMMAND ${prefix}/bin/orvkit-pci -V RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "orvkit-pci ${VERSION} (virtual board)\n")
  message(FATAL_ERROR "installed orvkit-pci -V: status ${rc}\n${out}${err}")
endif()
# make install PREFIX=... does the same through the Makefile.
find_program(MAKE make)
if(MAKE)
  # As from a shell: nothing of an outer make's (make test's) settings.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
                  ${MAKE} -C ${SOURCE_DIR} install BUILD=${build} PREFIX=${WORK_DIR}/make-prefix
                  JOBS=4 CMAKE_FLAGS=
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK_DIR}/make-prefix/bin/orvkit-pci OR
     NOT EXISTS ${WORK_DIR}/make-prefix/share/doc/orvkit/LICENSE)
    message(FATAL_ERROR "make install PREFIX=...: status ${rc}\n${out}${err}")
  endif()
  message(STATUS "make install PREFIX=...: installed")
elseif(NOT "$ENV{CI}" STREQUAL "")
  message(FATAL_ERROR "make is not installed (CI is set, so this fails instead of skipping)")
endif()
if(EXISTS ${prefix}/bin/orvkit-i2c)
  message(FATAL_ERROR "orvkit-i2c was installed although CLI11 is missing")
endif()
