# SPDX-License-Identifier: MIT
# A hardware read that goes on into another read through a repeated start,
# at every bus clock the controller's first divisor gives near the top.
orvkit_test(read_restart_test read_restart_test.cpp)
