// SPDX-License-Identifier: MIT
// What orvkit-run accepts to run: a static x86-64 or 32-bit x86 executable.
#pragma once

#include <string>

namespace orvrun {

struct CheckedProgram {
    std::string path;    // as found (PATH searched for a bare name)
    bool is_64 = false;  // x86-64, else 32-bit x86
    // Empty when the program can be run; else one line saying why not, and
    // the exit status for it (126 cannot be run, 127 not found).
    std::string problem;
    int status = 0;
};

CheckedProgram check_program(const std::string& name);

// A program's name as messages show it: whole up to 200 characters, else its
// first 100 and its length, so that a huge name gives a line of bounded size.
std::string shown_name(const std::string& name);

}  // namespace orvrun
