// SPDX-License-Identifier: MIT
// The virtual board for a test: a fresh one installed (every test runs in
// its own process, so the library starts from its start-of-program state
// too), costs that stay fixed for tests whose figures depend on them, the
// chipset and GPIO bits the driver must leave alone but for its own, and
// what the bus history shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "board.hpp"
#include "bus_traffic.hpp"
#include "chipset.hpp"
#include "gpio.hpp"
#include "i2c_bus.hpp"
#include "pin_function.hpp"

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

// The south bridge registers and GPIO ports 2 and 3 that hold the driver's
// bits among others', as they stand.
struct BoardBits {
    std::uint32_t c0, cc, d4;
    std::uint8_t dir2, data2, dir3, data3;
};

inline BoardBits board_bits(orvsim::Board& b) {
    orvsim::Chipset& c = b.chipset();
    orvsim::Gpio& g = b.gpio();
    return {c.sb(0xC0), c.sb(orvsim::pci::kPinFunction), c.sb(0xD4), g.dir(2), g.data(2), g.dir(3),
            g.data(3)};
}

// Stop conditions (SDA rising while SCL is high) among the bus's line
// changes from the `from`th on.
inline int stops_since(const orvsim::I2cBus& bus, std::size_t from) {
    return count_events(bus_events(bus, from), BusEvent::Kind::stop);
}

}  // namespace orvtest
