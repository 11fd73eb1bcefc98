# SPDX-License-Identifier: MIT
# The DOS extender's own behaviour (dos/): a probe program made a DOS
# program with the stub alone (a concatenation), run in DOSBox through
# dos/probes/run-probe.sh. Without dosbox or the i586 toolchain the tests
# skip with the reason (fail under CI).
find_program(ORVKIT_EXTENDER_DOSBOX dosbox)
if(NOT ORVKIT_EXTENDER_DOSBOX)
  set(ORVKIT_EXTENDER_DOSBOX "")
endif()
set(extender_missing "")
set(extender_probe "")
if(NOT TARGET orvkit_dos_stub)
  set(extender_missing "the DOS extender's stub was not built (no i586 toolchain: scripts/board-toolchain.sh)")
else()
  set(extender_probe ${CMAKE_CURRENT_BINARY_DIR}/dos_extender/probe)
  add_custom_command(OUTPUT ${extender_probe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/dos_extender
    COMMAND ${ORVKIT_I586_TOOLCHAIN}/bin/i586-linux-musl-gcc -static -O1 -march=i586 -Wall -Wextra
            -Werror -o ${extender_probe} ${PROJECT_SOURCE_DIR}/dos/probes/probe.c
    DEPENDS ${PROJECT_SOURCE_DIR}/dos/probes/probe.c
    COMMENT "The DOS extender's probe program" VERBATIM)
  # MACHINE.COM, a real-mode program that prints the vectors the extender
  # takes over and whether the BIOS tick runs: run before and after the
  # probe, it shows what the extender left behind.
  set(extender_machine ${CMAKE_CURRENT_BINARY_DIR}/dos_extender/MACHINE.COM)
  add_custom_command(OUTPUT ${extender_machine}
    COMMAND ${ORVKIT_I586_TOOLCHAIN}/bin/i586-linux-musl-gcc -m32 -c
            ${CMAKE_CURRENT_SOURCE_DIR}/dos_extender/machine_state.S -o ${extender_machine}.o
    COMMAND ${ORVKIT_I586_TOOLCHAIN}/bin/i586-linux-musl-gcc -m32 -nostdlib -static -no-pie
            -Wl,-Ttext=0x100 -Wl,-e,_start -Wl,--oformat=binary -o ${extender_machine}
            ${extender_machine}.o
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/dos_extender/machine_state.S
    COMMENT "The DOS extender's machine-state check MACHINE.COM" VERBATIM)
  add_custom_target(dos_extender_probe ALL DEPENDS ${extender_probe} ${extender_machine})
endif()

# One DOSBox run is 1 to 3 s: started early (COST), beside the long tests.
orvkit_driver_test(dos_extender_test dos_extender/extender_test.cpp PROPERTIES LABELS dos COST 300 TIMEOUT 120)
target_compile_definitions(dos_extender_test PRIVATE
  RUN_PROBE="${PROJECT_SOURCE_DIR}/dos/probes/run-probe.sh"
  DOSBOX="${ORVKIT_EXTENDER_DOSBOX}"
  EXTENDER_MISSING="${extender_missing}"
  DOS_STUB="${ORVKIT_DOS_STUB}"
  PROBE="${extender_probe}"
  MACHINE_COM="${extender_machine}"
  VIRTUAL_CONSOLE="${CMAKE_BINARY_DIR}/board-dos/virtual/stripped/ulsonic"
  EXTENDER_SCRATCH="${CMAKE_CURRENT_BINARY_DIR}/dos_extender/scratch")
if(TARGET dos_extender_probe)
  add_dependencies(dos_extender_test dos_extender_probe orvkit_dos_stub)
endif()
