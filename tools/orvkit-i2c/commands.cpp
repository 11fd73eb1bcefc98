// SPDX-License-Identifier: MIT
#include "commands.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "format.hpp"

namespace orvkit_i2c {

namespace {

// In hardware mode the controller takes an address byte of the form 0000 1xxx
// (addresses 0x04-0x07) for a high-speed master code, which by definition
// nobody acknowledges, so it reports no missing acknowledge there: whether
// a device answers cannot be told.
bool is_master_code(unsigned addr) {
    return addr >= 0x04 && addr <= 0x07;
}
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

Message write_msg(unsigned addr, std::vector<std::uint8_t> data) {
    Message m;
    m.addr = std::uint8_t(addr);
    m.len = data.size();
    m.data = std::move(data);
    return m;
}

Message read_msg(unsigned addr, std::size_t n) {
    Message m;
    m.read = true;
    m.addr = std::uint8_t(addr);
    m.len = n;
    m.data.assign(n, 0);
    return m;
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

std::string g_where;  // how far a failed transfer got

}  // namespace

bool g_output_closed = false;

namespace {

bool output_ok() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    int err = errno;
    // A reader that has gone (`| head`) is no error to report: the command
    // stops quietly, and the tool ends as i2c-tools do there, by SIGPIPE.
    if (err == EPIPE) {
        g_output_closed = true;
        return false;
    }
    std::fprintf(stderr, "orvkit-i2c: cannot write standard output: %s\n", std::strerror(err));
    return false;
}

// The library has ended the failed transaction with a stop; a line still
// low then is someone else's doing, which the end of a signal reports.
int fail(const Command& c, const std::string& where) {
    std::fflush(stdout);
    note_bus_state();
    if (interrupted()) return kExitFailed;  // the caller says why
    std::fprintf(stderr, "orvkit-i2c: %s failed%s%s: %s\n", c.name.c_str(),
                 where.empty() ? "" : " at ", where.c_str(), orvkit_GetErrMsg());
    return kExitFailed;
}

// Runs one transfer; on failure (which the library ends with a stop) the
// reason is printed.
bool transfer(const Command& c, std::vector<Message>& msgs, int& status,
              const std::string& what = "") {
    if (run_transfer(msgs, g_where)) return true;
    status = fail(c, what + g_where);
    return false;
}

// i2cdetect -F's list, each answer what the library's transactions do on
// either back end: plain message lists (I2C), the quick write of a probe,
// the register transactions; a message list makes the process call and the
// SMBus block write too, their count byte being data. What needs a length
// the device decides (block read, block process call) or a checksum (PEC)
// it does not do.
void print_functionality() {
    static const struct {
        const char* name;
        bool yes;
    } kFunctions[] = {
        {"I2C", true},
        {"SMBus Quick Command", true},
        {"SMBus Send Byte", true},
        {"SMBus Receive Byte", true},
        {"SMBus Write Byte", true},
        {"SMBus Read Byte", true},
        {"SMBus Write Word", true},
        {"SMBus Read Word", true},
        {"SMBus Process Call", true},
        {"SMBus Block Write", true},
        {"SMBus Block Read", false},
        {"SMBus Block Process Call", false},
        {"SMBus PEC", false},
        {"I2C Block Write", true},
        {"I2C Block Read", true},
    };
    std::printf("Functionalities implemented by I2C0:\n");
    for (const auto& f : kFunctions) std::printf("%-32s %s\n", f.name, f.yes ? "yes" : "no");
}

int run_detect(Command& c, const BusOptions& bus) {
    if (c.functionality) {
        print_functionality();
        return output_ok() ? kExitOk : kExitFailed;
    }
    std::array<Cell, 128> cells{};
    std::fputs(detect_header().c_str(), stdout);
    for (unsigned row = 0; row < 0x80; row += 16) {
        for (unsigned a = row; a < row + 16; ++a) {
            if (a < c.range[0] || a > c.range[1] || (bus.hw && is_master_code(a))) continue;
            if (interrupted()) return kExitFailed;
            // Every probe ends with its stop, answered or not, as on Linux,
            // so that the bus is idle between probes and after the last one.
            Probe p = probe(std::uint8_t(a), c.quick_probe);
            if (p == Probe::fault) return fail(c, "address " + hex_byte(a));
            cells[a] = p == Probe::present ? Cell::present : Cell::absent;
        }
        std::fputs(detect_row(cells, row).c_str(), stdout);
        if (!output_ok()) return kExitFailed;
    }
    return kExitOk;
}

// Whether a failed read of a dump is a register the chip did not give: the
// address or the register number left unacknowledged. i2cdump shows such a
// byte as XX and goes on; any other failure is the bus's and ends the dump.
bool unanswered() {
    return orvkit_GetErrCode() == ERR_I2C_NO_ACK && !interrupted();
}

int run_dump(Command& c) {
    unsigned first = c.range[0], last = c.range[1];
    int status = kExitOk;
    bool words = c.mode == 'w';
    // As in i2cdump, modes c and i print nothing when the first transfer
    // fails (the register set, the first block), so the header waits for it.
    bool header = false;
    auto put_header = [&] {
        if (!header) std::fputs((words ? word_header() : dump_header()).c_str(), stdout);
        header = true;
    };
    if (c.mode == 'b' || words) put_header();
    std::vector<int> values(last - first + 1);
    if (c.mode == 'c') {
        // Consecutive reads: the register is set once, then each byte is a
        // read of its own, the chip's pointer moving on.
        std::vector<Message> set{write_msg(c.addr, {std::uint8_t(first)})};
        if (!transfer(c, set, status)) return status;
        put_header();
    }
    unsigned step = words ? 8 : 16;
    for (unsigned row = first & ~(step - 1); row <= last; row += step) {
        unsigned lo = std::max(row, first), hi = std::min(row + step - 1, last);
        if (c.mode == 'i') {
            std::vector<Message> m{write_msg(c.addr, {std::uint8_t(lo)}),
                                   read_msg(c.addr, hi - lo + 1)};
            if (!transfer(c, m, status)) return status;
            std::copy(m[1].data.begin(), m[1].data.end(), values.begin() + (lo - first));
            put_header();
        } else {
            for (unsigned r = lo; r <= hi; ++r) {
                std::vector<Message> m;
                if (c.mode != 'c') m.push_back(write_msg(c.addr, {std::uint8_t(r)}));
                m.push_back(read_msg(c.addr, words ? 2 : 1));
                if (!run_transfer(m, g_where)) {
                    if (!unanswered()) return fail(c, g_where);
                    values[r - first] = -1;
                    continue;
                }
                const auto& in = m.back().data;
                values[r - first] = words ? int(in[0] | in[1] << 8) : in[0];
            }
        }
        std::fputs((words ? word_row(values, row, first, last) : dump_row(values, row, first, last))
                       .c_str(),
                   stdout);
        if (!output_ok()) return kExitFailed;
    }
    return kExitOk;
}

std::string value_text(unsigned v, char mode) {
    char buf[16];
    std::snprintf(buf, sizeof buf, mode == 'w' ? "0x%04x" : "0x%02x", v);
    return buf;
}

int run_set(Command& c) {
    int status = kExitOk;
    std::size_t width = c.mode == 'w' ? 2 : 1;
    std::vector<unsigned> values = c.values;
    auto read_back = [&](std::size_t n, std::vector<std::uint8_t>& got, const char* what) {
        std::vector<Message> m{write_msg(c.addr, {std::uint8_t(c.reg)}), read_msg(c.addr, n)};
        if (!transfer(c, m, status, what)) return false;
        got = m[1].data;
        return true;
    };
    if (c.has_mask) {
        std::vector<std::uint8_t> old;
        if (!read_back(width, old, "mask read, ")) return status;
        unsigned now = width == 2 ? unsigned(old[0] | old[1] << 8) : old[0];
        values[0] = (now & ~c.mask_value) | (values[0] & c.mask_value);
    }
    std::vector<std::uint8_t> data{std::uint8_t(c.reg)};
    for (unsigned v : values) {
        data.push_back(std::uint8_t(v));
        if (width == 2) data.push_back(std::uint8_t(v >> 8));
    }
    std::vector<Message> m{write_msg(c.addr, data)};
    if (!transfer(c, m, status)) return status;
    if (!c.readback) return kExitOk;

    std::vector<std::uint8_t> got;
    if (c.mode == 'c') {
        // No register write before the read: it would move the pointer
        // the written number has just set.
        std::vector<Message> r{read_msg(c.addr, 1)};
        if (!transfer(c, r, status, "read-back, ")) return status;
        got = r[0].data;
        values = {c.reg};
    } else if (!read_back(data.size() - 1, got, "read-back, ")) {
        return status;
    }
    std::vector<std::string> written;
    for (std::size_t i = 0; i < values.size(); ++i) {
        unsigned back = width == 2 ? unsigned(got[2 * i] | got[2 * i + 1] << 8) : got[i];
        if (back != values[i]) {
            // i2cset's words for its one value; a block names the register.
            std::printf("Warning - data mismatch - wrote %s, read back %s%s\n",
                        value_text(values[i], c.mode).c_str(), value_text(back, c.mode).c_str(),
                        values.size() == 1
                            ? ""
                            : (" at register " + hex_byte((c.reg + i * width) & 0xFF)).c_str());
            output_ok();  // a lost warning is reported too; the status is 1 either way
            return kExitFailed;
        }
        written.push_back(value_text(values[i], c.mode));
    }
    std::string list;
    for (const auto& w : written) list += (list.empty() ? "" : " ") + w;
    std::printf("%s %s written, readback matched\n", written.size() == 1 ? "Value" : "Values",
                list.c_str());
    return kExitOk;
}

}  // namespace

const char* backend_name() {
#ifdef ORVKIT_BACKEND_NAME
    return ORVKIT_BACKEND_NAME;
#else
    return "unknown backend";
#endif
}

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
    std::vector<std::string>& w = c.words;
    if (c.name == "detect") {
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
        return;
    }
    if (c.name == "recover") {
        if (!w.empty()) usage(c, "takes no arguments");
        if (bus.hw)
            usage(c, "drives the pins as GPIO, which the software mode does; run it without --hw");
        return;
    }
    if (c.name == "transfer") {
        std::string error;
        auto msgs = parse_messages(w, error);
        if (!msgs) usage(c, error);
        c.msgs = std::move(*msgs);
        for (const Message& m : c.msgs)
            if (is_reserved(m.addr) && !c.all)
                usage(c, "chip address " + hex_byte(m.addr) +
                             " out of range (0x08-0x77); -a allows 0x00-0x7f");
    } else {
        if (w.empty()) usage(c, "needs a chip address");
        c.addr = chip_address(c, w[0]);
    }

    if (c.name == "get") {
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
        if (!c.has_reg && c.mode != 'b')
            usage(c, std::string("mode ") + c.mode + " needs a register");
        if (c.has_reg) c.msgs.push_back(write_msg(c.addr, {std::uint8_t(c.reg)}));
        c.msgs.push_back(read_msg(c.addr, c.mode == 'i' ? c.length : c.mode == 'w' ? 2 : 1));
    } else if (c.name == "set") {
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
        if (c.readback && c.values.empty() && c.mode != 'c')
            usage(c, "-r needs a VALUE to compare");
        c.msgs.push_back(write_msg(c.addr, {std::uint8_t(c.reg)}));  // for the checks below
    } else if (c.name == "dump") {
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
    if (bus.hw)
        for (const Message& m : c.msgs)
            if (is_master_code(m.addr))
                usage(c,
                      hex_byte(m.addr) + " cannot be reached in hardware mode: " + kMasterCodeNote);
}

namespace {

int run_command(Command& c, const BusOptions& bus) {
    int status = kExitOk;
    if (c.name == "detect") return run_detect(c, bus);
    if (c.name == "dump") return run_dump(c);
    if (c.name == "set") {
        status = run_set(c);
        return status == kExitOk && !output_ok() ? kExitFailed : status;
    }
    if (c.name == "recover") {
        Recovery r = recover(bus);
        if (interrupted()) return kExitFailed;
        if (r.scl_low) {
            std::printf("SCL is held low: no clock can be given; the bus stays held\n");
        } else {
            std::printf("SDA was %s; %d clock pulse%s, then a stop: bus %s\n",
                        r.sda_was_low ? "low" : "high", r.pulses, r.pulses == 1 ? "" : "s",
                        r.free ? "free" : "still held (SDA low)");
        }
        if (!output_ok()) return kExitFailed;
        return r.free ? kExitOk : kExitFailed;
    }
    if (c.name == "get" && c.mode == 'c') {
        // Write byte, then read byte: two transactions, a stop between.
        std::vector<Message> w{c.msgs[0]}, r{c.msgs[1]};
        if (!transfer(c, w, status) || !transfer(c, r, status)) return status;
        c.msgs[1] = r[0];
    } else if (!transfer(c, c.msgs, status)) {
        return status;
    }
    const std::vector<std::uint8_t>& in = c.msgs.back().data;
    if (c.name == "get") {
        if (c.mode == 'w')
            std::printf("0x%04x\n", unsigned(in[0] | in[1] << 8));
        else if (c.mode == 'i')
            std::printf("%s\n", hex_list(in).c_str());
        else
            std::printf("0x%02x\n", in[0]);
    } else if (c.name == "transfer") {
        for (std::size_t k = 0; k < c.msgs.size(); ++k) {
            const Message& m = c.msgs[k];
            if (c.verbose)
                std::printf("msg %zu: addr %s, %s, len %zu, buf %s\n", k, hex_byte(m.addr).c_str(),
                            m.read ? "read" : "write", m.len, hex_list(m.data).c_str());
            else if (m.read)
                std::printf("%s\n", hex_list(m.data).c_str());
        }
    }
    return output_ok() ? kExitOk : kExitFailed;
}

}  // namespace

int run(Command& c, const BusOptions& bus) {
    int status = run_command(c, bus);
    // Whatever ended the command, a line still low is what the end of a
    // signal reports.
    if (status != kExitOk) note_bus_state();
    return status;
}

}  // namespace orvkit_i2c
