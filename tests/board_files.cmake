# SPDX-License-Identifier: MIT
# The virtual board's own files (trace, report) and objects that outlive it.
orvkit_test(board_files_test GROUP board board_files_test.cpp)
