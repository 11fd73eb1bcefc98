// SPDX-License-Identifier: MIT
// The chip= key of the default board's configuration: a register chip on
// I2C0 preloaded from register 0, so bus tools have something to talk to.
//
//   chip=ADDR[:HEXBYTES]
//
// ADDR is a 7-bit address 0x03-0x77, in hex with 0x or in decimal; HEXBYTES
// an even number of hex digits, at most 256 bytes, that go into registers 0,
// 1, 2 ... (chip=0x50:deadbeef). The key may be given more than once, once
// per address.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "devices.hpp"

namespace orvsim {

struct ChipOption {
    std::uint8_t address = 0;
    std::vector<std::uint8_t> bytes;  // registers 0, 1, ... in order
};

// Parses one chip= value. On a bad value returns std::nullopt and, when
// `error` is given, a message that starts with "chip: " and quotes the value.
std::optional<ChipOption> parse_chip_option(std::string_view value, std::string* error = nullptr);

// Attaches the chip to the decoder of I2C0. Refuses (null, message in
// `error`) an address that already has a device, so two chip= words cannot
// silently replace each other or the sensor.
std::shared_ptr<RegisterChip> attach_chip(Board& board, const ChipOption& chip,
                                          std::string* error = nullptr);

// Both steps for one chip= value: an empty string when the chip is on the
// bus, else the message.
std::string add_chip_option(Board& board, std::string_view value);

}  // namespace orvsim
