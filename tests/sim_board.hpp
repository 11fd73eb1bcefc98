// SPDX-License-Identifier: MIT
// Installs a fresh virtual board for a test. Every test runs in its own
// process, so the library starts from its start-of-program state too.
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

}  // namespace orvtest
