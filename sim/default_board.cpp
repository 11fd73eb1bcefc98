// SPDX-License-Identifier: MIT
// The board a program gets when no test installed one, configured from the
// ORVKIT_SIM environment variable (see sim_config.hpp).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "access_text.hpp"
#include "board.hpp"
#include "sim_config.hpp"
#include "vcd.hpp"

namespace orvsim {

namespace {

std::string& report_path() {
    static std::string path;
    return path;
}

std::string& log_path() {
    static std::string path;
    return path;
}

// Runs at exit, after main has returned (or exit was called) and before the
// board itself is destroyed, so it sees the state the program left behind.
// A trace, report or log that did not reach its file in full (a full disk) must
// not look like a good run: the program's status becomes 2.
void finish_files() {
    if (!installed()) return;
    bool ok = finish_trace(current());
    if (!report_path().empty() &&
        !write_whole_file("report", report_path(), board_report(current())))
        ok = false;
    if (!log_path().empty() && !write_file_through("log", log_path(), [](std::FILE* f) {
            return std::fputs(kAccessLogHeader, f) >= 0 &&
                   write_access_lines(f, current().access_log());
        }))
        ok = false;
    if (!ok) {
        // exit() must not be called again from here; everything the program
        // wrote is flushed before the quick end.
        std::fflush(nullptr);
        std::_Exit(2);
    }
}

}  // namespace

std::unique_ptr<Board> make_default_board() {
    const char* env = std::getenv("ORVKIT_SIM");
    try {
        SimConfig config = parse_sim_config(env ? env : "");
        // The program's own executable (a running one cannot be written, but
        // say so plainly) and the files it reads and writes.
        config.kept_files.emplace_back("/proc/self/exe", "the program itself");
        keep_standard_files(config);
        auto board = make_board(config);
        // A program runs for as long as its user likes: no line history that
        // only grows (a trace asked for here is already running).
        board->keep_line_history(false);
        if (!config.report.empty() || !config.trace.empty() || !config.log.empty()) {
            report_path() = config.report;
            log_path() = config.log;
            // The board's slot was created before this call, so this handler
            // runs before the board is destroyed.
            std::atexit(finish_files);
        }
        return board;
    } catch (const std::exception& e) {
        // Before any output of the program: nothing has touched the board yet.
        std::fprintf(stderr, "orvkit-sim: ORVKIT_SIM: %s\n", e.what());
        std::exit(2);
    }
}

}  // namespace orvsim
