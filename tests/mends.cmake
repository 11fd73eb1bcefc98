# SPDX-License-Identifier: MIT
# Counted repeated starts with a bad count, read/write bits other than 0 and
# 1, and I2C base addresses that are not a multiple of 16.
orvkit_test(mends_test GROUP i2c mends_test.cpp)
