// SPDX-License-Identifier: MIT
// The run of orvkit-i2c's checked commands on the bus, and what they print.
#include "commands.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "format.hpp"

namespace orvkit_i2c {

namespace {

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
