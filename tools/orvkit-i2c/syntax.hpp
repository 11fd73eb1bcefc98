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

// An unsigned number as C writes it (0x1f, 017, 31), nothing else around
// it; std::nullopt when it is not one or exceeds max.
std::optional<unsigned long> parse_number(const std::string& s, unsigned long max);

// Message descriptions {r|w}LENGTH[@ADDR], each write followed by its data
// bytes; a byte may end in = (repeat it), + or - (count up or down) to fill
// the rest of its message. A message without @ADDR goes to the address of
// the one before. On a bad list returns std::nullopt with `error` set.
std::optional<std::vector<Message>> parse_messages(const std::vector<std::string>& args,
                                                   std::string& error);

// FIRST-LAST, both registers 0..255, FIRST <= LAST.
std::optional<std::pair<unsigned, unsigned>> parse_range(const std::string& s);

}  // namespace orvkit_i2c
