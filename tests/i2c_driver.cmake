# SPDX-License-Identifier: MIT
# The I2C driver's register layer, open and close, bus speed and hardware-mode
# open, written against the virtual board.
orvkit_test(i2c_registers_test GROUP i2c i2c_registers_test.cpp)
orvkit_test(i2c_open_test GROUP i2c i2c_open_test.cpp)
orvkit_test(i2c_speed_test GROUP i2c i2c_speed_test.cpp)
orvkit_test(i2c_hwopen_test GROUP i2c i2c_hwopen_test.cpp)
orvkit_test(i2c_module_index_test GROUP i2c i2c_module_index_test.cpp)
