# SPDX-License-Identifier: MIT
orvkit_test(figures_test figures_test.cpp)
