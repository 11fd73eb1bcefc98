# SPDX-License-Identifier: MIT
orvkit_test(master_test master_test.cpp)
orvkit_test(master_failures_test master_failures_test.cpp)
orvkit_test(master_decode_test master_decode_test.cpp)
