# SPDX-License-Identifier: MIT
# Speed selection at its clamps and in every state but idle (the module
# states are read through the driver's private header).
orvkit_test(speed_edges_test GROUP i2c speed_edges_test.cpp)
target_include_directories(speed_edges_test INTERFACE ${PROJECT_SOURCE_DIR}/lib)
