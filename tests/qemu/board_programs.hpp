// SPDX-License-Identifier: MIT
// The board builds' programs as the host-side tests see them: where they are,
// how to run a command and keep its output apart, and what QEMU needs.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace boardtest {

// One board build: "x86_64" or "i586", and the folder of its programs; the
// folder is empty when the build could not be made on this machine.
struct Build {
    std::string arch;
    std::string bin;
};
const std::vector<Build>& builds();
const Build& build(const std::string& arch);
// Why the build is missing, for a skip; empty when it is there.
std::string build_missing(const Build& b);

struct Result {
    int status = -1;  // exit status, 128 + N for a signal N
    std::string out, err;
};

std::string quote(const std::string& word);
// Runs a shell command line, stdout and stderr kept apart.
Result run(const std::string& command);

// Why the QEMU tests cannot run here (no qemu-run.sh, QEMU, kernel or static
// busybox), for a skip; empty when they can.
std::string qemu_missing();

// Runs one program in a fresh emulated PC; its own stdout, stderr and status.
Result run_in_guest(const std::string& program);

// Runs several programs, one after another, in one emulated PC.
std::map<std::string, Result> run_each_in_guest(const std::vector<std::string>& programs);

std::vector<std::string> lines(const std::string& text);

}  // namespace boardtest
