# SPDX-License-Identifier: MIT
# Out-of-range and missing arguments to the public functions.
orvkit_test(bad_input_test GROUP frame bad_input_test.cpp)
target_link_libraries(bad_input_test INTERFACE ulsonic_sensor)
