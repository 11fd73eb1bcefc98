// orvkit-i2c's output, laid out as the Linux i2c-tools lay theirs out, so
// what users read (and what their scripts parse) looks the same.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvkit_i2c {

enum class Cell : std::uint8_t { skipped, absent, present };

// The detect table: a header row of low nibbles, then one row per 16
// addresses, "--" where nobody answered, the address where a device did,
// blanks where nothing was probed.
std::string detect_table(const std::array<Cell, 128>& cells);

// The dump table of registers first..last, `bytes` holding them in order:
// hex bytes and their characters, 16 registers a row.
std::string dump_table(const std::vector<std::uint8_t>& bytes, unsigned first, unsigned last);

// A byte or an address as "0x5a".
std::string hex_byte(unsigned v);

// Bytes as "0xde 0xad 0xbe 0xef".
std::string hex_list(const std::vector<std::uint8_t>& bytes);

}  // namespace orvkit_i2c
