// The board a program gets when no test installed one, configured from the
// ORVKIT_SIM environment variable (see sim_config.hpp).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "board.hpp"
#include "sim_config.hpp"
#include "vcd.hpp"

namespace orvsim {

namespace {

std::string& report_path() {
    static std::string path;
    return path;
}

// Runs at exit, after main has returned (or exit was called) and before the
// board itself is destroyed, so it sees the state the program left behind.
// A trace or report that did not reach its file in full (a full disk) must
// not look like a good run: the program's status becomes 2.
void finish_files() {
    if (!installed()) return;
    bool ok = true;
    if (VcdTrace* trace = current().trace()) {
        if (!trace->close()) {
            std::fprintf(stderr, "orvkit-sim: trace: cannot write '%s' in full\n",
                         trace->path().c_str());
            ok = false;
        }
    }
    if (!report_path().empty()) {
        std::string text = board_report(current());
        std::FILE* f = std::fopen(report_path().c_str(), "w");
        bool written = f && std::fputs(text.c_str(), f) >= 0;
        if (f && std::fclose(f) != 0) written = false;
        if (!written) {
            std::fprintf(stderr, "orvkit-sim: report: cannot write '%s' in full\n",
                         report_path().c_str());
            ok = false;
        }
    }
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
        auto board = make_board(config);
        if (!config.report.empty() || !config.trace.empty()) {
            report_path() = config.report;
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
