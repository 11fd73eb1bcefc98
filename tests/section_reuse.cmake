# SPDX-License-Identifier: MIT
# I/O section handles given back twice.
orvkit_test(section_reuse_test GROUP frame section_reuse_test.cpp)
