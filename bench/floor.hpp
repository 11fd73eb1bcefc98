// SPDX-License-Identifier: MIT
// The floor of the console's sensor read on this machine: the library's own
// busy-wait (delay_loop.h) for exactly the passes that one read makes on the
// board, against a counter that does nothing but add a read's cost. No board
// can answer its counter reads more cheaply than that.
#pragma once

#include <cstdint>

namespace orvbench {

// One read of the floor's counter (floor_counter.cpp): the count so far plus
// the step.
std::uint64_t floor_counter();
// Counts that each floor_counter() read adds.
void set_floor_step(std::uint64_t counts);

// What the floor repeats for one sensor read: its busy-waits, each of `us`
// microseconds at `clock` counts per microsecond, and the counter reads they
// make in all.
struct FloorRead {
    std::uint32_t waits = 0;
    std::uint32_t us = 0;
    std::uint32_t clock = 1;
    std::uint64_t step = 1;    // counts per read
    std::uint64_t passes = 0;  // counter reads of one sensor read on the board
};

// The waits of one sensor read against the floor's counter.
void floor_read(const FloorRead& read);

// Counter reads that floor_read makes: each wait reads once to start and then
// until us x clock counts have gone by.
inline std::uint64_t floor_passes(const FloorRead& read) {
    std::uint64_t counts = std::uint64_t(read.us) * read.clock;
    return read.waits * (1 + (counts ? (counts + read.step - 1) / read.step : 1));
}

}  // namespace orvbench
