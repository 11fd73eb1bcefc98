// SPDX-License-Identifier: MIT
// What the runner keeps of each process and thread of the program, of each
// of its address spaces and of a run, and the helpers its parts share.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/user.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runner.hpp"

namespace orvrun {

// The code segments Linux gives 64-bit and 32-bit user code.
constexpr unsigned long long kCs64 = 0x33;

// Where a register lies in the user area (PTRACE_PEEKUSER, PTRACE_POKEUSER).
constexpr std::size_t reg(std::size_t field) {
    return offsetof(struct user, regs) + field;
}
constexpr std::size_t kRax = reg(offsetof(user_regs_struct, rax));

// The faults we may carry out an instruction for.
inline bool fault_signal(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP;
}

// Hands each line of the program's /proc/PID/maps to `on_line`, counting
// the open, each line and the close in `calls`. False when it cannot be
// opened.
template <typename OnLine>
bool each_mapping(pid_t pid, std::uint64_t& calls, OnLine on_line) {
    std::string maps = "/proc/" + std::to_string(pid) + "/maps";
    ++calls;
    std::FILE* f = std::fopen(maps.c_str(), "re");
    if (!f) return false;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        ++calls;
        on_line(line);
    }
    std::fclose(f);
    ++calls;
    return true;
}

// One address space of the program (shared by the threads and vfork
// children that share it): the instructions decoded in it, and where its
// code cannot change without a system call.
struct Runner::Space {
    struct Decoded {
        Insn insn;
        std::uint8_t code[15];
        std::uint8_t n;
    };
    std::unordered_map<std::uint64_t, Decoded> decoded;
    std::uint64_t epoch = ~0ull;  // Runner::epoch_ when `decoded` was filled
    // Ranges of code mapped private and without write permission, anonymous
    // or from the program's own file (which Linux keeps from being written
    // while it runs).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> fixed_code;
    std::uint64_t map_epoch = ~0ull;  // Runner::map_epoch_ when read
};

struct Runner::Tracee {
    pid_t pid = 0;
    bool exec_seen = false;
    // Between the entry and exit stops of a system call we did not answer
    // (counted in calls_under_way_).
    bool call_under_way = false;
    // A stop signal orvkit-run passed on is being delivered: if it stops the
    // program, orvkit-run stops too (the job stops, as the shell expects).
    bool mirror_stop = false;
    // The flags of the fork, vfork or clone under way, for its child.
    std::uint64_t clone_flags = 0;
    // Port rights granted with ioperm, and whether iopl(3) opened all ports.
    std::bitset<65536> ports;
    bool all_ports = false;
    // The program's own PR_SET_TSC choice: rdtsc faults for it, as it asked.
    bool tsc_sigsegv = false;
    // The vDSO and vvar are being unmapped: 1 at the munmap's entry stop
    // to come, 2 at its exit stop. What is put back afterwards, and a signal
    // held back meanwhile.
    int unmapping = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unmap_ranges;
    user_regs_struct saved_regs{};
    long saved_word = 0;
    int held_signal = 0;
    // A fault signal with a kernel's si_code the program is sending itself,
    // counted in forged_ once the call succeeds.
    std::pair<int, int> forging{0, 0};
    std::shared_ptr<Space> space = std::make_shared<Space>();

    bool granted(unsigned port, unsigned width) const {
        // The bitmap ends at port 0xFFFF even after iopl(3): an access that
        // runs past it faults, as on Linux.
        if (port + width > 65536) return false;
        if (all_ports) return true;
        for (unsigned p = port; p < port + width; ++p)
            if (!ports[p]) return false;
        return true;
    }
};

// What one run follows: the program's processes and threads, and how the
// first of them ended.
struct Runner::Session {
    pid_t main = 0;
    std::map<pid_t, Tracee> tracees;
    // Children whose first stop came before their parent's event says whose
    // they are: held stopped until then.
    std::set<pid_t> early;
    int main_status = 0;
    bool main_ended = false;
};

}  // namespace orvrun
