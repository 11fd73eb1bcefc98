// SPDX-License-Identifier: MIT
// orvkit-i2c's commands, apart from the command-line parser: what one
// command asks for (as the parser found its words), the checks that turn
// the words into bus messages, and the run on the bus.
#pragma once

#include <string>
#include <vector>

#include "bus.hpp"
#include "syntax.hpp"

namespace orvkit_i2c {

// Exit statuses. 2 is left to the library and the virtual board, which end
// the program with it on their own fatal errors (memory, ORVKIT_SIM). 64 is
// the usage status of every orvkit tool.
enum Exit {
    kExitOk = 0,
    kExitFailed = 1,      // a bus operation failed, set -r read back other bytes, output lost
    kExitOpenFailed = 3,  // the driver could not be opened
    kExitUsage = 64,      // the command line is wrong
};

// A wrong command line: the reason, printed after "orvkit-i2c: ".
struct UsageError {
    std::string what;
};

// The words of one command, as the command-line parser leaves them: every
// number still a word, read by check() with the one number parser.
struct Command {
    std::string name;
    bool all = false;                              // -a
    bool readback = false;                         // set -r
    bool verbose = false;                          // transfer -v
    bool read_probe = false, quick_probe = false;  // detect -r, -q
    bool functionality = false;                    // detect -F
    std::string mask;                              // set -m
    std::string dump_range;                        // dump -r
    std::vector<std::string> words;                // the positional words

    // Filled by check().
    unsigned addr = 0;
    std::vector<unsigned> range;  // detect, dump: first and last
    unsigned reg = 0;
    bool has_reg = false;
    char mode = 'b';
    unsigned length = 0;           // get i LEN
    std::vector<unsigned> values;  // set
    unsigned mask_value = 0;
    bool has_mask = false;
    std::vector<Message> msgs;  // get, set, transfer
};

struct BusWords {
    std::string freq, delay, swmode, board;
};

// Reads the option values into `bus`; throws UsageError.
void check_bus(const BusWords& words, BusOptions& bus);
// Reads a command's words into its parameters and messages; throws UsageError.
void check(Command& c, const BusOptions& bus);
// Runs a checked command on the open bus; an exit status.
int run(Command& c, const BusOptions& bus);

// Set when standard output turned out to be a pipe with no reader left
// (`orvkit-i2c dump 0x50 | head -2`): the command stopped quietly, and once
// the bus is released and the driver closed the tool ends by SIGPIPE, as
// i2c-tools do there.
extern bool g_output_closed;

// The name of the backend this tool was built with, for -V and --help.
const char* backend_name();

}  // namespace orvkit_i2c
