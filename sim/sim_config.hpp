// SPDX-License-Identifier: MIT
// Configuration of the default board from the ORVKIT_SIM environment
// variable: words key=value separated by blanks, for example
//   ORVKIT_SIM="distance=37,40,x,45 trace=bus.vcd"
//
//   distance=V[,V...]  measurement bytes (0-255) the sensor returns to
//                      successive reads, the last one repeating; x is a read
//                      the sensor does not answer. Default: the sensor
//                      model's object that slowly drifts to and fro.
//   sensor=present|absent  whether a sensor sits at address 1 on I2C0.
//   cpu=N              processor identity of the board profile: 0, 10, 21,
//                      22, 23, 24, 30 or 33 (default 21).
//   trace=PATH[,RES]   VCD trace of the I2C lines, written as the board runs,
//                      timestamped in units of RES: 1ns (the default), 10ns,
//                      100ns, 1us, 10us, 100us or 1ms. A coarser unit makes a
//                      long trace smaller and faster to decode; changes within
//                      one unit collapse. (So PATH itself has no comma.)
//   report=PATH        the board's state at program end (pins, lines,
//                      sensor reads), written when the program exits.
//
// trace, report and log must be three different files (after following
// parent folders and symbolic links, whether the files exist yet or not), none
// of them a file the program must keep (SimConfig::kept_files), a folder or
// on the kernel's /proc or /sys. A configuration that is refused creates,
// empties or writes no file. A trace, report or log that cannot be written in
// full at the end is reported on standard error and the program's exit status
// becomes 2.
//   chip=ADDR[:HEX]    a register chip on I2C0 (chip_option.hpp); may be
//                      given once per address.
//   costs=NAME:NS[,NAME:NS...]  virtual time of an access (Costs): port, tsc,
//                      tick, irq; those not named keep the board's own. tsc
//                      and tick cost at least 1 ns: a busy-wait reads nothing
//                      but a counter, and at 0 virtual time would stand still.
//   log=PATH           the port accesses as text (access_text.hpp), written
//                      when the program exits.
//
// Anything else is an error: a run whose configuration is silently not the
// one asked for is worse than no run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "chip_option.hpp"

namespace orvsim {

class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct SimConfig {
    // One entry per read; std::nullopt is a read the sensor does not answer.
    // Empty: the sensor model's drifting object.
    std::vector<std::optional<std::uint8_t>> distances;
    bool sensor = true;
    int cpu = 21;
    std::string trace;
    Nanos trace_resolution = 1;
    std::string report;
    std::vector<ChipOption> chips;
    // Costs named by costs=; the others stay as the board has them.
    std::optional<Nanos> port_cost, tsc_cost, tick_cost, irq_cost;
    std::string log;
    // Files none of the three may name, with what each is ("the program
    // itself"): not part of ORVKIT_SIM, the caller adds them.
    std::vector<std::pair<std::string, std::string>> kept_files;
};

// A value as error messages quote it: in single quotes, and when it is long
// only its first characters and its length, so that a huge bad value gives
// a line of bounded size.
std::string quote_value(std::string_view value);

// Throws ConfigError with a message naming the offending word.
SimConfig parse_sim_config(std::string_view text);

// A board as configured: profile, sensor, chips, costs, trace and (with log=)
// the access log switched on. Throws ConfigError when a chip's address is
// taken, a file (report, log, trace) cannot be written or cannot hold its
// contents (a folder, /proc, /sys), two of them name one file, or one names
// a kept file; every check comes before the trace is opened, so nothing on
// disk is touched then.
std::unique_ptr<Board> make_board(const SimConfig& config);

// make_board's checks of the board's files alone (throws as it does), for a
// caller that opens them itself later, once its program has started.
void check_board_files(const SimConfig& config);

// The regular files on standard input, output and error, as kept files: a
// board file written over one of them would lose what the program reads, or
// what it wrote so far.
void keep_standard_files(SimConfig& config);

// The line a board file gets when it did not reach its file in full:
// "orvkit-sim: WHAT: cannot write 'PATH' in full" on standard error.
void say_unwritten(const char* what, const std::string& path);

// Ends the board's trace, if it has one; false (and the line above) when the
// file is not complete.
bool finish_trace(Board& board);

// Writes the file at `path` (created or emptied) through `write`, which
// returns false when a write failed; false (and the line above, naming
// `what`) when the file did not get everything.
bool write_file_through(const char* what, const std::string& path,
                        const std::function<bool(std::FILE*)>& write);

// Writes `text` to the file at `path` in full (created or emptied); false
// (and the line above, naming `what`) when it could not.
bool write_whole_file(const char* what, const std::string& path, const std::string& text);

// The board's state as key=value lines: south-bridge 0xCC, GPIO port 3,
// whether the I2C pins are back as the board powered up, the line levels and
// how many measurement reads reached the sensor (answered or not).
std::string board_report(Board& board);

}  // namespace orvsim
