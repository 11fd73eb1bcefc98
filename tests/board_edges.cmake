# SPDX-License-Identifier: MIT
# The board's line history off and on, the sensor's phase checks, events
# due at the same time.
orvkit_test(board_edges_test GROUP board board_edges_test.cpp)
