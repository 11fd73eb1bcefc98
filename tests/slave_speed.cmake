# SPDX-License-Identifier: MIT
# Bus speed on the wires after a hardware-mode open, and polled slave mode
# against a remote master, both through the library only.
orvkit_test(speed_wire_test GROUP i2c speed_wire_test.cpp)
orvkit_test(slave_mode_test GROUP i2c slave_mode_test.cpp)
