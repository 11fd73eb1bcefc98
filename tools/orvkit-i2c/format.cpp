// SPDX-License-Identifier: MIT
#include "format.hpp"

#include <cstdio>

namespace orvkit_i2c {

namespace {

// Builds the text of the detect, byte-dump and word-dump tables, one newline-terminated string per
// header or row, plus short hex strings for single values and lists. Nothing is printed and no
// state is kept between calls. The row builders share one hex formatter and give each cell a fixed
// width, blanks included, so columns stay under their headers.
const char kHeader[] = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f";

std::string hex(unsigned v, const char* format = "%02x") {
    char buf[16];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

char printable(std::uint8_t b) {
    // Erased and cleared bytes are the common case and get a quiet dot;
    // other control and high bytes a question mark.
    if (b == 0x00 || b == 0xFF) return '.';
    // 0x00 and 0xFF would also match this test, so the dot case has to come first.
    if (b < 0x20 || b >= 0x7F) return '?';
    return char(b);
}

}  // namespace

std::string detect_header() {
    return std::string(kHeader) + "\n";
}

std::string detect_row(const std::array<Cell, 128>& cells, unsigned row) {
    std::string out = hex(row) + ": ";
    // Nothing checks the index: row must be at most 112 to stay within the 128 cells.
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
    return out + "\n";
}

std::string dump_header() {
    return std::string(kHeader) + "    0123456789abcdef\n";
}

std::string dump_row(const std::vector<int>& bytes, unsigned row, unsigned first, unsigned last) {
    std::string text, out = hex(row) + ": ";
    for (unsigned r = row; r < row + 16; ++r) {
        // Tested before indexing, because r - first is unsigned and would wrap. With first 0x12
        // and row 0x10, two cells stay blank and register 0x12 reads bytes[0].
        if (r < first || r > last) {
            out += "   ";
            text += ' ';
        } else if (bytes[r - first] < 0) {
            out += "XX ";
            text += 'X';
        } else {
            std::uint8_t b = std::uint8_t(bytes[r - first]);
            out += hex(b) + " ";
            text += printable(b);
        }
    }
    return out + "   " + text + "\n";
}

std::string word_header() {
    // Rows start at multiples of 8, so each column serves two low digits: register 0x4b is in row
    // 0x48 under "3,b".
    return "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n";
}

std::string word_row(const std::vector<int>& words, unsigned row, unsigned first, unsigned last) {
    std::string out = hex(row) + ": ";
    for (unsigned r = row; r < row + 8; ++r) {
        if (r < first || r > last)
            out += "     ";
        else if (words[r - first] < 0)
            out += "XXXX ";
        else
            out += hex(unsigned(words[r - first]), "%04x") + " ";
    }
    return out + "\n";
}

std::string hex_byte(unsigned v) {
    return hex(v, "0x%02x");
}

std::string hex_list(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        // The separator goes before every byte but the first; an empty list gives an empty string.
        if (!out.empty()) out += ' ';
        out += hex_byte(b);
    }
    return out;
}

}  // namespace orvkit_i2c
