# SPDX-License-Identifier: MIT
# Unmatched interrupt enables and the nesting after them.
orvkit_test(irq_unmatched_test irq_unmatched_test.cpp)
