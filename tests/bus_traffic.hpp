// SPDX-License-Identifier: MIT
// The traffic on one module's bus, decoded in-process from the board's line
// history: the one reading of the history that the tests share. bus_events()
// gives the starts, stops and bytes with their clock edges' times;
// bus_traffic() the same as text: "S" start, "Sr" repeated start, "P" stop,
// and every byte as two hex digits followed by "+" (acknowledged) or "-"
// (not acknowledged), e.g. "S a0+ 05+ Sr a1+ 11+ 22- P". A byte cut short by
// a start or a stop shows as "?" with the bits it got. Cheap enough for
// tables of thousands of cases (sigrok, through i2c_decode.hpp, is the
// independent check of the board's waveform; this decoder reads the same
// history the board records).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "i2c_bus.hpp"

namespace orvtest {

// One condition or byte on the bus.
struct BusEvent {
    enum class Kind { start, repeated_start, stop, byte, cut };
    Kind kind;
    // byte, cut: the data bits sampled, the first one highest.
    std::uint8_t value = 0;
    // byte: its ninth bit was low.
    bool acked = false;
    // byte, cut: how many rising clock edges it spans (9 for a byte; a cut
    // byte's count includes the edge before the start or stop that cut it)
    // and when each came.
    unsigned rises = 0;
    std::array<orvsim::Nanos, 9> rise_at{};

    // A cut byte's data bits.
    unsigned cut_bits() const { return rises - 1; }
};

// The events from the `from`th line change of `history` on. The lines stand
// as the changes before it left them; a transfer is taken to begin at a
// start after it (the bus free, or the earlier transfer of no interest).
inline std::vector<BusEvent> bus_events(const std::vector<orvsim::LineChange>& history,
                                        std::size_t from = 0) {
    bool scl = true, sda = true;
    for (std::size_t i = 0; i < from && i < history.size(); ++i)
        (history[i].line == orvsim::Line::scl ? scl : sda) = history[i].level;
    bool started = false;
    std::vector<BusEvent> out;
    BusEvent pending{BusEvent::Kind::byte};
    // A start or stop always follows one rising clock edge of its own
    // (sampled like a bit); more edges than that were a byte cut short.
    auto cut = [&] {
        if (pending.rises > 1) {
            pending.kind = BusEvent::Kind::cut;
            out.push_back(pending);
        }
        pending = BusEvent{BusEvent::Kind::byte};
    };
    for (std::size_t i = from; i < history.size(); ++i) {
        const orvsim::LineChange& c = history[i];
        if (c.line == orvsim::Line::scl) {
            scl = c.level;
            // Data is sampled on the rising clock edge.
            if (!scl || !started) continue;
            pending.rise_at[pending.rises++] = c.time;
            if (pending.rises <= 8) {
                pending.value = std::uint8_t(pending.value << 1 | (sda ? 1 : 0));
            } else {
                pending.acked = !sda;
                out.push_back(pending);
                pending = BusEvent{BusEvent::Kind::byte};
            }
            continue;
        }
        sda = c.level;
        if (!scl) continue;
        // SDA moving while SCL is high: falling is a start, rising a stop.
        cut();
        if (!sda) {
            out.push_back({started ? BusEvent::Kind::repeated_start : BusEvent::Kind::start});
            started = true;
        } else {
            out.push_back({BusEvent::Kind::stop});
            started = false;
        }
    }
    return out;
}

inline std::vector<BusEvent> bus_events(const orvsim::I2cBus& bus, std::size_t from = 0) {
    return bus_events(bus.history(), from);
}

// How many events of `kind` there are among `events`.
inline int count_events(const std::vector<BusEvent>& events, BusEvent::Kind kind) {
    int n = 0;
    for (const BusEvent& e : events) n += e.kind == kind;
    return n;
}

// The traffic from the `from`th line change of the history on, as text; the
// bus must have been free (both lines high, no transfer) before that change.
inline std::string bus_traffic(const orvsim::I2cBus& bus, std::size_t from = 0) {
    std::string s;
    for (const BusEvent& e : bus_events(bus, from)) {
        if (!s.empty()) s += ' ';
        switch (e.kind) {
            case BusEvent::Kind::start:
                s += "S";
                break;
            case BusEvent::Kind::repeated_start:
                s += "Sr";
                break;
            case BusEvent::Kind::stop:
                s += "P";
                break;
            case BusEvent::Kind::cut:
                s += "?" + std::to_string(e.cut_bits());
                break;
            case BusEvent::Kind::byte: {
                char b[8];
                std::snprintf(b, sizeof b, "%02x%c", e.value, e.acked ? '+' : '-');
                s += b;
                break;
            }
        }
    }
    return s;
}

}  // namespace orvtest
