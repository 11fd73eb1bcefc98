# SPDX-License-Identifier: MIT
# The sensor console: its ORVKIT_SIM configuration, its sensor read, and the
# built program driven as a user drives it.
orvkit_test(console_config_test GROUP programs console_config_test.cpp)

orvkit_test(console_sensor_test GROUP programs console_sensor_test.cpp)
target_link_libraries(console_sensor_test INTERFACE ulsonic_sensor)

# The dialogue tests run the program itself, which only meets the virtual
# board when that is the backend it was built with.
if(ORVKIT_PLATFORM STREQUAL "sim")
  orvkit_test(console_dialogue_test GROUP programs console_dialogue_test.cpp)
  add_dependencies(console_dialogue_test ulsonic)
  target_compile_definitions(console_dialogue_test INTERFACE
    ULSONIC_PATH="$<TARGET_FILE:ulsonic>")
  target_link_libraries(console_dialogue_test INTERFACE util)
endif()
