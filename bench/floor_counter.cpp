// SPDX-License-Identifier: MIT
// The floor's counter: a read only adds its cost in counts. A file of its own
// so that, as the board's counter behind the platform seam, it is a call the
// compiler cannot see into from the loop.
#include "floor.hpp"

namespace {
std::uint64_t count = 0;
std::uint64_t step = 0;
}  // namespace

namespace orvbench {

std::uint64_t floor_counter() {
    return count += step;
}

void set_floor_step(std::uint64_t counts) {
    step = counts;
}

}  // namespace orvbench
