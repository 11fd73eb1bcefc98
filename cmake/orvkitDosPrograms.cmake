# SPDX-License-Identifier: MIT
# The DOS programs: each ELF of the DOS sub-builds (cmake/orvkitSubBuilds.cmake)
# stripped (a board owner copies the .EXE, which needs no symbols; the
# sub-build's bin/ keeps them) and made a DOS executable by orvkit-dosify,
# under an 8.3 name beside its folder's bin/:
#   board-dos/ULSONIC.EXE, ORVPCI.EXE, ORVI2C.EXE  the x86 backend on DOS
#   board-dos/virtual/ULSONIC.EXE                  the console on the virtual board
# Included after tools/, where orvkit-dosify is defined.
include_guard(GLOBAL)
set(ORVKIT_DOS_PROGRAMS "")
if(NOT TARGET board-dos OR NOT TARGET orvkit-dosify)
  return()
endif()
set(dos_pairs board-dos/bin/ulsonic board-dos/ULSONIC.EXE board-dos/bin/orvkit-pci
    board-dos/ORVPCI.EXE board-dos/virtual/bin/ulsonic board-dos/virtual/ULSONIC.EXE)
if(ORVKIT_TOOLS)
  list(APPEND dos_pairs board-dos/bin/orvkit-i2c board-dos/ORVI2C.EXE)
endif()
set(dos_outputs "")
while(dos_pairs)
  list(POP_FRONT dos_pairs elf exe)
  string(REPLACE "/bin/" "/stripped/" stripped ${elf})
  get_filename_component(stripped_dir ${CMAKE_BINARY_DIR}/${stripped} DIRECTORY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${exe}
    BYPRODUCTS ${CMAKE_BINARY_DIR}/${stripped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stripped_dir}
    COMMAND ${ORVKIT_I586_TOOLCHAIN}/bin/i586-linux-musl-strip -o ${CMAKE_BINARY_DIR}/${stripped}
            ${CMAKE_BINARY_DIR}/${elf}
    COMMAND orvkit-dosify ${CMAKE_BINARY_DIR}/${stripped} ${CMAKE_BINARY_DIR}/${exe}
    DEPENDS ${CMAKE_BINARY_DIR}/${elf} orvkit-dosify
    COMMENT "DOS program ${exe}" VERBATIM)
  list(APPEND dos_outputs ${CMAKE_BINARY_DIR}/${exe})
endwhile()
add_custom_target(dos-programs ALL DEPENDS ${dos_outputs})
set(ORVKIT_DOS_PROGRAMS ${dos_outputs})
unset(dos_pairs)
unset(dos_outputs)
