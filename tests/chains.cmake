# SPDX-License-Identifier: MIT
# Chains of reads and writes joined by repeated starts on the controller, at
# the bus clocks the speed selection gives and several port access times.
orvkit_test(chains_test GROUP i2c chains_test.cpp)
