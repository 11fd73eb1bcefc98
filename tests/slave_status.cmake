# SPDX-License-Identifier: MIT
# Slave-mode status combinations on a stand-in controller whose status
# register the test sets, which the board's controller cannot produce.
orvkit_test(slave_status_test GROUP i2c slave_status_test.cpp)
