# SPDX-License-Identifier: MIT
# Every wait constant and time limit of the controller's waits, counted on
# the board's deterministic clock.
orvkit_test(waits_test GROUP i2c waits_test.cpp)
