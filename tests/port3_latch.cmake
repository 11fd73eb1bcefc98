# SPDX-License-Identifier: MIT
# The GPIO latch limit of the read-modify-writes of ports 3 and 2.
orvkit_test(port3_latch_test GROUP i2c port3_latch_test.cpp)
