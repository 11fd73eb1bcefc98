#include "format.hpp"

#include <cstdio>

namespace orvkit_i2c {

namespace {

const char kHeader[] = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f";

std::string hex(unsigned v, const char* format = "%02x") {
    char buf[8];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

char printable(std::uint8_t b) {
    // Erased and cleared bytes are the common case and get a quiet dot;
    // other control and high bytes a question mark.
    if (b == 0x00 || b == 0xFF) return '.';
    if (b < 0x20 || b >= 0x7F) return '?';
    return char(b);
}

}  // namespace

std::string detect_table(const std::array<Cell, 128>& cells) {
    std::string out = std::string(kHeader) + "\n";
    for (unsigned row = 0; row < 128; row += 16) {
        out += hex(row) + ": ";
        for (unsigned a = row; a < row + 16; ++a) {
            switch (cells[a]) {
                case Cell::skipped:
                    out += "   ";
                    break;
                case Cell::absent:
                    out += "-- ";
                    break;
                case Cell::present:
                    out += hex(a) + " ";
                    break;
            }
        }
        out += "\n";
    }
    return out;
}

std::string dump_table(const std::vector<std::uint8_t>& bytes, unsigned first, unsigned last) {
    std::string out = std::string(kHeader) + "    0123456789abcdef\n";
    for (unsigned row = first & ~0xFu; row <= last; row += 16) {
        std::string text;
        out += hex(row) + ": ";
        for (unsigned r = row; r < row + 16; ++r) {
            if (r < first || r > last) {
                out += "   ";
                text += ' ';
            } else {
                std::uint8_t b = bytes[r - first];
                out += hex(b) + " ";
                text += printable(b);
            }
        }
        out += "   " + text + "\n";
    }
    return out;
}

std::string hex_byte(unsigned v) {
    return hex(v, "0x%02x");
}

std::string hex_list(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += hex_byte(b);
    }
    return out;
}

}  // namespace orvkit_i2c
