// SPDX-License-Identifier: MIT
// Decodes the I2C traffic of one module in a VCD trace with sigrok, through
// the project's scripts/i2c-decode.sh, into event lines such as "START",
// "ADDR W 0x01", "ACK", "DATA 0x42", "RESTART", "NACK", "STOP".
//
// Every test executable made with orvkit_test() knows the script's path
// (ORVKIT_I2C_DECODE); a test that decodes starts with
// ORVTEST_SKIP_WITHOUT_I2C_DECODE(); so that machines without sigrok-cli
// skip it with the reason (and fail it under CI, see missing_tool.hpp).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "missing_tool.hpp"

namespace orvtest {

inline std::string i2c_decode_script() {
#ifdef ORVKIT_I2C_DECODE
    return ORVKIT_I2C_DECODE;
#else
    return "";
#endif
}

// Why decoding cannot run here, or nothing when it can.
inline std::optional<std::string> i2c_decode_unavailable() {
    std::string script = i2c_decode_script();
    if (script.empty()) return "built without ORVKIT_I2C_DECODE (path of i2c-decode.sh)";
    if (access(script.c_str(), X_OK) != 0) return "i2c-decode.sh not found at " + script;
    if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0)
        return "sigrok-cli is not installed (apt-get install sigrok-cli)";
    return std::nullopt;
}

#define ORVTEST_SKIP_WITHOUT_I2C_DECODE()                                 \
    do {                                                                  \
        if (auto orvtest_why = ::orvtest::i2c_decode_unavailable())       \
            ORVTEST_MISSING_TOOL("I2C decoding unavailable: " + *orvtest_why); \
    } while (0)

// The events of module `module` (0 or 1) in the trace at `vcd`, whose wires
// are named i2c<module>_scl and i2c<module>_sda. A decoder failure is a test
// failure (with sigrok's messages) and gives an empty list.
inline std::vector<std::string> i2c_decode(const std::string& vcd, int module) {
    std::string m = std::to_string(module);
    std::string err = vcd + ".decode-err";
    std::string cmd = "'" + i2c_decode_script() + "' '" + vcd + "' i2c" + m + "_scl i2c" + m +
                      "_sda 2>'" + err + "'";
    std::vector<std::string> events;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << cmd;
        return events;
    }
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int status = pclose(p);
    std::ifstream errs(err);
    std::string messages((std::istreambuf_iterator<char>(errs)), std::istreambuf_iterator<char>());
    std::remove(err.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "i2c-decode.sh failed (status " << status << "):\n" << messages;
        return events;
    }
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) events.push_back(line);
    return events;
}

}  // namespace orvtest
