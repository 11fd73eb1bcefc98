# SPDX-License-Identifier: MIT
# The virtual board's I2C controller model and the remote master.
orvkit_test(controller_model_test GROUP board controller_model_test.cpp)
