# SPDX-License-Identifier: MIT
# The DOS programs (build/board-dos, cmake/orvkitDosPrograms.cmake) run in
# DOSBox, headless, through scripts/dos-run.sh: the virtual console against
# the Linux build's dialogue, the board console's failure, orvkit-pci and the
# bus tool, and a probe program made with orvkit-dosify. Without dosbox or
# the DOS build they skip with the reason (fail under CI). orvkit-dosify's
# own checks need neither.
find_program(ORVKIT_TEST_DOSBOX dosbox)
if(NOT ORVKIT_TEST_DOSBOX)
  set(ORVKIT_TEST_DOSBOX "")
endif()
set(dos_missing "")
if(NOT TARGET dos-programs)
  set(dos_missing "${board_dos_missing}")
  if(dos_missing STREQUAL "")
    set(dos_missing "the DOS programs were not built (no orvkit-dosify in this build)")
  endif()
endif()

# The probe: a small C program built with the i586 toolchain, made
# build/tests/dos/DOSPROBE.EXE with orvkit-dosify.
set(dos_probe "")
if(TARGET orvkit-dosify)
  set(dos_out ${CMAKE_CURRENT_BINARY_DIR}/dos)
  set(dos_probe ${dos_out}/DOSPROBE.EXE)
  add_custom_command(OUTPUT ${dos_probe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dos_out}
    COMMAND ${ORVKIT_I586_TOOLCHAIN}/bin/i586-linux-musl-gcc -static -O2 -march=i586 -Wall -Wextra
            -Werror -o ${dos_out}/probe ${CMAKE_CURRENT_SOURCE_DIR}/dos/probe.c
    COMMAND orvkit-dosify ${dos_out}/probe ${dos_probe}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/dos/probe.c orvkit-dosify
    COMMENT "DOS probe program DOSPROBE.EXE" VERBATIM)
  add_custom_target(dos_probe ALL DEPENDS ${dos_probe})
endif()

# One DOSBox run is 0.7 to 3 s: started early (COST), beside the long tests.
orvkit_driver_test(dos_test dos/dos_test.cpp PROPERTIES LABELS dos COST 300 TIMEOUT 120)
target_compile_definitions(dos_test PRIVATE
  DOS_RUN="${PROJECT_SOURCE_DIR}/scripts/dos-run.sh"
  DOSBOX="${ORVKIT_TEST_DOSBOX}"
  DOS_MISSING="${dos_missing}"
  BOARD_DOS_DIR="${CMAKE_BINARY_DIR}/board-dos"
  DOS_PROBE="${dos_probe}"
  LINUX_ULSONIC="$<TARGET_FILE:ulsonic>"
  DOS_SCRATCH="${CMAKE_CURRENT_BINARY_DIR}/dos-scratch")

# orvkit-dosify's checks and its all-or-nothing output, on the host.
if(TARGET orvkit-dosify)
  orvkit_test(dosify_test dos/dosify_test.cpp)
  target_link_libraries(dosify_test PRIVATE orvkit_dosify_core)
  target_compile_definitions(dosify_test PRIVATE
    DOSIFY="$<TARGET_FILE:orvkit-dosify>"
    DOS_STUB="${ORVKIT_DOS_STUB}"
    I586_GCC="${ORVKIT_I586_TOOLCHAIN}/bin/i586-linux-musl-gcc"
    DOS_SCRATCH="${CMAKE_CURRENT_BINARY_DIR}/dos-scratch")
  add_dependencies(dosify_test orvkit-dosify)
endif()

# The consumer's helper, orvkit_add_dos_executable, in a project of its own
# built with the i586 toolchain.
if(TARGET orvkit-dosify)
  add_test(NAME dos.helper COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/dos/helper
           -DWORK=${CMAKE_CURRENT_BINARY_DIR}/dos-helper
           -DTOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/platform/x86/i586-linux.cmake
           -DTOOLCHAIN_DIR=${ORVKIT_TOOLCHAIN_DIR} -DDOSIFY=$<TARGET_FILE:orvkit-dosify>
           -DSTUB=${ORVKIT_DOS_STUB} -DHELPER=${PROJECT_SOURCE_DIR}/cmake/orvkitDosExecutable.cmake
           -P ${CMAKE_CURRENT_SOURCE_DIR}/dos/helper_check.cmake)
  # A configure and two links: a second or so, started early.
  set_tests_properties(dos.helper PROPERTIES COST 200)
endif()
