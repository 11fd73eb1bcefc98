# SPDX-License-Identifier: MIT
# Every row of the master failure table on the back ends where it can occur.
orvkit_test(master_failure_table_test GROUP i2c master_failure_table_test.cpp)
