# SPDX-License-Identifier: MIT
# The public constants' values, as literal numbers.
orvkit_test(constants_test GROUP frame constants_test.cpp)
