// SPDX-License-Identifier: MIT
// The board builds' programs as the host-side tests see them: where they are,
// how to run a command and keep its output apart, and what QEMU needs.
#pragma once

#include <map>
#include <memory>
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

// The programs the QEMU tests look at (console, orvkit-pci beside the guest
// kernel's own PCI listing, the port-rights probes), all run in one emulated
// PC per build, since a boot costs seconds. By program name.
using GuestRuns = std::map<std::string, Result>;
// Boots b's guest once and keeps what each program printed in the build
// folder, for guest_runs (the suite does this once per build, as a CTest
// fixture). Throws when the guest could not be run.
GuestRuns boot_guest(const Build& b);
// What boot_guest kept for b; boots now when nothing is kept or the
// programs are newer than what is (a test run by hand, outside CTest).
GuestRuns guest_runs(const Build& b);

std::vector<std::string> lines(const std::string& text);

// A regular expression of std::regex (ECMAScript). Its templates are
// instantiated here alone, in board_programs.cpp: each file that uses
// std::regex itself takes about 2 CPU-s longer to compile, and every board
// test would.
class Pattern {
  public:
    explicit Pattern(const std::string& expression);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;
    // Whether the whole text matches; if so, groups holds the match (0) and
    // its sub-matches (1, 2, ...; empty where one did not take part).
    bool match(const std::string& text, std::vector<std::string>& groups) const;
    // Whether some part of text matches.
    bool search(const std::string& text) const;

  private:
    struct Compiled;
    std::unique_ptr<const Compiled> compiled_;
};

// The class of an instruction a Pentium (i586) lacks, as objdump writes it
// (mnemonic without prefixes, operands in AT&T syntax): "cmov", "fcmov",
// "fcomi", "long nop", "endbr", "MMX/SSE", "rdrand/rdseed", "xgetbv/xsave",
// "later" (Pentium Pro and later: sysenter, prefetch, fences, popcnt, ...);
// empty for an instruction the Pentium has.
std::string beyond_i586(const std::string& mnemonic, const std::string& operands);

}  // namespace boardtest
