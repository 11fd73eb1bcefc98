# SPDX-License-Identifier: MIT
# The controller's receive evaluation and where a read's end is programmed.
orvkit_test(receive_eval_test GROUP i2c receive_eval_test.cpp)
