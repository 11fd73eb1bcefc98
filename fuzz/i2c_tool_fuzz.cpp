// SPDX-License-Identifier: MIT
// orvkit-i2c's command line, run in-process against a fresh board each time:
// the input is split at NUL bytes and line ends into the words of argv. Any
// run must end with the driver closed, no I/O section held and the pins
// handed back as the board powered up, whatever it was asked. Only the
// tool's entry point is assumed, not its options.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <orvkit/i2c.h>
#include <orvkit/io.h>

#include "board.hpp"
#include "sim_config.hpp"

int orvkit_i2c_main(int argc, char** argv);  // the tool's entry point

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The tool's output is of no interest here, and at millions of runs it
// would drown the fuzzer's; a sanitizer report still ends the process and
// libFuzzer keeps the input.
struct Quiet {
    int out = dup(1), err = dup(2);
    Quiet() {
        int null = open("/dev/null", O_WRONLY);
        std::fflush(stdout);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~Quiet() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
    }
};

// A run may ask for waits as long as it likes (a bit delay of an hour is
// the user's choice); the board's virtual time bounds it instead: past the
// budget, an event of the board's own ends the run by unwinding it.
struct OverBudget {};
constexpr orvsim::Nanos kBudget = 3 * orvsim::kSecond;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words(1, "orvkit-i2c");
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < size && words.size() < 40; ++i) {
        char c = char(data[i]);
        if (c == '\0' || c == '\n') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else if (word.size() < 80) {
            word += c;
            in_word = true;
        }
    }
    if (in_word && words.size() < 40) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    orvsim::install(orvsim::make_board(
        orvsim::parse_sim_config("distance=37,x,200 chip=0x50:c0ffee chip=0x51")));
    orvsim::current().set_logging(false);
    orvsim::current().schedule_at(kBudget, [] { throw OverBudget{}; });
    int status;
    try {
        Quiet quiet;
        status = orvkit_i2c_main(int(words.size()), argv.data());
    } catch (const OverBudget&) {
        // Cut off mid-run: nothing to check but that the driver can close.
        i2c_Close();
        return 0;
    }
    if (status < 0 || status > 255) broken("exit status outside 0-255");
    if (i2c_InUse()) broken("driver left open");
    if (io_InUse()) broken("I/O section left taken");
    std::string report = orvsim::board_report(orvsim::current());
    if (report.find("pins=restored") == std::string::npos) broken("pins not handed back");
    return 0;
}
