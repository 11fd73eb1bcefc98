# The I2C driver's register layer, open and close, bus speed and hardware-mode
# open, written against the virtual board.
orvkit_test(i2c_registers_test i2c_registers_test.cpp)
orvkit_test(i2c_open_test i2c_open_test.cpp)
