// SPDX-License-Identifier: MIT
// orvkit-i2c: detect, read and write the devices on the board's I2C0 bus,
// in the manner of the Linux i2c-tools, through the orvkit library. It runs
// where those do not (the board's DOS) and speaks the bus as the NXT
// ultrasonic sensor needs it: software mode 32, whose repeated start is a
// stop, a clock pulse and a start.
//
// This file is the command line alone (it is the one that includes CLI11,
// which is slow to compile); the commands are checked in check.cpp and run
// in commands.cpp.
#include <CLI/CLI.hpp>

#include <csignal>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"

#if defined(__unix__)
#include <unistd.h>
#endif

#ifndef ORVKIT_VERSION
#define ORVKIT_VERSION "unknown"
#endif

namespace orvkit_i2c {
namespace {

const char kFooter[] =
    R"(Numbers (addresses, registers, values, lengths, option values) are written as
in C: 0x50, 80, 0120; a sign, a blank or anything after the number is refused.
The reserved addresses 0x00-0x07 and 0x78-0x7f (the ultrasonic sensor sits at
0x01) need -a, as in i2c-tools:
  orvkit-i2c get -a 0x01 0x42
The general call 0x00 is never a chip address of get, set or dump. Several
commands run in one session when separated by a lone comma:
  orvkit-i2c set 0x50 0x10 0xab , get 0x50 0x10

Repeated starts: in software mode 32 (the default) each one is a stop, one
clock pulse and a new start, which the ultrasonic sensor needs. A plain
repeated start comes with --swmode 1 or with --hw.

Exit status: 0 done; 1 a bus operation failed (the library's message is
printed), set -r read back other bytes, recover left the bus held, or
standard output could not be written; 2 fatal error of the library or of the
virtual board's ORVKIT_SIM; 3 the driver could not be opened; 64 usage;
128 + N stopped by signal N (SIGINT, SIGTERM, SIGHUP, SIGQUIT), the bus released first; output
to a closed pipe ends quietly by SIGPIPE, as with i2c-tools. Every failure is
non-zero, as with i2c-tools (which use 1 for most and 2 for a failed i2cget).

On the virtual board, ORVKIT_SIM also takes chip=ADDR[:HEXBYTES], repeatable:
a register chip at ADDR with the bytes from register 0 on, for example
  ORVKIT_SIM="chip=0x50:deadbeef" orvkit-i2c dump 0x50)";

// Each command's --help is short: its words, its options, and this.
const char kCommandFooter[] =
    R"(Numbers as in C (0x50, 80, 0120); 0x00-0x07 and 0x78-0x7f need -a.
Exit status, commands in one session, chip= and the rest: orvkit-i2c --help)";

const char* const kCommands[] = {"detect", "get", "set", "dump", "transfer", "recover"};

// CLI11's help in the tool's own words: COMMAND where it would say
// SUBCOMMAND, and each command's usage line with the words it takes
// (ADDR [REG [MODE [LEN]]]) instead of a list of positionals.
class Help : public CLI::Formatter {
  public:
    std::map<std::string, std::string> words;  // a command's name: its words

    std::string make_usage(const CLI::App* app, std::string) const override {
        if (!app->get_parent()) return "Usage: orvkit-i2c [OPTIONS] COMMAND [, COMMAND ...]\n";
        auto it = words.find(app->get_name());
        return "Usage: orvkit-i2c " + app->get_name() + " [OPTIONS]" +
               (it == words.end() ? "" : " " + it->second) + "\n";
    }
    std::string make_positionals(const CLI::App*) const override { return ""; }
};

// The options of the first command line that take a value.
bool takes_value(const std::string& w) {
    return w == "--freq" || w == "--delay" || w == "--swmode" || w == "--board";
}

// The first word that is not an option is the command; CLI11 would call an
// unknown one an unexpected argument.
std::string unknown_command(const std::vector<std::string>& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const std::string& w = line[i];
        if (w.size() > 1 && w[0] == '-') {
            if (takes_value(w)) ++i;
            continue;
        }
        for (const char* name : kCommands)
            if (w == name) return "";
        return w;
    }
    return "";
}

// The options before the first command: the bus's, and the version.
void define_bus_options(CLI::App& app, BusOptions& bus, BusWords& bw) {
    app.set_version_flag("-V,--version",
                         std::string("orvkit-i2c ") + ORVKIT_VERSION + " (" + backend_name() + ")",
                         "Print the version and the backend it was built with, and exit");
    auto* hw = app.add_flag("--hw", bus.hw,
                            "Open I2C0 on its hardware controller instead of the software bus");
    app.add_option("--freq", bw.freq, "Hardware mode: bus clock, 1-3300000 Hz (default 100000)")
        ->type_name("HZ")
        ->needs(hw);
    app.add_option("--delay", bw.delay,
                   "Software mode: microseconds per half bit, 0-100000 (default 100)")
        ->type_name("US")
        ->excludes(hw);
    app.add_option("--swmode", bw.swmode,
                   "Software mode number (default 32). Mode 32 makes each repeated start a "
                   "stop, a clock pulse and a new start, as the ultrasonic sensor needs; any "
                   "other number (--swmode 1), or --hw, makes plain repeated starts")
        ->type_name("N")
        ->excludes(hw);
    app.add_option("--board", bw.board, "Board version (default 100)")->type_name("VER");
}

// One command of the tool, its words (when it takes any) shown in its help
// as `words`.
CLI::App* add_command(CLI::App& app, Help& help, Command& c, const char* name, const char* what,
                      const char* words) {
    CLI::App* s = app.add_subcommand(name, what);
    s->group("Commands");
    s->set_help_flag("-h,--help", "Print this help and exit");
    s->footer(kCommandFooter);
    if (words) {
        s->add_option("WORDS", c.words)->expected(-1);
        help.words[name] = words;
    }
    s->add_flag("-y", "Accepted for scripts written for i2c-tools");
    s->callback([&c, s] { c.name = s->get_name(); });
    return s;
}

// The commands and their own options, read into `c`.
void define_commands(CLI::App& app, Help& help, Command& c) {
    auto sub = [&](const char* name, const char* what, const char* words) {
        return add_command(app, help, c, name, what, words);
    };
    auto* detect = sub("detect",
                       "Table of the addresses that answer (0x08-0x77; 0x00-0x7f with -a), printed "
                       "row by row",
                       "[FIRST LAST]");
    detect->add_flag("-a", c.all, "Also probe the reserved addresses 0x00-0x07 and 0x78-0x7f");
    detect->add_flag("-r", c.read_probe, "Probe with a read (the default)");
    detect->add_flag("-q", c.quick_probe,
                     "Probe with a quick write (the address with the write bit, then a stop)");
    detect->add_flag("-F", c.functionality,
                     "List what the bus supports, as i2cdetect -F does, and probe nothing");

    auto* get = sub("get",
                    "Read from a chip: ADDR [REG [MODE [LEN]]]; MODE b byte (default), w 16-bit "
                    "word low byte first, c write REG then read in a new transaction, i LEN "
                    "bytes (1-32, default 32)",
                    "ADDR [REG [MODE [LEN]]]");
    get->add_flag("-a", c.all, "Allow the reserved addresses 0x01-0x07 and 0x78-0x7f");
    get->add_flag("-f", "Accepted for scripts written for i2c-tools");

    auto* set = sub("set",
                    "Write to a chip: ADDR REG [VALUE...] [MODE]; no MODE writes the values to "
                    "REG, REG+1, ... in one transfer (no value: only set the register); b one "
                    "byte, w one 16-bit word low byte first, i a block, c no value",
                    "ADDR REG [VALUE...] [MODE]");
    set->add_flag("-a", c.all, "Allow the reserved addresses 0x01-0x07 and 0x78-0x7f");
    set->add_flag("-r", c.readback, "Read the values back and compare");
    set->add_option("-m", c.mask, "Change only the bits set in MASK (read, merge, write)")
        ->type_name("MASK");
    set->add_flag("-f", "Accepted for scripts written for i2c-tools");

    auto* dump = sub("dump",
                     "Table of a chip's registers, row by row: ADDR [MODE]; i (default) one "
                     "auto-incrementing read per row, b byte by byte (chips without "
                     "auto-increment), c register set once then one read per byte, w a word at "
                     "each register",
                     "ADDR [MODE]");
    dump->add_flag("-a", c.all, "Allow the reserved addresses 0x01-0x07 and 0x78-0x7f");
    dump->add_option("-r", c.dump_range, "Registers to read (default 0x00-0xff)")
        ->type_name("FIRST-LAST");
    dump->add_flag("-f", "Accepted for scripts written for i2c-tools");

    auto* transfer = sub("transfer",
                         "Messages joined by repeated starts: {r|w}LENGTH[@ADDR], each write "
                         "followed by its bytes (a last byte ending in = + - or p fills the rest: "
                         "same, up, down, pseudo-random); one line per read message",
                         "MSG...");
    transfer->add_flag("-a", c.all, "Allow the reserved addresses 0x00-0x07 and 0x78-0x7f");
    transfer->add_flag("-v", c.verbose, "Print every message, writes included");
    transfer->add_flag("-f", "Accepted for scripts written for i2c-tools");

    sub("recover",
        "Free a bus a device holds (SDA low): up to nine clock pulses on the GPIO pins until SDA "
        "is released, then a stop; says whether the bus is free (software mode only)",
        nullptr);
}

void define(CLI::App& app, BusOptions* bus, BusWords& bw, Command& c) {
    app.require_subcommand(1, 1);
    app.fallthrough();
    app.footer(kFooter);
    auto help = std::make_shared<Help>();
    app.formatter(help);
    app.set_help_flag("-h,--help", "Print this help and exit (a command's own: COMMAND --help)");
    app.add_flag("-y", "Accepted for scripts written for i2c-tools; nothing is ever asked");
    if (bus) define_bus_options(app, *bus, bw);
    define_commands(app, *help, c);
}

// CLI11's sentences for a wrong command line, in the tool's words.
std::string in_own_words(const CLI::ParseError& e) {
    std::string m = e.what();
    for (const char* p : {"The following argument was not expected: ",
                          "The following arguments were not expected: "}) {
        std::string prefix = p;
        if (m.rfind(prefix, 0) != 0) continue;
        std::string w = m.substr(prefix.size());
        if (w.size() > 1 && w[0] == '-' && w.find(' ') == std::string::npos)
            return "unknown option '" + w + "'";
        return "unexpected words: " + w;
    }
    // "--freq: 1 required HZ missing"
    std::size_t at = m.find(": 1 required ");
    const std::string tail = " missing";
    if (at != std::string::npos && m.size() > tail.size() &&
        m.compare(m.size() - tail.size(), tail.size(), tail) == 0) {
        std::size_t type = at + std::string(": 1 required ").size();
        return m.substr(0, at) + " needs a value (" +
               m.substr(type, m.size() - tail.size() - type) + ")";
    }
    return m;
}

// How long the byte under way may take to end once a signal came. A byte
// takes milliseconds, a time-out of the controller half a second; a wait
// that goes on far longer (a bus clock slowed down to nothing) would keep
// the signal from ever taking effect.
constexpr unsigned kGraceSeconds = 1;

// The signal could not wait for the bus: said in one line, then the end
// without the driver's close (nothing here may call the library).
void stop_at_once() {
    static const char line[] =
        "orvkit-i2c: stopped before the byte under way ended; the bus may be held and the driver "
        "is not closed\n";
#if defined(__unix__)
    ssize_t ignored = write(2, line, sizeof line - 1);
    (void)ignored;
    _exit(128 + g_signal);
#else
    std::_Exit(128 + g_signal);
#endif
}

// Turns the end of a signal into the tool's orderly end: the bus
// operations see the flag and give up, the bus is released, the driver
// closed. A second signal, or the first one left waiting longer than
// kGraceSeconds, ends the tool at once.
void on_signal(int sig) {
    if (g_signal != 0) stop_at_once();
    g_signal = sig;
#if defined(__unix__)
    alarm(kGraceSeconds);
#endif
}

#if defined(__unix__)
void on_alarm(int) {
    if (g_signal != 0) stop_at_once();
}
#endif

void catch_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
#if defined(__unix__)
    // A closed terminal or ssh session, and Ctrl-\, end it as cleanly.
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, nullptr);
#endif
    // A reader that goes away is a failed write (status 1), not a death
    // with the pins on GPIO.
    std::signal(SIGPIPE, SIG_IGN);
}

// No word of a command line is this long (a number, a message, an option);
// one that is gets refused with its first characters, so that a huge one
// gives a message of bounded size.
constexpr std::size_t kLongestWord = 256;
constexpr std::size_t kWordShown = 40;

// The command line's words in lines, one a command (',' between them);
// false (with the line said) when a word is too long to be one.
bool split_commands(int argc, char** argv, std::vector<std::vector<std::string>>& lines) {
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.size() > kLongestWord) {
            std::fprintf(stderr,
                         "orvkit-i2c: '%s...' (%zu characters) is too long to be a word of a "
                         "command line\norvkit-i2c: see orvkit-i2c --help\n",
                         word.substr(0, kWordShown).c_str(), word.size());
            return false;
        }
    }
    lines.assign(1, {});
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == ",")
            lines.emplace_back();
        else
            lines.back().push_back(argv[i]);
    }
    return true;
}

// Reads one command's line (the first one with the bus's options) into `c`
// and checks it: none when it is sound, else the status to end with (help
// and the version printed, or the wrong command line said).
std::optional<int> parse_command(const std::vector<std::string>& line, bool first, BusOptions& bus,
                                 BusWords& bw, Command& c) {
    CLI::App app{std::string("Detect, read and write the devices on the board's I2C0 bus (") +
                     backend_name() + " build).",
                 "orvkit-i2c"};
    define(app, first ? &bus : nullptr, bw, c);
    try {
        std::string unknown = unknown_command(line);
        if (!unknown.empty()) throw UsageError{"unknown command '" + unknown + "'"};
        // CLI11 takes a vector of words last to first.
        std::vector<std::string> words(line.rbegin(), line.rend());
        app.parse(words);
        if (first) check_bus(bw, bus);
        check(c, bus);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return kExitOk;
    } catch (const CLI::CallForVersion&) {
        std::printf("orvkit-i2c %s (%s)\n", ORVKIT_VERSION, backend_name());
        return kExitOk;
    } catch (const CLI::RequiredError& e) {
        // CLI11 says "A subcommand is required" when no command is given.
        std::fprintf(stderr, "orvkit-i2c: %s\norvkit-i2c: see orvkit-i2c --help\n",
                     app.get_subcommands().empty()
                         ? "a command is required: detect, get, set, dump, transfer or recover"
                         : e.what());
        return kExitUsage;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "orvkit-i2c: %s\norvkit-i2c: see orvkit-i2c --help\n",
                     in_own_words(e).c_str());
        return kExitUsage;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "orvkit-i2c: %s\norvkit-i2c: see orvkit-i2c --help\n", e.what.c_str());
        return kExitUsage;
    }
    return std::nullopt;
}

const char* signal_name() {
#if defined(__unix__)
    if (g_signal == SIGHUP) return "SIGHUP";
    if (g_signal == SIGQUIT) return "SIGQUIT";
#endif
    return g_signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// Opens the bus, runs the checked commands one after the other until one
// fails or a signal comes, and closes it: the tool's status.
int run_commands(std::vector<Command>& commands, const BusOptions& bus) {
    if (interrupted()) {
        std::fprintf(stderr, "orvkit-i2c: stopped by %s before the bus was opened\n",
                     signal_name());
        return 128 + g_signal;
    }
    if (!open_bus(bus)) {
        std::fprintf(stderr, "orvkit-i2c: cannot open I2C0: %s\n", orvkit_GetErrMsg());
        return kExitOpenFailed;
    }
    int status = kExitOk;
    for (Command& c : commands) {
        if (interrupted()) break;
        status = run(c, bus);
        if (status != kExitOk) break;
    }
    close_bus();
#if defined(__unix__)
    // The bus is closed: nothing is left that the signal waited for.
    alarm(0);
#endif
    if (g_output_closed && !interrupted()) {
        // The reader of standard output has gone: end as a program that
        // never caught SIGPIPE ends there (status 141 in a shell), quietly.
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    if (interrupted()) {
        // The bus operations release the bus after every transaction they
        // end; a line still low then is someone else's doing.
        std::fprintf(stderr, "orvkit-i2c: stopped by %s; %s, driver closed\n", signal_name(),
                     g_bus_held ? "the bus is still held (a line stays low)" : "bus released");
        return 128 + g_signal;
    }
    return status;
}

int main_(int argc, char** argv) {
    catch_signals();
    std::vector<std::vector<std::string>> lines;
    if (!split_commands(argc, argv, lines)) return kExitUsage;
    BusOptions bus;
    BusWords bw;
    std::vector<Command> commands;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        Command c;
        if (std::optional<int> end = parse_command(lines[n], n == 0, bus, bw, c)) return *end;
        commands.push_back(std::move(c));
    }
    return run_commands(commands, bus);
}

}  // namespace
}  // namespace orvkit_i2c

int main(int argc, char** argv) {
    return orvkit_i2c::main_(argc, argv);
}
