// SPDX-License-Identifier: MIT
// Boots one emulated PC for a board build and keeps what its programs printed,
// for the QEMU tests of that build (the suite's fixture: one boot a build
// instead of one a test). Usage: qemu_boot ARCH
// A build or a QEMU that is missing is not this program's failure: the tests
// that need them skip (or fail under CI) with the reason.
#include <cstdio>
#include <exception>

#include "board_programs.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qemu_boot x86_64|i586\n");
        return 2;
    }
    try {
        const boardtest::Build& b = boardtest::build(argv[1]);
        std::string why = boardtest::build_missing(b);
        if (why.empty()) why = boardtest::qemu_missing();
        if (!why.empty()) {
            std::printf("no boot: %s\n", why.c_str());
            return 0;
        }
        boardtest::GuestRuns runs = boardtest::boot_guest(b);
        for (const auto& [name, r] : runs) std::printf("%s: status %d\n", name.c_str(), r.status);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qemu_boot: %s\n", e.what());
        return 1;
    }
}
