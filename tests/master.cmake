# SPDX-License-Identifier: MIT
orvkit_test(master_test GROUP i2c master_test.cpp)
orvkit_test(master_failures_test GROUP i2c master_failures_test.cpp)
orvkit_test(master_decode_test GROUP i2c master_decode_test.cpp)
