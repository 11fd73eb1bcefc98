# SPDX-License-Identifier: MIT
# A device that holds the clock before the last byte of a read going on into
# another read, for about as long as the library waits for the byte.
orvkit_test(read_hold_test GROUP i2c read_hold_test.cpp)
