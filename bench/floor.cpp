// SPDX-License-Identifier: MIT
// The floor's read: the library's busy-wait, inlined here with the floor's counter.
#include "floor.hpp"

#include "delay_loop.h"

namespace orvbench {

void floor_read(const FloorRead& read) {
    set_floor_step(read.step);
    for (std::uint32_t i = 0; i < read.waits; ++i) delay_loop(read.us, read.clock, floor_counter);
}

}  // namespace orvbench
