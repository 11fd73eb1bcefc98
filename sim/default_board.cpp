// The board a program gets when no test installed one, configured from the
// ORVKIT_SIM environment variable (see sim_config.hpp).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "board.hpp"
#include "sim_config.hpp"

namespace orvsim {

namespace {

std::string& report_path() {
    static std::string path;
    return path;
}

// Runs at exit, after main has returned (or exit was called) and before the
// board itself is destroyed, so it sees the state the program left behind.
void write_report() {
    if (!installed()) return;
    if (std::FILE* f = std::fopen(report_path().c_str(), "w")) {
        std::fputs(board_report(current()).c_str(), f);
        std::fclose(f);
    } else {
        std::fprintf(stderr, "orvkit-sim: cannot write the report to %s\n", report_path().c_str());
    }
}

}  // namespace

std::unique_ptr<Board> make_default_board() {
    const char* env = std::getenv("ORVKIT_SIM");
    try {
        SimConfig config = parse_sim_config(env ? env : "");
        auto board = make_board(config);
        // A program runs for as long as its user likes: no line history that
        // only grows (a trace asked for here is already running).
        board->keep_line_history(false);
        if (!config.report.empty()) {
            report_path() = config.report;
            // The board's slot was created before this call, so this handler
            // runs before the board is destroyed.
            std::atexit(write_report);
        }
        return board;
    } catch (const std::exception& e) {
        // Before any output of the program: nothing has touched the board yet.
        std::fprintf(stderr, "orvkit-sim: ORVKIT_SIM: %s\n", e.what());
        std::exit(2);
    }
}

}  // namespace orvsim
