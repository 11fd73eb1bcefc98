// SPDX-License-Identifier: MIT
#include "options.h"

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] =
    "Usage: ulsonic [-h | --help | -V | --version]\n"
    "Reads the NXT ultrasonic sensor (I2C0, address 1, register 0x42) at each ENTER\n"
    "and prints the distance in centimetres; q or Q ends the program.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "On the virtual board, ORVKIT_SIM describes the board (see orvkit-sim(7)).\n";

bool is(const char* arg, const char* short_name, const char* long_name) {
    return std::strcmp(arg, short_name) == 0 || std::strcmp(arg, long_name) == 0;
}

}  // namespace

int ulsonic_options(int argc, char** argv) {
    if (argc < 2) return -1;
    const char* arg = argv[1];
    if (argc == 2 && is(arg, "-h", "--help")) {
        std::fputs(kUsage, stdout);
    } else if (argc == 2 && is(arg, "-V", "--version")) {
        std::printf("ulsonic (orvkit) %s\n", ULSONIC_VERSION);
    } else {
        // Words after a known option are as unknown as any other: the
        // console takes its input from standard input only.
        const char* bad = (is(arg, "-h", "--help") || is(arg, "-V", "--version")) ? argv[2] : arg;
        std::fprintf(stderr, "ulsonic: unknown argument '%s'\nTry 'ulsonic --help'.\n", bad);
        return 2;
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
