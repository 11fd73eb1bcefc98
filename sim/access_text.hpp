// SPDX-License-Identifier: MIT
// The access log as text, one port access a line:
//
//   TIME PORT WIDTH DIR VALUE      e.g.  1000 0x0cf8 4 out 0x80000090
//
// TIME in nanoseconds of virtual time when the access was answered, PORT in
// hex (four digits), WIDTH in bytes (1, 2 or 4), DIR `in` or `out`, VALUE in
// hex with two digits per byte. Lines starting with `#` are remarks. The form
// is what ORVKIT_SIM's log= and orvkit-run's --log write, so that the logs of
// two runs can be compared line by line.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"

namespace orvsim {

std::string access_line(const Access& a);
// The first line of a log, a remark naming the columns.
extern const char kAccessLogHeader[];
// Writes each access as a line; false when the stream reports an error.
bool write_access_lines(std::FILE* f, const std::vector<Access>& log);
// Reads one line back (without its line break); nothing for a remark or a
// line that is not an access. The interrupt flag is not in the text.
std::optional<Access> parse_access_line(std::string_view line);

}  // namespace orvsim
