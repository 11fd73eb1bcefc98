# SPDX-License-Identifier: MIT
orvkit_test(figures_test GROUP i2c figures_test.cpp)
