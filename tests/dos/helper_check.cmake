# SPDX-License-Identifier: MIT
# cmake -DSOURCE=... -DWORK=... -DTOOLCHAIN_FILE=... -DTOOLCHAIN_DIR=... -DDOSIFY=...
#       -DSTUB=... -DHELPER=... -P helper_check.cmake
# Builds tests/dos/helper with the i586 toolchain and checks that each
# program's DOS executable is the stub followed by the program.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G Ninja
                -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DORVKIT_TOOLCHAIN_DIR=${TOOLCHAIN_DIR}
                -DORVKIT_DOSIFY=${DOSIFY} -DORVKIT_HELPER=${HELPER}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure failed (${rc}):\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "build failed (${rc}):\n${out}${err}")
endif()
file(READ ${STUB} stub HEX)
foreach(pair "hello-dos;HELLODOS.EXE" "second;TWO.EXE")
  list(GET pair 0 program)
  list(GET pair 1 exe)
  if(NOT EXISTS ${WORK}/${exe})
    message(FATAL_ERROR "${exe} was not made for ${program}")
  endif()
  file(READ ${WORK}/${program} elf HEX)
  file(READ ${WORK}/${exe} got HEX)
  if(NOT got STREQUAL "${stub}${elf}")
    message(FATAL_ERROR "${exe} is not the stub followed by ${program}")
  endif()
  message(STATUS "${exe}: the stub and ${program}")
endforeach()
file(REMOVE_RECURSE ${WORK})
