# SPDX-License-Identifier: MIT
# An explicit default base address, and the order of recording and switching
# the pins at the software-mode open.
orvkit_test(open_order_test GROUP i2c open_order_test.cpp)
