# SPDX-License-Identifier: MIT
# orvkit-run: the board builds (board-x86_64/, board-i586/, sub-builds made
# by cmake/orvkitSubBuilds.cmake) run on the virtual board under ptrace and
# compared with the in-process build, program for program; and a probe that
# makes raw port instructions.

# ORVKIT_SIM's costs= and log= and the log's text, which the comparison uses.
orvkit_test(sim_costs_test GROUP board sim_costs_test.cpp)

# The comparison runs the console and the bus tool both ways.
if(NOT TARGET orvkit-run OR NOT TARGET orvkit-i2c)
  if(TARGET orvkit-run)
    message(STATUS "ORVKIT_TOOLS=OFF: the orvkit-run comparison tests are left out (they run orvkit-i2c)")
  endif()
  return()
endif()

# The probe, static as board builds are, for both processor modes. Built
# as it runs on a board in the sanitizer build too: the sanitizers' runtimes
# do not link statically.
add_executable(port-probe-x86_64 runner/port_probe.cpp)
target_link_options(port-probe-x86_64 PRIVATE -static)
orvkit_strict(port-probe-x86_64)
target_compile_options(port-probe-x86_64 PRIVATE -fno-sanitize=all)
target_link_options(port-probe-x86_64 PRIVATE -fno-sanitize=all)
set(probes port-probe-x86_64)
# The 32-bit probe is built as the i586 board programs are, with the i586
# toolchain (its C library's clock and system calls are what orvkit-run must
# answer); without it, with the host's 32-bit C library.
include(${PROJECT_SOURCE_DIR}/cmake/orvkitI586Toolchain.cmake)
if(ORVKIT_I586_TOOLCHAIN)
  set(probe_i586 ${CMAKE_CURRENT_BINARY_DIR}/port-probe-i586)
  add_custom_command(OUTPUT ${probe_i586}
    COMMAND ${ORVKIT_I586_TOOLCHAIN}/bin/i586-linux-musl-g++ -march=i586 -static -O2 -std=c++17
            -Wall -Wextra -Werror ${CMAKE_CURRENT_SOURCE_DIR}/runner/port_probe.cpp -o ${probe_i586}
    DEPENDS runner/port_probe.cpp ${ORVKIT_I586_TOOLCHAIN}/orvkit-toolchain.stamp
    COMMENT "Building the i586 port probe with the i586 toolchain")
  # (The file keeps the probe's name; the target cannot have it too.)
  add_custom_target(i586-port-probe ALL DEPENDS ${probe_i586})
  list(APPEND probes i586-port-probe)
elseif(ORVKIT_HAVE_STATIC_M32)
  add_executable(port-probe-i586 runner/port_probe.cpp)
  target_compile_options(port-probe-i586 PRIVATE -m32 -march=i586 -fno-sanitize=all)
  target_link_options(port-probe-i586 PRIVATE -m32 -static -fno-sanitize=all)
  orvkit_strict(port-probe-i586)
  list(APPEND probes port-probe-i586)
endif()

orvkit_board_test(board_run_test board-run runner/board_run_test.cpp)
add_dependencies(board_run_test orvkit-run ulsonic orvkit-i2c ${probes})
target_compile_definitions(board_run_test PRIVATE
  ORVKIT_RUN="$<TARGET_FILE:orvkit-run>"
  ULSONIC_SIM="$<TARGET_FILE:ulsonic>"
  I2C_TOOL_SIM="$<TARGET_FILE:orvkit-i2c>"
  PROBE_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  ORVKIT_I2C_DECODE="${ORVKIT_I2C_DECODE_SCRIPT}")
target_link_libraries(board_run_test PRIVATE orvkit_sim util)
target_include_directories(board_run_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# The board's files under one set of rules, in-process and under orvkit-run.
orvkit_board_test(file_rules_test board-run runner/file_rules_test.cpp)
add_dependencies(file_rules_test orvkit-run ulsonic orvkit-i2c)
target_compile_definitions(file_rules_test PRIVATE
  ORVKIT_RUN="$<TARGET_FILE:orvkit-run>"
  ULSONIC_SIM="$<TARGET_FILE:ulsonic>"
  I2C_TOOL_SIM="$<TARGET_FILE:orvkit-i2c>")
target_include_directories(file_rules_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
