// SPDX-License-Identifier: MIT
// The command-line syntax of orvkit-i2c's arguments that are data rather
// than options: numbers in C notation, i2ctransfer-style message lists and
// dump ranges. CLI11 splits the command line; these read the words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvkit_i2c {

// One message of a transfer. A write carries its bytes; a read gets them.
struct Message {
    bool read = false;
    std::uint8_t addr = 0;
    std::size_t len = 0;
    std::vector<std::uint8_t> data;
};

// A write of `data` to addr, and a read of n bytes from it.
Message write_msg(unsigned addr, std::vector<std::uint8_t> data);
Message read_msg(unsigned addr, std::size_t n);

// An unsigned number as C writes it (0x1f, 017, 31), nothing else around
// it; std::nullopt when it is not one or exceeds max.
std::optional<unsigned long> parse_number(const std::string& s, unsigned long max);

// The one reader of every number on the command line (addresses,
// registers, values, lengths, option values): the number, or a
// std::invalid_argument whose text is "'WORD' is not a number" (signs,
// blanks, trailing text) or "'WORD' is out of range (MIN-MAX)".
unsigned long number(const std::string& word, unsigned long min, unsigned long max,
                     bool hex = true);

// The next byte of the 8-bit pseudo-random fill that a byte with suffix p
// starts: i2ctransfer's sequence for the same seed (the byte xored with
// 0x1b, plus 0x0d, rotated left by one), so 0p gives 0x00, 0x50, 0xb0, ...
std::uint8_t next_pseudo_random(std::uint8_t v);

// Message descriptions {r|w}LENGTH[@ADDR], each write followed by its data
// bytes; a byte may end in = (repeat it), + or - (count up or down) or p
// (pseudo-random, the byte as seed) to fill the rest of its message. A message without @ADDR goes
// to the address of the one before. On a bad list returns std::nullopt with `error` set.
std::optional<std::vector<Message>> parse_messages(const std::vector<std::string>& args,
                                                   std::string& error);

// FIRST-LAST, both registers 0..255, FIRST <= LAST.
std::optional<std::pair<unsigned, unsigned>> parse_range(const std::string& s);

}  // namespace orvkit_i2c
