// SPDX-License-Identifier: MIT
// The checks of orvkit-i2c's commands: each command's words read into its
// parameters and bus messages, or refused with the reason.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <stdexcept>

#include "commands.hpp"
#include "format.hpp"

namespace orvkit_i2c {

namespace {

const char kMasterCodeNote[] =
    "the controller sends its address bytes as high-speed master codes and does not check "
    "their acknowledge";

bool is_reserved(unsigned addr) {
    return addr < 0x08 || addr > 0x77;
}

// An i2c-tools command line brought over unchanged keeps its bus number
// before the address or the messages (i2cget -y 1 0x50 0x10, i2cdetect -y
// 0); the words then do not fit. When the first word looks like one (a
// plain decimal number such as 0 or 1), the refusal says what to drop.
std::string bus_number_hint(const Command& c, const std::string& why) {
    if (c.words.empty() || why.find("bus number") != std::string::npos) return "";
    const std::string& w = c.words[0];
    if (w.size() > 2 ||
        !std::all_of(w.begin(), w.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return "";
    return "; if '" + w +
           "' is an i2c-tools bus number, drop it: orvkit-i2c has one bus and "
           "takes no bus number";
}

[[noreturn]] void usage(const Command& c, const std::string& why) {
    throw UsageError{(c.name.empty() ? "" : c.name + ": ") + why + bus_number_hint(c, why)};
}

unsigned num(const Command& c, const std::string& what, const std::string& word, unsigned long min,
             unsigned long max, bool hex = true) {
    try {
        return unsigned(number(word, min, max, hex));
    } catch (const std::invalid_argument& e) {
        usage(c, what + " " + e.what());
    }
}

// The chip address of get, set and dump. The reserved addresses need -a, as
// in i2c-tools. The general call (0x00) is never taken here, -a or not:
// every device on the bus takes a write to it, and an i2c-tools command
// line brought over unchanged (`set -y 0 0x50 ...`) would put its bus
// number, 0, in this place.
unsigned chip_address(const Command& c, const std::string& word) {
    unsigned a = num(c, "chip address", word, 0, 0x7F);
    if (a == 0)
        usage(c,
              "chip address 0x00 is the general call, which every device takes; refused "
              "(orvkit-i2c has one bus and takes no bus number before the address)");
    if (is_reserved(a) && !c.all)
        usage(c, "chip address " + hex_byte(a) + " out of range (0x08-0x77); -a allows 0x00-0x7f");
    return a;
}

// A mode word of i2cget / i2cset / i2cdump: PEC ('p' after the letter) and
// the SMBus-only modes are refused by name.
char mode_letter(const Command& c, const std::string& word, const std::string& allowed) {
    if (word.size() == 2 && word[1] == 'p')
        usage(c, "mode '" + word +
                     "': packet error checking (PEC) is an SMBus feature this bus "
                     "does not have");
    if (word == "s")
        usage(c,
              "mode 's' (SMBus block) is not supported: the length byte is SMBus framing; "
              "mode i reads and writes plain I2C blocks");
    if (word.size() != 1 || allowed.find(word[0]) == std::string::npos) {
        std::string list;
        for (char m : allowed) list += std::string(list.empty() ? "" : ", ") + m;
        usage(c, "'" + word + "' is not a mode (" + list + ")");
    }
    return word[0];
}

bool is_mode_word(const std::string& w) {
    return !w.empty() && std::isalpha(static_cast<unsigned char>(w[0]));
}

// detect: the range to probe (FIRST LAST, or every address -a allows).
void check_detect(Command& c, const BusOptions& bus) {
    std::vector<std::string>& w = c.words;
    if (c.quick_probe && c.read_probe) usage(c, "-q and -r are two ways to probe: give one");
    if (c.functionality) {
        if (!w.empty()) usage(c, "-F takes no FIRST LAST: it lists what the bus supports");
        return;
    }
    unsigned lo = c.all ? 0x00 : 0x08, hi = c.all ? 0x7F : 0x77;
    if (w.size() == 1 || w.size() > 2) usage(c, "give both FIRST and LAST, or neither");
    if (w.size() == 2) {
        unsigned first = num(c, "FIRST", w[0], 0, 0x7F), last = num(c, "LAST", w[1], 0, 0x7F);
        if (first < lo || last > hi || first > last)
            usage(c, "FIRST and LAST must lie in " + hex_byte(lo) + "-" + hex_byte(hi) +
                         " in that order" + (c.all ? "" : " (0x00-0x7f with -a)"));
        c.range = {first, last};
    } else {
        c.range = {lo, hi};
    }
    if (bus.hw && c.range[0] <= 0x07 && c.range[1] >= 0x04)
        std::fprintf(stderr, "orvkit-i2c: 0x04-0x07 not probed in hardware mode: %s\n",
                     kMasterCodeNote);
}

void check_transfer(Command& c) {
    std::string error;
    auto msgs = parse_messages(c.words, error);
    if (!msgs) usage(c, error);
    c.msgs = std::move(*msgs);
    for (const Message& m : c.msgs)
        if (is_reserved(m.addr) && !c.all)
            usage(c, "chip address " + hex_byte(m.addr) +
                         " out of range (0x08-0x77); -a allows 0x00-0x7f");
}

// get ADDR [REG [MODE [LEN]]]
void check_get(Command& c) {
    std::vector<std::string>& w = c.words;
    if (w.size() > 4) usage(c, "too many words: get ADDR [REG [MODE [LEN]]]");
    if (w.size() >= 2) {
        c.reg = num(c, "register", w[1], 0, 0xFF);
        c.has_reg = true;
    }
    if (w.size() >= 3) c.mode = mode_letter(c, w[2], "bwci");
    if (c.mode == 'i') {
        // i2cget's default length, the most one block read brings.
        c.length = w.size() < 4 ? 32 : num(c, "length", w[3], 1, 32, false);
    } else if (w.size() == 4) {
        usage(c, "only mode i takes a length");
    }
    if (!c.has_reg && c.mode != 'b') usage(c, std::string("mode ") + c.mode + " needs a register");
    if (c.has_reg) c.msgs.push_back(write_msg(c.addr, {std::uint8_t(c.reg)}));
    c.msgs.push_back(read_msg(c.addr, c.mode == 'i' ? c.length : c.mode == 'w' ? 2 : 1));
}

// set ADDR REG [VALUE...] [MODE]
void check_set(Command& c) {
    std::vector<std::string>& w = c.words;
    if (w.size() < 2) usage(c, "needs a register: set ADDR REG [VALUE...] [MODE]");
    c.reg = num(c, "register", w[1], 0, 0xFF);
    std::size_t end = w.size();
    bool explicit_mode = end > 2 && is_mode_word(w[end - 1]);
    c.mode = explicit_mode ? mode_letter(c, w[--end], "bwci") : 'i';
    for (std::size_t i = 2; i < end; ++i)
        c.values.push_back(num(c, "value", w[i], 0, c.mode == 'w' ? 0xFFFF : 0xFF));
    if (c.mode == 'c' && !c.values.empty()) usage(c, "mode c writes no value");
    if ((c.mode == 'b' || c.mode == 'w') && c.values.size() != 1)
        usage(c, std::string("mode ") + c.mode + " takes exactly one VALUE");
    if (c.mode == 'i' && explicit_mode && c.values.empty()) usage(c, "mode i needs values");
    if (!c.mask.empty()) {
        if (c.values.size() != 1) usage(c, "-m needs exactly one VALUE");
        c.mask_value = num(c, "mask", c.mask, 0, c.mode == 'w' ? 0xFFFF : 0xFF);
        c.has_mask = true;
    }
    // Mode c reads back as i2cset does: one byte read from the chip's
    // current register, compared with the register number written.
    if (c.readback && c.values.empty() && c.mode != 'c') usage(c, "-r needs a VALUE to compare");
    c.msgs.push_back(write_msg(c.addr, {std::uint8_t(c.reg)}));  // for the checks below
}

// dump ADDR [MODE], -r FIRST-LAST
void check_dump(Command& c) {
    std::vector<std::string>& w = c.words;
    if (w.size() > 2) usage(c, "too many words: dump ADDR [MODE]");
    if (w.size() == 2 && w[1] == "W")
        usage(c,
              "mode W (words at even registers) is not supported; mode w reads a word at "
              "every register");
    c.mode = w.size() == 2 ? mode_letter(c, w[1], "bwci") : 'i';
    std::string r = c.dump_range.empty() ? "0x00-0xff" : c.dump_range;
    auto range = parse_range(r);
    if (!range) usage(c, "-r '" + r + "' is not FIRST-LAST with 0 <= FIRST <= LAST <= 0xff");
    c.range = {range->first, range->second};
    c.msgs.push_back(write_msg(c.addr, {std::uint8_t(c.range[0])}));
}

}  // namespace

void check_bus(const BusWords& w, BusOptions& bus) {
    Command none;
    if (!w.freq.empty()) bus.freq = num(none, "--freq", w.freq, 1, 3300000, false);
    // Beyond 100 ms a half bit the bus is no longer of any use: one byte
    // would take two seconds.
    if (!w.delay.empty()) bus.delay = num(none, "--delay", w.delay, 0, 100000, false);
    if (!w.swmode.empty()) bus.swmode = int(num(none, "--swmode", w.swmode, 1, INT_MAX, false));
    if (!w.board.empty()) bus.board = int(num(none, "--board", w.board, 0, INT_MAX, false));
}

void check(Command& c, const BusOptions& bus) {
    if (c.name == "detect") return check_detect(c, bus);
    if (c.name == "recover") {
        if (!c.words.empty()) usage(c, "takes no arguments");
        if (bus.hw)
            usage(c, "drives the pins as GPIO, which the software mode does; run it without --hw");
        return;
    }
    if (c.name == "transfer") {
        check_transfer(c);
    } else {
        if (c.words.empty()) usage(c, "needs a chip address");
        c.addr = chip_address(c, c.words[0]);
    }
    if (c.name == "get")
        check_get(c);
    else if (c.name == "set")
        check_set(c);
    else if (c.name == "dump")
        check_dump(c);
    if (bus.hw)
        for (const Message& m : c.msgs)
            if (is_master_code(m.addr))
                usage(c,
                      hex_byte(m.addr) + " cannot be reached in hardware mode: " + kMasterCodeNote);
}

}  // namespace orvkit_i2c
