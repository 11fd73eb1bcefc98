// SPDX-License-Identifier: MIT
#include "access_text.hpp"

#include <cinttypes>
#include <cstring>

namespace orvsim {

// Turns port accesses into text lines and back. The writer formats each access through access_line
// and adds the line break itself, while the parser expects a line without one and rejects whatever
// does not match the whole form.
const char kAccessLogHeader[] = "# time_ns port width dir value\n";

std::string access_line(const Access& a) {
    char buf[64];
    // Two hex digits per byte: a value of 5 prints as 0x05 at width 1 and as 0x00000005 at width
    // 4.
    std::snprintf(buf, sizeof buf, "%" PRIu64 " 0x%04x %u %s 0x%0*x", std::uint64_t(a.time),
                  unsigned(a.port), unsigned(a.width), a.dir == Dir::in ? "in" : "out",
                  int(2 * a.width), unsigned(a.value));
    return buf;
}

bool write_access_lines(std::FILE* f, const std::vector<Access>& log) {
    for (const Access& a : log) {
        std::string line = access_line(a);
        line += '\n';
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) return false;
    }
    return !std::ferror(f);
}

std::optional<Access> parse_access_line(std::string_view line) {
    std::string s(line);
    unsigned long long time = 0;
    unsigned port = 0, width = 0, value = 0;
    char dir[4] = {};
    int used = 0;
    // %n is not counted in the result, so five means all fields were read; the length check then
    // rejects trailing text.
    if (std::sscanf(s.c_str(), "%llu 0x%x %u %3s 0x%x%n", &time, &port, &width, dir, &value,
                    &used) != 5 ||
        std::size_t(used) != s.size())
        return std::nullopt;
    if (port > 0xFFFF || (width != 1 && width != 2 && width != 4)) return std::nullopt;
    Dir d;
    if (std::strcmp(dir, "in") == 0)
        d = Dir::in;
    else if (std::strcmp(dir, "out") == 0)
        d = Dir::out;
    else
        return std::nullopt;
    return Access{Nanos(time), std::uint16_t(port), std::uint8_t(width), d, value, true};
}

}  // namespace orvsim
