# SPDX-License-Identifier: MIT
# Push-pull GPIO pins against open-drain drivers: the board's contention
# records, and how many the software engine's own pin order makes in the
# console's read and the bus tool's commands (the tool's bus layer, as the
# tool itself uses it: its library where the tool is built, else its sources).
set(contention_tool_sources "")
if(NOT TARGET orvkit_i2c_tool)
  set(contention_tool_sources
    ${PROJECT_SOURCE_DIR}/tools/orvkit-i2c/bus.cpp
    ${PROJECT_SOURCE_DIR}/tools/orvkit-i2c/syntax.cpp
    ${PROJECT_SOURCE_DIR}/tools/orvkit-i2c/format.cpp)
endif()
orvkit_test(contention_test contention_test.cpp ${contention_tool_sources})
target_include_directories(contention_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/orvkit-i2c)
target_link_libraries(contention_test PRIVATE ulsonic_sensor)
if(TARGET orvkit_i2c_tool)
  target_link_libraries(contention_test PRIVATE orvkit_i2c_tool)
endif()
