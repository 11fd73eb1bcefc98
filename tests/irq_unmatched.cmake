# SPDX-License-Identifier: MIT
# Unmatched interrupt enables and the nesting after them.
orvkit_test(irq_unmatched_test GROUP frame irq_unmatched_test.cpp)
