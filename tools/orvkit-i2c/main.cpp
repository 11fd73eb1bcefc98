// orvkit-i2c: detect, read and write the devices on the board's I2C0 bus,
// in the manner of the Linux i2c-tools, through the orvkit library. It runs
// where those do not (the board's DOS) and speaks the bus as the NXT
// ultrasonic sensor needs it: software mode 32, whose repeated start is a
// stop, a clock pulse and a new start.
#include <CLI/CLI.hpp>

#include <array>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "bus.hpp"
#include "format.hpp"
#include "syntax.hpp"

#ifndef ORVKIT_VERSION
#define ORVKIT_VERSION "unknown"
#endif

namespace orvkit_i2c {
namespace {

// Exit statuses. 2 is left to the library and the virtual board, which end
// the program with it on their own fatal errors (memory, ORVKIT_SIM).
enum Exit {
    kExitOk = 0,
    kExitFailed = 1,      // a bus operation failed, or set -r read back other bytes
    kExitOpenFailed = 3,  // the driver could not be opened
    kExitUsage = 64,      // the command line is wrong
};

const char kFooter[] =
    R"(Addresses, registers and bytes are numbers as C writes them: 0x50, 80, 0120.
Several commands run in one session when separated by a lone comma:
  orvkit-i2c set 0x50 0x10 0xab , get 0x50 0x10

Exit status: 0 done; 1 a bus operation failed (the library's message is
printed) or set -r read back other bytes; 2 fatal error of the library or of
the virtual board's ORVKIT_SIM; 3 the driver could not be opened; 64 usage.

On the virtual board, ORVKIT_SIM also takes chip=ADDR[:HEXBYTES], repeatable:
a register chip at ADDR with the bytes from register 0 on, for example
  ORVKIT_SIM="chip=0x50:deadbeef" orvkit-i2c dump 0x50)";

struct Command {
    std::string name;
    bool yes = false;  // -y, taken and ignored
    bool all = false;
    // detect
    std::vector<unsigned> range;
    // get, set, dump
    unsigned addr = 0;
    std::vector<unsigned> dump_regs;  // dump: first and last
    unsigned reg = 0;                 // get (when has_reg), set
    bool has_reg = false;
    std::string mode = "b";
    bool readback = false;
    std::vector<unsigned> values;
    std::string dump_range = "0x00-0xff";
    // transfer
    bool verbose = false;
    std::vector<std::string> words;
    std::vector<Message> msgs;
};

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

// The command line of one command. The first one also carries the options
// that choose how the bus is opened; later ones after a comma only the
// command itself.
void define(CLI::App& app, BusOptions* bus, Command& c) {
    app.require_subcommand(1, 1);
    app.fallthrough();
    app.footer(kFooter);
    app.add_flag("-y", c.yes, "Accepted for scripts written for i2c-tools; nothing is ever asked");
    if (bus) {
        app.set_version_flag("-V,--version", std::string("orvkit-i2c ") + ORVKIT_VERSION);
        auto* hw = app.add_flag("--hw", bus->hw,
                                "Open I2C0 on its hardware controller instead of the software bus");
        app.add_option("--freq", bus->freq, "Hardware mode: bus clock in Hz (default 100000)")
            ->type_name("HZ")
            ->check(CLI::Range(1u, 3300000u))
            ->needs(hw);
        app.add_option("--delay", bus->delay,
                       "Software mode: microseconds per half bit (default 100)")
            ->type_name("US")
            ->excludes(hw);
        app.add_option("--swmode", bus->swmode,
                       "Software mode number: 32 (default) makes each repeated start a stop, a "
                       "clock pulse and a start, as the ultrasonic sensor needs; any other "
                       "makes plain repeated starts")
            ->type_name("N")
            ->check(CLI::Range(1, INT_MAX))
            ->excludes(hw);
        app.add_option("--board", bus->board, "Board version (default 100)")->type_name("VER");
    }

    auto address = [&](CLI::App* sub) {
        sub->add_option("ADDR", c.addr, "7-bit device address")
            ->required()
            ->check(CLI::Range(0u, 0x7Fu));
        sub->add_flag("-a", c.all,
                      "Accepted for scripts written for i2c-tools; every 7-bit address may be "
                      "named here");
    };
    auto named = [&](CLI::App* sub) { sub->callback([&c, sub] { c.name = sub->get_name(); }); };

    auto* detect =
        app.add_subcommand("detect", "Table of the addresses that answer (0x08-0x77, all with -a)");
    detect->add_flag("-a", c.all, "Also probe the reserved addresses 0x00-0x07 and 0x78-0x7f");
    detect->add_option("FIRST LAST", c.range, "Probe only this range of addresses")
        ->expected(0, 2)
        ->check(CLI::Range(0u, 0x7Fu));
    named(detect);

    auto* get =
        app.add_subcommand("get", "Read a byte (mode b) or a 16-bit word, low byte first (mode w)");
    address(get);
    auto* get_reg = get->add_option("REG", c.reg, "Register; without it the device's current one")
                        ->check(CLI::Range(0u, 0xFFu));
    get->add_option("MODE", c.mode, "b (default) or w")->check(CLI::IsMember({"b", "w"}));
    get->callback([&c, get_reg] {
        c.name = "get";
        c.has_reg = get_reg->count() > 0;
    });

    auto* set = app.add_subcommand(
        "set", "Write bytes from a register on; without a value only the register is set");
    address(set);
    set->add_option("REG", c.reg, "Register")->required()->check(CLI::Range(0u, 0xFFu));
    set->add_option("VALUE", c.values, "Bytes for REG, REG+1, ...")->check(CLI::Range(0u, 0xFFu));
    set->add_flag("-r", c.readback, "Read the bytes back and compare");
    named(set);

    auto* dump = app.add_subcommand(
        "dump", "Table of registers, read in one transfer from the first on (auto-increment)");
    address(dump);
    dump->add_option("-r", c.dump_range, "Registers to read (default 0x00-0xff)")
        ->type_name("FIRST-LAST");
    named(dump);

    auto* transfer = app.add_subcommand(
        "transfer",
        "Messages joined by repeated starts: {r|w}LENGTH[@ADDR], each write followed by its "
        "bytes (a last byte ending in = + - fills the rest); read bytes are printed, one line "
        "per read message");
    transfer->add_flag("-a", c.all, "Accepted for scripts written for i2c-tools");
    transfer->add_flag("-v", c.verbose, "Print every message, writes included");
    transfer->add_option("MSG", c.words, "w2@0x50 0x10 0xab r4@0x50 ...")->required();
    named(transfer);
}

// Turns the words of a command into messages, or throws the reason as a
// usage error.
void check(Command& c, const BusOptions& bus) {
    if (c.name == "detect") {
        unsigned lo = c.all ? 0x00 : 0x08, hi = c.all ? 0x7F : 0x77;
        if (c.range.size() == 1) throw CLI::ValidationError("detect", "give both FIRST and LAST");
        if (c.range.size() == 2 && (c.range[0] < lo || c.range[1] > hi || c.range[0] > c.range[1]))
            throw CLI::ValidationError("detect", "FIRST and LAST must lie in " + hex_byte(lo) +
                                                     "-" + hex_byte(hi) + " in that order" +
                                                     (c.all ? "" : " (0x00-0x7f with -a)"));
        if (c.range.empty()) c.range = {lo, hi};
        if (bus.hw && c.range[0] <= 0x07 && c.range[1] >= 0x04)
            std::fprintf(stderr, "orvkit-i2c: 0x04-0x07 not probed in hardware mode: %s\n",
                         kMasterCodeNote);
        return;
    }
    auto u8 = [](unsigned v) { return std::uint8_t(v); };
    auto write = [&](std::vector<std::uint8_t> data) {
        Message m;
        m.addr = u8(c.addr);
        m.len = data.size();
        m.data = std::move(data);
        return m;
    };
    auto read = [&](std::size_t n) {
        Message m;
        m.read = true;
        m.addr = u8(c.addr);
        m.len = n;
        m.data.assign(n, 0);
        return m;
    };
    if (c.name == "get") {
        if (c.has_reg) c.msgs.push_back(write({u8(c.reg)}));
        c.msgs.push_back(read(c.mode == "w" ? 2 : 1));
    } else if (c.name == "set") {
        if (c.readback && c.values.empty())
            throw CLI::ValidationError("set", "-r needs a VALUE to compare");
        std::vector<std::uint8_t> data{u8(c.reg)};
        for (unsigned v : c.values) data.push_back(u8(v));
        c.msgs.push_back(write(data));
    } else if (c.name == "dump") {
        auto r = parse_range(c.dump_range);
        if (!r)
            throw CLI::ValidationError("dump -r", "'" + c.dump_range +
                                                      "' is not FIRST-LAST with 0 <= FIRST <= "
                                                      "LAST <= 0xff");
        c.dump_regs = {r->first, r->second};
        c.msgs.push_back(write({u8(r->first)}));
        c.msgs.push_back(read(r->second - r->first + 1));
    } else if (c.name == "transfer") {
        std::string error;
        auto msgs = parse_messages(c.words, error);
        if (!msgs) throw CLI::ValidationError("transfer", error);
        c.msgs = std::move(*msgs);
    }
    if (bus.hw)
        for (const Message& m : c.msgs)
            if (is_master_code(m.addr))
                throw CLI::ValidationError(
                    c.name,
                    hex_byte(m.addr) + " cannot be reached in hardware mode: " + kMasterCodeNote);
}

int fail(const Command& c, const std::string& where) {
    std::fflush(stdout);
    std::fprintf(stderr, "orvkit-i2c: %s failed%s%s: %s\n", c.name.c_str(),
                 where.empty() ? "" : " at ", where.c_str(), orvkit_GetErrMsg());
    return kExitFailed;
}

int run(Command& c, const BusOptions& bus) {
    if (c.name == "detect") {
        std::array<Cell, 128> cells{};
        for (unsigned a = c.range[0]; a <= c.range[1]; ++a) {
            if (bus.hw && is_master_code(a)) continue;
            Probe p = probe(std::uint8_t(a));
            if (p == Probe::fault) return fail(c, "address " + hex_byte(a));
            cells[a] = p == Probe::present ? Cell::present : Cell::absent;
        }
        std::fputs(detect_table(cells).c_str(), stdout);
        return kExitOk;
    }
    std::string where;
    if (!run_transfer(c.msgs, where)) return fail(c, where);
    const std::vector<std::uint8_t>& in = c.msgs.back().data;
    if (c.name == "get") {
        if (c.mode == "w")
            std::printf("0x%04x\n", unsigned(in[0] | in[1] << 8));
        else
            std::printf("0x%02x\n", in[0]);
    } else if (c.name == "set" && c.readback) {
        std::vector<Message> back = c.msgs;
        back[0].len = 1;
        back[0].data.resize(1);
        Message r;
        r.read = true;
        r.addr = back[0].addr;
        r.len = c.values.size();
        r.data.assign(r.len, 0);
        back.push_back(r);
        if (!run_transfer(back, where)) return fail(c, "read-back, " + where);
        const std::vector<std::uint8_t>& got = back[1].data;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i] != c.values[i]) {
                std::printf("Warning - data mismatch - wrote %s, read back %s at register %s\n",
                            hex_byte(c.values[i]).c_str(), hex_byte(got[i]).c_str(),
                            hex_byte((c.reg + i) & 0xFF).c_str());
                return kExitFailed;
            }
        }
        if (got.size() == 1)
            std::printf("Value %s written, readback matched\n", hex_byte(got[0]).c_str());
        else
            std::printf("Values %s written, readback matched\n", hex_list(got).c_str());
    } else if (c.name == "dump") {
        std::fputs(dump_table(in, c.dump_regs[0], c.dump_regs[1]).c_str(), stdout);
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
    return kExitOk;
}

int main_(int argc, char** argv) {
    // Split the words at lone commas into one command line each.
    std::vector<std::vector<std::string>> lines(1);
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == ",")
            lines.emplace_back();
        else
            lines.back().push_back(argv[i]);
    }

    BusOptions bus;
    std::vector<Command> commands;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        CLI::App app{"Detect, read and write the devices on the board's I2C0 bus.", "orvkit-i2c"};
        Command c;
        define(app, n == 0 ? &bus : nullptr, c);
        try {
            // CLI11 takes a vector of words last to first.
            std::vector<std::string> words(lines[n].rbegin(), lines[n].rend());
            app.parse(words);
            check(c, bus);
        } catch (const CLI::ParseError& e) {
            int code = app.exit(e);
            return code == 0 ? kExitOk : kExitUsage;
        }
        commands.push_back(std::move(c));
    }

    if (!open_bus(bus)) {
        std::fprintf(stderr, "orvkit-i2c: cannot open I2C0: %s\n", orvkit_GetErrMsg());
        return kExitOpenFailed;
    }
    int status = kExitOk;
    for (Command& c : commands) {
        status = run(c, bus);
        if (status != kExitOk) break;
    }
    close_bus();
    return status;
}

}  // namespace
}  // namespace orvkit_i2c

int main(int argc, char** argv) {
    return orvkit_i2c::main_(argc, argv);
}
