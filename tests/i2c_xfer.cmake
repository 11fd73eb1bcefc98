# SPDX-License-Identifier: MIT
# The whole transactions of i2c_xfer.h on both back ends, on the virtual board.
orvkit_test(i2c_xfer_test GROUP i2c i2c_xfer_test.cpp)
