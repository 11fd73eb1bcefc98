// SPDX-License-Identifier: MIT
#include "runner.hpp"

#include <elf.h>
#include <sched.h>
#include <linux/audit.h>
#include <signal.h>
#include <sys/io.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bitset>
#include <map>
#include <set>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "access_text.hpp"
#include "decode.hpp"

namespace orvrun {

std::atomic<pid_t> running_program{0};

namespace {

// The code segments Linux gives 64-bit and 32-bit user code.
constexpr unsigned long long kCs64 = 0x33;

// A board log this long is written out and emptied, so that a long run's
// memory stays flat.
constexpr std::size_t kLogChunk = 4096;

// System call numbers we answer, per ABI.
constexpr std::uint64_t kIoperm64 = 173, kIopl64 = 172, kClockGettime64 = 228;
constexpr std::uint64_t kIoperm32 = 101, kIopl32 = 110, kClockGettime32 = 265,
                        kClockGettime32Time64 = 403;

// Reads n bytes at addr in the tracee, word by word so that a read that runs
// into an unmapped page still returns what lies before it. The bytes read.
std::size_t peek(pid_t pid, std::uint64_t addr, void* out, std::size_t n) {
    // One call for all of it where the kernel lets us (not when the program
    // has changed its user id away from ours).
    iovec local = {out, n}, remote = {reinterpret_cast<void*>(addr), n};
    ssize_t fast = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (fast == ssize_t(n)) return n;
    auto* dst = static_cast<unsigned char*>(out);
    std::size_t got = 0;
    while (got < n) {
        std::uint64_t a = addr + got;
        std::uint64_t base = a & ~std::uint64_t(7);
        errno = 0;
        long word = ptrace(PTRACE_PEEKDATA, pid, base, nullptr);
        if (errno != 0) break;
        unsigned char bytes[8];
        std::memcpy(bytes, &word, 8);
        for (std::size_t k = a - base; k < 8 && got < n; ++k) dst[got++] = bytes[k];
    }
    return got;
}

bool poke(pid_t pid, std::uint64_t addr, const void* in, std::size_t n) {
    auto* src = static_cast<const unsigned char*>(in);
    std::size_t done = 0;
    while (done < n) {
        std::uint64_t a = addr + done;
        std::uint64_t base = a & ~std::uint64_t(7);
        unsigned char bytes[8];
        std::size_t from = a - base;
        // A partial word keeps the tracee's other bytes.
        if (from != 0 || n - done < 8)
            if (peek(pid, base, bytes, 8) != 8) return false;
        for (std::size_t k = from; k < 8 && done < n; ++k) bytes[k] = src[done++];
        long word;
        std::memcpy(&word, bytes, 8);
        if (ptrace(PTRACE_POKEDATA, pid, base, reinterpret_cast<void*>(word)) != 0) return false;
    }
    return true;
}

bool get_regs(pid_t pid, user_regs_struct& r) {
    return ptrace(PTRACE_GETREGS, pid, nullptr, &r) == 0;
}

bool set_regs(pid_t pid, const user_regs_struct& r) {
    return ptrace(PTRACE_SETREGS, pid, nullptr, &r) == 0;
}

const char* width_word(unsigned w) {
    return w == 1 ? "byte" : w == 2 ? "word" : "dword";
}

}  // namespace

struct Runner::Tracee {
    pid_t pid = 0;
    bool exec_seen = false;
    // A new child whose first stop (its SIGSTOP) is still to come.
    bool awaiting_start = false;
    // A system call we answer is between its entry and exit stops.
    bool answering = false;
    std::int64_t result = 0;
    // Ports granted with ioperm, and whether iopl(3) opened all of them.
    std::bitset<65536> ports;
    bool all_ports = false;

    bool granted(unsigned port, unsigned width) const {
        if (all_ports) return true;
        if (port + width > 65536) return false;
        for (unsigned p = port; p < port + width; ++p)
            if (!ports[p]) return false;
        return true;
    }
};

void Runner::flush_log() {
    if (log_ && log_ok_ && !orvsim::write_access_lines(log_, board_.access_log())) log_ok_ = false;
    board_.clear_access_log();
}

void Runner::remark(const std::string& text) {
    flush_log();
    if (log_ && log_ok_ && std::fprintf(log_, "# %s\n", text.c_str()) < 0) log_ok_ = false;
}

// At the program's exec: its stack holds argc, argv, the environment and the
// auxiliary vector. The vDSO is hidden there (its entries become AT_IGNORE),
// so the C library finds no in-process clock_gettime and asks the kernel
// with a system call, which we see and answer.
void Runner::on_exec(Tracee& t) {
    t.exec_seen = true;
    user_regs_struct r;
    if (!get_regs(t.pid, r)) return;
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
        if (!word(p, v) || v == AT_NULL) return;
        if (v == AT_SYSINFO_EHDR || v == AT_SYSINFO) {
            std::uint64_t ignore = AT_IGNORE;
            poke(t.pid, p, &ignore, ws);
        }
    }
}

void Runner::on_syscall(Tracee& t) {
    ++stats_.syscall_stops;
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, t.pid, sizeof info, &info) <= 0) return;
    if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
        if (!t.answering) return;
        t.answering = false;
        user_regs_struct r;
        if (!get_regs(t.pid, r)) return;
        r.rax = std::uint64_t(t.result);
        set_regs(t.pid, r);
        return;
    }
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) return;
    t.answering = false;

    const bool i386 = info.arch == AUDIT_ARCH_I386;
    if (!i386 && info.arch != AUDIT_ARCH_X86_64) return;
    const std::uint64_t nr = info.entry.nr;
    std::uint64_t a[3];
    for (int i = 0; i < 3; ++i)
        a[i] = i386 ? (info.entry.args[i] & 0xFFFFFFFFu) : info.entry.args[i];

    std::int64_t result;
    if (nr == (i386 ? kIoperm32 : kIoperm64)) {
        // As a kernel that lets the program have the ports: the same range
        // check, the rights kept for the accesses that follow.
        std::uint64_t from = a[0], num = a[1];
        if (from + num <= from || from + num > 65536) {
            result = -EINVAL;
        } else {
            for (std::uint64_t port = from; port < from + num; ++port) t.ports[port] = a[2] != 0;
            result = 0;
        }
    } else if (nr == (i386 ? kIopl32 : kIopl64)) {
        unsigned level = unsigned(a[0]);
        if (level > 3) {
            result = -EINVAL;
        } else {
            // Level 3 opens every port, as Linux's iopl emulation does; the
            // lower levels give user code none.
            t.all_ports = level == 3;
            char buf[96];
            std::snprintf(buf, sizeof buf, "iopl %u granted at %" PRIu64 " ns", level,
                          std::uint64_t(board_.now()));
            remark(buf);
            result = 0;
        }
    } else if (nr == (i386 ? kClockGettime32 : kClockGettime64) ||
               (i386 && nr == kClockGettime32Time64)) {
        if (int(a[0]) != CLOCK_MONOTONIC) return;  // the kernel's own clocks
        board_.ticks();
        ++stats_.clock_reads;
        const std::uint64_t ns = board_.now();
        const std::int64_t sec = std::int64_t(ns / 1000000000),
                           nsec = std::int64_t(ns % 1000000000);
        bool ok;
        if (i386 && nr == kClockGettime32) {
            std::int32_t ts[2] = {std::int32_t(sec), std::int32_t(nsec)};
            ok = poke(t.pid, a[1], ts, sizeof ts);
        } else {
            std::int64_t ts[2] = {sec, nsec};
            ok = poke(t.pid, a[1], ts, sizeof ts);
        }
        result = ok ? 0 : -EFAULT;
    } else {
        return;
    }
    // The kernel skips a system call whose number is -1; the result goes in
    // at the exit stop.
    user_regs_struct r;
    if (!get_regs(t.pid, r)) return;
    r.orig_rax = ~0ull;
    if (!set_regs(t.pid, r)) return;
    t.answering = true;
    t.result = result;
}

// A signal the program is about to get. True when it was one of the
// instructions we carry out, which is then done and the signal dropped.
bool Runner::on_fault(Tracee& t, int sig) {
    siginfo_t si;
    if (ptrace(PTRACE_GETSIGINFO, t.pid, nullptr, &si) != 0) return false;
    // Only faults raised by an instruction: a signal another process sent
    // (si_code <= 0) is passed on without a word.
    if (si.si_code <= 0) return false;
    if (sig != SIGSEGV && sig != SIGBUS && sig != SIGILL && sig != SIGFPE) return false;
    user_regs_struct r;
    if (!get_regs(t.pid, r)) return false;
    // The instructions we carry out are at most 15 bytes; read what there
    // is, up to an unmapped page.
    std::uint8_t code[15];
    std::size_t n = peek(t.pid, r.rip, code, sizeof code);
    Insn insn = decode(code, n, r.cs == kCs64);

    // A port instruction without the right to its port, cli, rdtsc with the
    // counter trapped and the like: a general-protection fault, which Linux
    // hands to the program as SIGSEGV from the kernel.
    if (sig == SIGSEGV && si.si_code == SI_KERNEL) {
        if (insn.kind == Insn::in || insn.kind == Insn::out) {
            unsigned port = insn.port_in_dx ? unsigned(r.rdx & 0xFFFF) : insn.port;
            if (!t.granted(port, insn.width)) {
                std::fprintf(stderr,
                             "orvkit-run: %s: %s of a %s at port 0x%x (at 0x%llx) without "
                             "the right to that port (ioperm): SIGSEGV, as on Linux\n",
                             name_.c_str(), insn.kind == Insn::in ? "in" : "out",
                             width_word(insn.width), port, r.rip);
                return false;
            }
            const std::uint64_t mask =
                insn.width == 4 ? 0xFFFFFFFFull : (1ull << (8 * insn.width)) - 1;
            if (insn.kind == Insn::in) {
                std::uint64_t v = board_.port_in(std::uint16_t(port), insn.width);
                // in AL and in AX keep the rest of the register; in EAX
                // clears the upper half in 64-bit code, as every 32-bit write
                // of a register does.
                r.rax = insn.width == 4 ? v : (r.rax & ~mask) | v;
            } else {
                board_.port_out(std::uint16_t(port), insn.width, std::uint32_t(r.rax & mask));
            }
            ++stats_.port_accesses;
            r.rip += insn.length;
            if (!set_regs(t.pid, r)) return false;
            if (board_.access_log().size() >= kLogChunk) flush_log();
            return true;
        }
        if (insn.kind == Insn::rdtsc || insn.kind == Insn::rdtscp) {
            std::uint64_t tsc = board_.rdtsc();
            r.rax = tsc & 0xFFFFFFFFu;
            r.rdx = tsc >> 32;
            if (insn.kind == Insn::rdtscp) r.rcx = 0;  // processor 0 of node 0
            ++stats_.tsc_reads;
            r.rip += insn.length;
            return set_regs(t.pid, r);
        }
        std::fprintf(stderr,
                     "orvkit-run: %s: %s at 0x%llx is not carried out on the virtual board: "
                     "SIGSEGV\n",
                     name_.c_str(), describe(insn, code, n).c_str(), r.rip);
        return false;
    }
    // Any other fault the program meets goes to it as it would; we only
    // say what and where.
    char what[96];
    if (sig == SIGSEGV)
        std::snprintf(what, sizeof what, "SIGSEGV (%s address %p)",
                      si.si_code == SEGV_MAPERR   ? "unmapped"
                      : si.si_code == SEGV_ACCERR ? "forbidden"
                                                  : "bad",
                      si.si_addr);
    else if (sig == SIGBUS)
        std::snprintf(what, sizeof what, "SIGBUS (address %p)", si.si_addr);
    else
        std::snprintf(what, sizeof what, "%s",
                      sig == SIGILL ? "SIGILL (illegal instruction)" : "SIGFPE (arithmetic fault)");
    std::fprintf(stderr, "orvkit-run: %s: %s at 0x%llx\n", name_.c_str(), what, r.rip);
    return false;
}

int Runner::run(const Program& program) {
    name_ = program.path;
    std::vector<char*> argv, envp;
    std::vector<std::string> args = program.args, env = program.env;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Every trap hands the processor from the program to us and back. On one
    // processor that is a switch; on two it is a wake-up across processors
    // each time, several times slower on a busy machine. The program
    // inherits the choice.
    int cpu = sched_getcpu();
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }

    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("cannot start a process: ") + std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        if (program.stdin_fd >= 0) dup2(program.stdin_fd, 0);
        if (program.stdout_fd >= 0) dup2(program.stdout_fd, 1);
        for (int fd : program.closed_fds) close(fd);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            // Under a debugger, say, which traces us already.
            std::fprintf(stderr, "orvkit-run: cannot trace the program: %s\n",
                         std::strerror(errno));
            _exit(126);
        }
        raise(SIGSTOP);
        // Port rights are inherited across fork and exec: whatever real ones
        // we were handed go, so that no port instruction of the program can
        // reach the PC's hardware. Giving rights up needs no privilege.
        ioperm(0, 65536, 0);
        iopl(0);
        // Every rdtsc/rdtscp of the program faults (SIGSEGV), so that we can
        // answer it from the board's clock; the setting survives exec.
        if (prctl(PR_SET_TSC, PR_TSC_SIGSEGV, 0, 0, 0) != 0) {
            std::fprintf(stderr, "orvkit-run: cannot trap the time-stamp counter: %s\n",
                         std::strerror(errno));
            _exit(126);
        }
        execve(program.path.c_str(), argv.data(), envp.data());
        std::fprintf(stderr, "orvkit-run: cannot start %s: %s\n", program.path.c_str(),
                     std::strerror(errno));
        _exit(126);
    }

    running_program = pid;
    int st = 0;
    auto wait_for = [&](pid_t which) {
        pid_t w;
        while ((w = waitpid(which, &st, __WALL)) < 0 && errno == EINTR) {
        }
        return w;
    };
    if (wait_for(pid) != pid || !WIFSTOPPED(st)) {
        // The child has said why (it could not be traced).
        error_ = "could not be made ready to run";
        running_program = 0;
        return -1;
    }
    // The program's own processes and threads run on the board too: they
    // are traced from their first instruction, with the port rights of
    // their parent (which Linux hands on at fork and clone).
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEFORK |
                   PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE) != 0) {
        error_ = std::string("cannot trace the program: ") + std::strerror(errno);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, __WALL);
        running_program = 0;
        return -1;
    }
    std::map<pid_t, Tracee> tracees;
    tracees[pid].pid = pid;
    // Children whose first stop came before their parent's event says whose
    // they are: held stopped until then.
    std::set<pid_t> early;
    int main_status = 0;
    bool main_ended = false;

    auto resume = [&](Tracee& t, int sig) {
        // Up to the exec we only wait for the exec; after it, every system
        // call stops so that the ones we answer can be.
        ptrace(t.exec_seen ? PTRACE_SYSCALL : PTRACE_CONT, t.pid, nullptr,
               reinterpret_cast<void*>(long(sig)));
    };
    resume(tracees[pid], 0);
    while (!tracees.empty()) {
        pid_t w = wait_for(-1);
        if (w < 0) break;  // nothing of ours left (ECHILD)
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            tracees.erase(w);
            if (w == pid) {
                main_status = st;
                main_ended = true;
                // The program is over; what it left running goes with us.
                break;
            }
            continue;
        }
        if (!WIFSTOPPED(st)) continue;
        auto it = tracees.find(w);
        if (it == tracees.end()) {
            early.insert(w);
            continue;
        }
        Tracee& t = it->second;
        if (t.awaiting_start) {
            // The first stop of a new child: its SIGSTOP is ours, not its.
            t.awaiting_start = false;
            resume(t, 0);
            continue;
        }
        const int sig = WSTOPSIG(st), event = st >> 16;
        int inject = 0;
        if (sig == SIGTRAP && event == PTRACE_EVENT_EXEC) {
            on_exec(t);
        } else if (sig == (SIGTRAP | 0x80)) {
            on_syscall(t);
        } else if (sig == SIGTRAP && (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK ||
                                      event == PTRACE_EVENT_CLONE)) {
            unsigned long child = 0;
            ptrace(PTRACE_GETEVENTMSG, t.pid, nullptr, &child);
            Tracee& c = tracees[pid_t(child)];
            c.pid = pid_t(child);
            c.exec_seen = t.exec_seen;
            c.ports = t.ports;
            c.all_ports = t.all_ports;
            if (early.erase(c.pid))
                resume(c, 0);
            else
                c.awaiting_start = true;
        } else if (sig == SIGTRAP && event != 0) {
            // other ptrace events: nothing to do
        } else {
            siginfo_t si;
            if (ptrace(PTRACE_GETSIGINFO, t.pid, nullptr, &si) != 0) {
                // A group stop (the program was stopped): let it go on.
                resume(t, 0);
                continue;
            }
            inject = on_fault(t, sig) ? 0 : sig;
        }
        resume(t, inject);
    }
    // What the program left running cannot go on without its board.
    for (auto& [other, _] : tracees) kill(other, SIGKILL);
    for (auto& [other, _] : tracees) waitpid(other, nullptr, __WALL);
    running_program = 0;
    flush_log();
    if (!main_ended) {
        error_ = "lost the program";
        return -1;
    }
    return main_status;
}

}  // namespace orvrun
