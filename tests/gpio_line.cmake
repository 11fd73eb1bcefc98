# SPDX-License-Identifier: MIT
# GPIO port 3's data register reads the level of the lines.
orvkit_test(gpio_line_test GROUP board gpio_line_test.cpp)
