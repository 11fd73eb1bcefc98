// SPDX-License-Identifier: MIT
// At the program's exec: the vDSO hidden and unmapped, so that every clock
// read is a system call, and the exec of a thread other than the leader.
#include <elf.h>
#include <sys/ptrace.h>

#include <cerrno>
#include <cstring>

#include "runner.hpp"
#include "syscalls.hpp"
#include "tracee.hpp"

namespace orvrun {

// At the program's exec: its stack holds argc, argv, the environment and the
// auxiliary vector. The vDSO is hidden there (its entries become AT_IGNORE),
// so the C library finds no in-process clock_gettime and asks the kernel
// with a system call, which we see and answer. The vDSO and the vvar pages
// themselves are unmapped at the exec's exit stop (start_unmapping).
void Runner::on_exec(Tracee& t) {
    t.exec_seen = true;
    t.space = std::make_shared<Space>();
    ++map_epoch_;
    user_regs_struct r;
    if (trace(PTRACE_GETREGS, t.pid, nullptr, &r) != 0) return;
    const std::size_t ws = r.cs == kCs64 ? 8 : 4;
    auto word = [&](std::uint64_t addr, std::uint64_t& v) {
        v = 0;
        return peek(t.pid, addr, &v, ws) == ws;
    };
    std::uint64_t sp = r.rsp, argc = 0, v = 0;
    if (!word(sp, argc)) return;
    std::uint64_t p = sp + ws * (argc + 2);  // past argc, argv and its null
    for (int guard = 0; guard < (1 << 20); ++guard, p += ws) {
        if (!word(p, v)) return;
        if (v == 0) break;
    }
    p += ws;
    for (int guard = 0; guard < 4096; ++guard, p += 2 * ws) {
        if (!word(p, v) || v == AT_NULL) break;
        if (v == AT_SYSINFO_EHDR || v == AT_SYSINFO) {
            std::uint64_t ignore = AT_IGNORE;
            poke(t.pid, p, &ignore, ws);
        }
    }
    // Where the vDSO and vvar lie (the kernel's names: [vdso], [vvar],
    // [vvar_vclock]), adjacent ones merged.
    t.unmap_ranges.clear();
    each_mapping(t.pid, stats_.tracer_calls, [&](const char* line) {
        unsigned long long from, to;
        if (!std::strstr(line, " [vdso]") && !std::strstr(line, " [vvar")) return;
        if (std::sscanf(line, "%llx-%llx", &from, &to) != 2) return;
        if (!t.unmap_ranges.empty() && t.unmap_ranges.back().second == from)
            t.unmap_ranges.back().second = to;
        else
            t.unmap_ranges.emplace_back(from, to);
    });
}

// At an exec by a thread other than the leader, Linux gives the exec'ing
// thread the leader's ID and never reports its old ID as ended: the state
// of the exec'ing thread (its port rights, counter setting, the exec under
// way) becomes the leader's, and the old entry goes, so that nothing is
// ever sent to that ID once another process may have it.
void Runner::take_over_exec(std::map<pid_t, Tracee>& tracees, Tracee& leader) {
    unsigned long former = 0;
    if (trace(PTRACE_GETEVENTMSG, leader.pid, nullptr, &former) != 0) return;
    auto it = tracees.find(pid_t(former));
    if (pid_t(former) == leader.pid || it == tracees.end()) return;
    if (leader.call_under_way) --calls_under_way_;
    const pid_t id = leader.pid;
    leader = std::move(it->second);
    leader.pid = id;
    tracees.erase(it);
}

// At the exit stop of an exec: the program's first instruction is next.
// The instruction there becomes a system call (munmap of the first vDSO
// range) for one step, then everything is put back. False when there is
// nothing to do (or it cannot be done: then the vDSO stays, hidden).
bool Runner::start_unmapping(Tracee& t) {
    // The vDSO would give the PC's clock: a program that keeps it does not
    // run.
    auto give_up = [&] {
        t.unmap_ranges.clear();
        if (errno != ESRCH) fatal_ = std::string("cannot unmap the vDSO: ") + std::strerror(errno);
        return false;
    };
    if (t.unmap_ranges.empty()) return false;
    if (trace(PTRACE_GETREGS, t.pid, nullptr, &t.saved_regs) != 0) return give_up();
    const bool long_mode = t.saved_regs.cs == kCs64;
    std::uint64_t rip = t.saved_regs.rip;
    if (peek(t.pid, rip, &t.saved_word, sizeof t.saved_word) != sizeof t.saved_word)
        return give_up();
    long word = t.saved_word;
    // syscall in 64-bit code, int 0x80 in 32-bit code.
    const std::uint8_t insn[2] = {std::uint8_t(long_mode ? 0x0F : 0xCD),
                                  std::uint8_t(long_mode ? 0x05 : 0x80)};
    std::memcpy(&word, insn, 2);
    if (trace(PTRACE_POKEDATA, t.pid, reinterpret_cast<void*>(rip),
              reinterpret_cast<void*>(word)) != 0)
        return give_up();
    t.unmapping = 1;
    on_unmapping(t);
    return true;
}

// Between the steps of the unmapping: sets up the next munmap, or puts the
// program's registers and first instruction back.
void Runner::on_unmapping(Tracee& t) {
    ++epoch_;
    ++map_epoch_;
    if (t.unmapping == 2) {
        errno = 0;
        long done = trace(PTRACE_PEEKUSER, t.pid, reinterpret_cast<void*>(kRax), nullptr);
        if (done != 0 && errno != ESRCH)
            fatal_ =
                std::string("cannot unmap the vDSO: ") + std::strerror(errno ? errno : int(-done));
    }
    const bool long_mode = t.saved_regs.cs == kCs64;
    if (!t.unmap_ranges.empty()) {
        auto [from, to] = t.unmap_ranges.front();
        t.unmap_ranges.erase(t.unmap_ranges.begin());
        user_regs_struct r = t.saved_regs;
        r.rax = call_number(!long_mode, "munmap");
        if (long_mode) {
            r.rdi = from;
            r.rsi = to - from;
        } else {
            r.rbx = from;
            r.rcx = to - from;
        }
        if (trace(PTRACE_SETREGS, t.pid, nullptr, &r) == 0) {
            t.unmapping = 1;
            return;
        }
    }
    trace(PTRACE_POKEDATA, t.pid, reinterpret_cast<void*>(t.saved_regs.rip),
          reinterpret_cast<void*>(t.saved_word));
    trace(PTRACE_SETREGS, t.pid, nullptr, &t.saved_regs);
    t.unmapping = 0;
}

}  // namespace orvrun
