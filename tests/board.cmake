# SPDX-License-Identifier: MIT
# The virtual board's machinery: port map, event queue, line history.
orvkit_test(board_test GROUP board board_test.cpp)
