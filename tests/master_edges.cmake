# SPDX-License-Identifier: MIT
# The high-speed master code failing, the stop wait's phases and a refused
# SetRestartN (module state read through the driver's private header).
orvkit_test(master_edges_test GROUP i2c master_edges_test.cpp)
target_include_directories(master_edges_test INTERFACE ${PROJECT_SOURCE_DIR}/lib)
