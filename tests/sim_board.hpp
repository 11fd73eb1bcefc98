// SPDX-License-Identifier: MIT
// The virtual board for a test: a fresh one installed (every test runs in
// its own process, so the library starts from its start-of-program state
// too), and costs that stay fixed for tests whose figures depend on them.
#pragma once

#include <memory>

#include "board.hpp"
#include "chipset.hpp"
#include "gpio.hpp"
#include "i2c_bus.hpp"

namespace orvtest {

inline orvsim::Board& install_board(orvsim::Profile profile = orvsim::Profile::for_cpu(21)) {
    orvsim::install(std::make_unique<orvsim::Board>(std::move(profile)));
    return orvsim::current();
}

// Virtual-time costs independent of the board's defaults: a port access and
// a tick read 1 us each, one pass of a time-stamp-counter wait 20 ns, CLI or
// STI 10 ns.
inline orvsim::Costs fixed_costs() {
    orvsim::Costs c;
    c.port_access = 1000;
    c.tsc_read = 20;
    c.tick_read = 1000;
    c.irq_flag = 10;
    return c;
}

}  // namespace orvtest
