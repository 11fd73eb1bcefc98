# SPDX-License-Identifier: MIT
# The error output device's files, the fatal exit, and the console's sensor
# read on a read that fails part-way.
orvkit_test(misc_pins_test GROUP frame misc_pins_test.cpp)
target_link_libraries(misc_pins_test INTERFACE ulsonic_sensor)
