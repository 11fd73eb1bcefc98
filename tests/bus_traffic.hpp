// SPDX-License-Identifier: MIT
// The traffic on one module's bus, decoded in-process from the board's line
// history: "S" start, "Sr" repeated start, "P" stop, and every byte as two
// hex digits followed by "+" (acknowledged) or "-" (not acknowledged), e.g.
// "S a0+ 05+ Sr a1+ 11+ 22- P". A byte cut short by a start or a stop shows
// as "?" with the bits it got. Cheap enough for tables of thousands of cases
// (sigrok, through i2c_decode.hpp, is the independent check of the board's
// waveform; this decoder reads the same history the board records).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "i2c_bus.hpp"

namespace orvtest {

// The traffic from the `from`th line change of the history on; the bus must
// have been free (both lines high, no transfer) before that change.
inline std::string bus_traffic(const orvsim::I2cBus& bus, std::size_t from = 0) {
    const auto& h = bus.history();
    bool scl = true, sda = true;
    bool started = false;
    unsigned bits = 0, value = 0;
    std::vector<std::string> out;
    // A start or stop always follows one rising clock edge of its own
    // (sampled like a bit); more bits than that were a byte cut short.
    auto cut = [&] {
        if (bits > 1) out.push_back("?" + std::to_string(bits - 1));
        bits = value = 0;
    };
    for (std::size_t i = from; i < h.size(); ++i) {
        const orvsim::LineChange& c = h[i];
        if (c.line == orvsim::Line::scl) {
            scl = c.level;
            // Data is sampled on the rising clock edge.
            if (scl && started) {
                if (bits < 8) {
                    value = (value << 1) | (sda ? 1u : 0u);
                    ++bits;
                } else {
                    char b[8];
                    std::snprintf(b, sizeof b, "%02x%c", value, sda ? '-' : '+');
                    out.push_back(b);
                    bits = value = 0;
                }
            }
            continue;
        }
        sda = c.level;
        if (!scl) continue;
        // SDA moving while SCL is high: falling is a start, rising a stop.
        cut();
        bits = value = 0;
        if (!sda) {
            out.push_back(started ? "Sr" : "S");
            started = true;
        } else {
            out.push_back("P");
            started = false;
        }
    }
    std::string s;
    for (const std::string& t : out) s += (s.empty() ? "" : " ") + t;
    return s;
}

}  // namespace orvtest
