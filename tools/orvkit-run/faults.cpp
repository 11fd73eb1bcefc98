// SPDX-License-Identifier: MIT
// The program's faults: the port and counter instructions carried out on
// the board (decoded once where their code cannot change), any other fault
// said and passed on.
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>

#include "runner.hpp"
#include "tracee.hpp"

namespace orvrun {

namespace {

// A board log this long is written out and emptied, so that a long run's
// memory stays flat.
constexpr std::size_t kLogChunk = 4096;

const char* width_word(unsigned w) {
    return w == 1 ? "byte" : w == 2 ? "word" : "dword";
}

}  // namespace

// Whether [from, to) lies in code that cannot change without a system call.
bool Runner::cacheable(Tracee& t, std::uint64_t from, std::uint64_t to) {
    Space& s = *t.space;
    if (s.map_epoch != map_epoch_) {
        s.map_epoch = map_epoch_;
        s.fixed_code.clear();
        struct stat exe;
        std::string proc = "/proc/" + std::to_string(t.pid);
        ++stats_.tracer_calls;
        if (stat((proc + "/exe").c_str(), &exe) != 0) return false;
        auto keep_fixed = [&](const char* line) {
            unsigned long long lo, hi, offset, inode;
            unsigned major, minor;
            char perms[5] = {};
            int name_at = 0;
            if (std::sscanf(line, "%llx-%llx %4s %llx %x:%x %llu %n", &lo, &hi, perms, &offset,
                            &major, &minor, &inode, &name_at) < 7)
                return;
            const bool fixed = perms[1] != 'w' && perms[2] == 'x' && perms[3] == 'p';
            const bool anonymous = inode == 0 && (line[name_at] == '\n' || line[name_at] == 0);
            const bool own_file = inode == exe.st_ino && makedev(major, minor) == exe.st_dev;
            if (fixed && (anonymous || own_file)) s.fixed_code.emplace_back(lo, hi);
        };
        if (!each_mapping(t.pid, stats_.tracer_calls, keep_fixed)) return false;
    }
    for (auto [lo, hi] : s.fixed_code)
        if (from >= lo && to <= hi) return true;
    return false;
}

// The instruction at rip: from the cache where it may be, else read (and
// kept where it may be). `n` is 0 when nothing could be read.
void Runner::code_at(Tracee& t, std::uint64_t rip, bool long_mode, std::uint8_t* code,
                     std::size_t& n, Insn& insn) {
    Space& s = *t.space;
    const bool usable = calls_under_way_ == 0;
    if (s.epoch != epoch_) {
        s.decoded.clear();
        s.epoch = epoch_;
    }
    const std::uint64_t key = rip ^ (long_mode ? 0 : 1ull << 63);
    if (usable) {
        auto it = s.decoded.find(key);
        if (it != s.decoded.end()) {
            insn = it->second.insn;
            n = it->second.n;
            std::memcpy(code, it->second.code, n);
            return;
        }
    }
    ++stats_.code_reads;
    n = peek(t.pid, rip, code, 15);
    insn = decode(code, n, long_mode);
    if (usable && insn.kind != Insn::other && cacheable(t, rip, rip + insn.length)) {
        Space::Decoded& d = s.decoded[key];
        d.insn = insn;
        d.n = std::uint8_t(n);
        std::memcpy(d.code, code, n);
    }
}

// A signal the program is about to get. True when it was one of the
// instructions we carry out, which is then done and the signal dropped.
bool Runner::on_fault(Tracee& t, int sig, const siginfo_t& si) {
    // Only faults raised by an instruction: a signal another process sent
    // (si_code <= 0), or one the program sent itself with a kernel's code,
    // is passed on without a word.
    if (si.si_code <= 0 || !fault_signal(sig)) return false;
    auto forged = forged_.find({sig, si.si_code});
    if (forged != forged_.end()) {
        if (--forged->second == 0) forged_.erase(forged);
        return false;
    }
    user_regs_struct r;
    if (trace(PTRACE_GETREGS, t.pid, nullptr, &r) != 0) return false;

    // A port instruction without the right to its port, cli, rdtsc with the
    // counter trapped and the like: a general-protection fault, which Linux
    // hands to the program as SIGSEGV from the kernel.
    if (sig == SIGSEGV && si.si_code == SI_KERNEL) return carry_out(t, r);
    // Any other fault the program meets goes to it as it would; we only
    // say what and where.
    say_fault(t, sig, si, r);
    return false;
}

// A general-protection fault: the instruction carried out when it is one of
// ours. False (with a word why) when the program gets its SIGSEGV.
bool Runner::carry_out(Tracee& t, user_regs_struct& r) {
    std::uint8_t code[15];
    std::size_t n = 0;
    Insn insn;
    code_at(t, r.rip, r.cs == kCs64, code, n, insn);
    if (insn.kind == Insn::in || insn.kind == Insn::out) return carry_out_port(t, r, insn);
    const bool tsc = insn.kind == Insn::rdtsc || insn.kind == Insn::rdtscp;
    if (tsc && t.tsc_sigsegv) {
        std::fprintf(stderr,
                     "orvkit-run: %s: %s at 0x%llx with the counter turned off by the program "
                     "(PR_SET_TSC): SIGSEGV, as on Linux\n",
                     name_.c_str(), describe(insn, code, n).c_str(), r.rip);
        return false;
    }
    if (tsc) {
        std::uint64_t value = board_.rdtsc();
        r.rax = value & 0xFFFFFFFFu;
        r.rdx = value >> 32;
        if (insn.kind == Insn::rdtscp) r.rcx = 0;  // processor 0 of node 0
        ++stats_.tsc_reads;
        r.rip += insn.length;
        return trace(PTRACE_SETREGS, t.pid, nullptr, &r) == 0;
    }
    std::fprintf(stderr,
                 "orvkit-run: %s: %s at 0x%llx is not carried out on the virtual board: "
                 "SIGSEGV\n",
                 name_.c_str(), describe(insn, code, n).c_str(), r.rip);
    return false;
}

// An in or out, on the board's port when the program has the right to it.
bool Runner::carry_out_port(Tracee& t, user_regs_struct& r, const Insn& insn) {
    unsigned port = insn.port_in_dx ? unsigned(r.rdx & 0xFFFF) : insn.port;
    if (!t.granted(port, insn.width)) {
        std::fprintf(stderr,
                     "orvkit-run: %s: %s of a %s at port 0x%x (at 0x%llx) %s: SIGSEGV, "
                     "as on Linux\n",
                     name_.c_str(), insn.kind == Insn::in ? "in" : "out", width_word(insn.width),
                     port, r.rip,
                     port + insn.width > 65536 ? "past port 0xffff, the last there is"
                                               : "without the right to that port (ioperm)");
        return false;
    }
    const std::uint64_t mask = insn.width == 4 ? 0xFFFFFFFFull : (1ull << (8 * insn.width)) - 1;
    if (insn.kind == Insn::in) {
        std::uint64_t v = board_.port_in(std::uint16_t(port), insn.width);
        // in AL and in AX keep the rest of the register; in EAX clears the
        // upper half in 64-bit code, as every 32-bit write of a register does.
        r.rax = insn.width == 4 ? v : (r.rax & ~mask) | v;
    } else {
        board_.port_out(std::uint16_t(port), insn.width, std::uint32_t(r.rax & mask));
    }
    ++stats_.port_accesses;
    r.rip += insn.length;
    if (trace(PTRACE_SETREGS, t.pid, nullptr, &r) != 0) return false;
    if (board_.access_log().size() >= kLogChunk) flush_log();
    return true;
}

// Says which fault the program met, and where.
void Runner::say_fault(Tracee& t, int sig, const siginfo_t& si, const user_regs_struct& r) {
    char what[96];
    unsigned long long at = r.rip;
    if (sig == SIGSEGV) {
        std::snprintf(what, sizeof what, "SIGSEGV (%s address %p)",
                      si.si_code == SEGV_MAPERR   ? "unmapped"
                      : si.si_code == SEGV_ACCERR ? "forbidden"
                                                  : "bad",
                      si.si_addr);
    } else if (sig == SIGBUS) {
        std::snprintf(what, sizeof what, "SIGBUS (address %p)", si.si_addr);
    } else if (sig == SIGTRAP) {
        // int3 stops after itself: the line names the instruction.
        std::uint8_t before = 0;
        const bool int3 = si.si_code == SI_KERNEL && r.rip > 0 &&
                          peek(t.pid, r.rip - 1, &before, 1) == 1 && before == 0xCC;
        if (int3) --at;
        std::snprintf(what, sizeof what, "%s",
                      int3                       ? "SIGTRAP (breakpoint, int3)"
                      : si.si_code == TRAP_TRACE ? "SIGTRAP (single step)"
                                                 : "SIGTRAP (breakpoint)");
    } else {
        std::snprintf(what, sizeof what, "%s",
                      sig == SIGILL ? "SIGILL (illegal instruction)" : "SIGFPE (arithmetic fault)");
    }
    std::fprintf(stderr, "orvkit-run: %s: %s at 0x%llx\n", name_.c_str(), what, at);
}

}  // namespace orvrun
