# SPDX-License-Identifier: MIT
# The board's counter answer against a plain reference, read for read.
orvkit_test(tsc_answer_test GROUP board tsc_answer_test.cpp)
