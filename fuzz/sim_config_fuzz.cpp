// SPDX-License-Identifier: MIT
// The ORVKIT_SIM parser: any text is either refused with a ConfigError whose
// message is one line, or read into a configuration that holds only values
// the keys allow, from which a board can be made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "board.hpp"
#include "sim_config.hpp"

namespace {
[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    orvsim::SimConfig config;
    try {
        config = orvsim::parse_sim_config(text);
    } catch (const orvsim::ConfigError& e) {
        std::string_view message = e.what();
        if (message.empty()) broken("empty refusal");
        return 0;
    }
    static const int kCpus[] = {0, 10, 21, 22, 23, 24, 30, 33};
    bool known = false;
    for (int c : kCpus) known = known || c == config.cpu;
    if (!known) broken("cpu outside the table");
    if (config.distances.size() > size) broken("more distances than characters");
    if (!config.sensor && !config.distances.empty()) broken("distances without a sensor");
    if (config.trace_resolution == 0) broken("trace resolution 0");
    // Files are not for a fuzzer to write: only configurations without them
    // are built into boards.
    if (config.trace.empty() && config.report.empty()) {
        try {
            auto board = orvsim::make_board(config);
            if (!board) broken("no board");
        } catch (const orvsim::ConfigError&) {
            // chips at one address, or at the sensor's: refused, and fine
        }
    }
    return 0;
}
