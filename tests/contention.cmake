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
  # The tool's own files are compiled on their own, not in the tests' unity units.
  set_source_files_properties(${contention_tool_sources} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()
orvkit_test(contention_test GROUP i2c contention_test.cpp ${contention_tool_sources})
target_include_directories(contention_test INTERFACE ${PROJECT_SOURCE_DIR}/tools/orvkit-i2c)
target_link_libraries(contention_test INTERFACE ulsonic_sensor)
if(TARGET orvkit_i2c_tool)
  target_link_libraries(contention_test INTERFACE orvkit_i2c_tool)
endif()
