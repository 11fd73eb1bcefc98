# SPDX-License-Identifier: MIT
# Push-pull GPIO pins against open-drain drivers: the board's contention
# records, and how many the software engine's own pin order makes in the
# console's read and the bus tool's commands (the tool's bus layer is
# compiled in, as the tool itself uses it).
orvkit_test(contention_test contention_test.cpp
  ${PROJECT_SOURCE_DIR}/tools/orvkit-i2c/bus.cpp
  ${PROJECT_SOURCE_DIR}/tools/orvkit-i2c/syntax.cpp
  ${PROJECT_SOURCE_DIR}/tools/orvkit-i2c/format.cpp)
target_include_directories(contention_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/orvkit-i2c)
target_link_libraries(contention_test PRIVATE ulsonic_sensor)
