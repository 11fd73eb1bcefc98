// SPDX-License-Identifier: MIT
// orvkit-i2c's output, laid out as the Linux i2c-tools lay theirs out, so
// what users read (and what their scripts parse) looks the same.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvkit_i2c {

enum class Cell : std::uint8_t { skipped, absent, present };

// The tables row by row, so that each row is out as soon as it is read, as
// i2cdetect and i2cdump do. `cells`/`bytes` hold the whole range, indexed by
// address or register. A byte or word below 0 is one the chip did not give
// (no acknowledge), shown as XX (XXXX), as i2cdump shows it.
//
// detect: a header row of low nibbles, then one row per 16 addresses, "--"
// where nobody answered, the address where a device did, blanks where
// nothing was probed.
std::string detect_header();
std::string detect_row(const std::array<Cell, 128>& cells, unsigned row);
// dump of registers first..last: hex bytes and their characters, 16
// registers a row.
std::string dump_header();
std::string dump_row(const std::vector<int>& bytes, unsigned row, unsigned first, unsigned last);
// Word dumps (mode w): 8 registers a row, the word read at each, a blank
// after every word and blanks for registers outside the range.
std::string word_header();
std::string word_row(const std::vector<int>& words, unsigned row, unsigned first, unsigned last);

// A byte or an address as "0x5a".
std::string hex_byte(unsigned v);

// Bytes as "0xde 0xad 0xbe 0xef".
std::string hex_list(const std::vector<std::uint8_t>& bytes);

}  // namespace orvkit_i2c
