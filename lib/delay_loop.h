// SPDX-License-Identifier: MIT
// The busy-wait of delay_us on a 64-bit counter of the caller's choosing: the
// library's own on the time-stamp counter, and a benchmark's that measures
// the loop against a counter that only adds the cost of a read.
#pragma once

#include <stdint.h>

// Reads the counter until us x c counts have gone by since the first read,
// in the low 32 bits, whose wrap modular subtraction handles. The request
// must fit 32 bits of counts (us <= 0xFFFFFFFF / c), or the loop never ends.
// Inlined with a constant counter, the read is a direct call.
static inline void delay_loop(uint32_t us, uint32_t c, uint64_t (*read_counter)(void)) {
    uint32_t start = uint32_t(read_counter());
    uint32_t q;
    do {
        uint32_t now = uint32_t(read_counter());
        q = (now - start) / c;
    } while (q < us);
}
