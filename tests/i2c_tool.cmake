# SPDX-License-Identifier: MIT
# chip=, the register chips the tool talks to on the virtual board.
orvkit_test(i2c_tool_chip_test GROUP programs i2c_tool_chip_test.cpp)

# orvkit-i2c, run as users run it: the built program on the virtual board
# that ORVKIT_SIM describes, its output and exit status compared exactly.
if(ORVKIT_PLATFORM STREQUAL "sim" AND TARGET orvkit-i2c)
  orvkit_test(i2c_tool_test GROUP programs i2c_tool_test.cpp)
  add_dependencies(i2c_tool_test orvkit-i2c orvkit-pci)
  target_compile_definitions(i2c_tool_test INTERFACE
    ORVKIT_I2C_TOOL="$<TARGET_FILE:orvkit-i2c>" ORVKIT_PCI_TOOL="$<TARGET_FILE:orvkit-pci>")
endif()

# The tool's bus recovery and release, on boards of the tests' own.
if(TARGET orvkit_i2c_tool)
  orvkit_test(i2c_tool_recover_test GROUP programs i2c_tool_recover_test.cpp)
  target_link_libraries(i2c_tool_recover_test INTERFACE orvkit_i2c_tool)
  # The dump modes' traffic and recover's status, run in-process.
  orvkit_test(i2c_tool_bus_test GROUP programs i2c_tool_bus_test.cpp)
  target_link_libraries(i2c_tool_bus_test INTERFACE orvkit_i2c_tool)
endif()
