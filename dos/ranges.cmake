# SPDX-License-Identifier: MIT
# Writes orvstub.ranges (README.md): the byte ranges of orvstub.exe by kind,
# from the linker's symbols in orvstub.elf. File offset = address + 0x20, the
# MZ header's size. Run as cmake -DNM=... -DELF=... -DOUT=... -P ranges.cmake.
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE syms COMMAND_ERROR_IS_FATAL ANY)
foreach(name code16_start code16_end code32_start code32_end data_start image_end)
  if(NOT syms MATCHES "([0-9a-f]+) [A-Za-z] __${name}\n")
    message(FATAL_ERROR "ranges.cmake: no __${name} in ${ELF}")
  endif()
  math(EXPR ${name} "0x${CMAKE_MATCH_1} + 0x20" OUTPUT_FORMAT HEXADECIMAL)
endforeach()
file(WRITE ${OUT} "header 0x0 0x20\ncode16 ${code16_start} ${code16_end}\n"
     "code32 ${code32_start} ${code32_end}\ndata ${data_start} ${image_end}\n")
