// SPDX-License-Identifier: MIT
#include "runner.hpp"

#include <elf.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <sched.h>
#include <signal.h>
#include <sys/io.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include "access_text.hpp"
#include "out_of_reach.hpp"
#include "program_check.hpp"
#include "syscalls.hpp"

namespace orvrun {

std::atomic<pid_t> running_program{0};

namespace {

// The code segments Linux gives 64-bit and 32-bit user code.
constexpr unsigned long long kCs64 = 0x33;

// A board log this long is written out and emptied, so that a long run's
// memory stays flat.
constexpr std::size_t kLogChunk = 4096;

// prctl and arch_prctl options we answer or refuse.
constexpr std::uint64_t kPrGetSeccomp = 21, kPrSetSeccomp = 22, kPrGetTsc = 25, kPrSetTsc = 26;
constexpr std::uint64_t kArchMapVdsoX32 = 0x2001, kArchMapVdso64 = 0x2003;

constexpr std::size_t reg(std::size_t field) {
    return offsetof(struct user, regs) + field;
}
constexpr std::size_t kRax = reg(offsetof(user_regs_struct, rax));
constexpr std::size_t kOrigRax = reg(offsetof(user_regs_struct, orig_rax));
constexpr std::size_t kRdi = reg(offsetof(user_regs_struct, rdi));
constexpr std::size_t kRbx = reg(offsetof(user_regs_struct, rbx));

const char* width_word(unsigned w) {
    return w == 1 ? "byte" : w == 2 ? "word" : "dword";
}

// The clocks that count from the PC's boot: each one is the board's clock.
bool monotonic_clock(std::int32_t id) {
    return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE ||
           id == CLOCK_BOOTTIME || id == CLOCK_BOOTTIME_ALARM;
}

// The faults we may carry out an instruction for.
bool fault_signal(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP;
}

// The number after `key` on a line of a /proc file, or -1.
long proc_field(const std::string& path, const std::string& key, std::uint64_t& calls,
                const std::string& after = "") {
    ++calls;
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return -1;
    char line[256];
    long value = -1;
    bool in_section = after.empty();
    while (value < 0 && std::fgets(line, sizeof line, f)) {
        ++calls;
        std::string l = line;
        if (!in_section) {
            in_section = l == after;
            continue;
        }
        if (l.rfind(key, 0) == 0) value = std::strtol(l.c_str() + key.size(), nullptr, 10);
    }
    std::fclose(f);
    ++calls;
    return value;
}

bool job_stop(int sig) {
    return sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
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

}  // namespace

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

long Runner::trace(int request, pid_t pid, void* addr, void* data) {
    ++stats_.tracer_calls;
    return ptrace(__ptrace_request(request), pid, addr, data);
}

// Reads n bytes at addr in the tracee, in one call, or word by word where
// that fails (so that a read running into an unmapped page still returns
// what lies before it, and where the program changed its user id away from
// ours). The bytes read.
std::size_t Runner::peek(pid_t pid, std::uint64_t addr, void* out, std::size_t n) {
    iovec local = {out, n}, remote = {reinterpret_cast<void*>(addr), n};
    ++stats_.tracer_calls;
    if (process_vm_readv(pid, &local, 1, &remote, 1, 0) == ssize_t(n)) return n;
    auto* dst = static_cast<unsigned char*>(out);
    std::size_t got = 0;
    while (got < n) {
        std::uint64_t a = addr + got;
        std::uint64_t base = a & ~std::uint64_t(7);
        errno = 0;
        long word = trace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(base), nullptr);
        if (errno != 0) break;
        unsigned char bytes[8];
        std::memcpy(bytes, &word, 8);
        for (std::size_t k = a - base; k < 8 && got < n; ++k) dst[got++] = bytes[k];
    }
    return got;
}

// Writes n bytes at addr in the tracee as the kernel's own copy to user
// memory would (not into memory the program cannot write), falling back to
// ptrace where the program changed its user id away from ours.
bool Runner::poke(pid_t pid, std::uint64_t addr, const void* in, std::size_t n) {
    // Whatever we write may be code.
    ++epoch_;
    iovec local = {const_cast<void*>(in), n}, remote = {reinterpret_cast<void*>(addr), n};
    ++stats_.tracer_calls;
    ssize_t w = process_vm_writev(pid, &local, 1, &remote, 1, 0);
    if (w == ssize_t(n)) return true;
    if (w >= 0 || errno != EPERM) return false;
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
        if (trace(PTRACE_POKEDATA, pid, reinterpret_cast<void*>(base),
                  reinterpret_cast<void*>(word)) != 0)
            return false;
    }
    return true;
}

bool Runner::set_user(pid_t pid, std::size_t offset, std::uint64_t value) {
    return trace(PTRACE_POKEUSER, pid, reinterpret_cast<void*>(offset),
                 reinterpret_cast<void*>(value)) == 0;
}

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

// A system-call stop. True at an exit stop. Which of the two it is, is
// asked each time (one request), rather than counted, so that no entry is
// ever taken for an exit.
bool Runner::on_syscall(Tracee& t) {
    ++stats_.syscall_stops;
    __ptrace_syscall_info info{};
    if (trace(PTRACE_GET_SYSCALL_INFO, t.pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) {
        // A kernel that cannot say which call this is (before Linux 5.3):
        // the call might be one that must not reach it, so the run ends.
        if (errno != ESRCH)
            fatal_ =
                std::string("cannot see the program's system calls (PTRACE_GET_SYSCALL_INFO: ") +
                std::strerror(errno) + ")";
        return false;
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        on_syscall_entry(t, info);
        return false;
    }
    // What we answer was answered at the entry (the kernel leaves the
    // result we put in place of a skipped call as it is).
    if (t.call_under_way) {
        t.call_under_way = false;
        --calls_under_way_;
        ++epoch_;
    }
    if (t.forging.first) {
        if (info.op == PTRACE_SYSCALL_INFO_EXIT && info.exit.rval == 0) ++forged_[t.forging];
        t.forging = {0, 0};
    }
    return info.op == PTRACE_SYSCALL_INFO_EXIT;
}

void Runner::on_syscall_entry(Tracee& t, const __ptrace_syscall_info& info) {
    if (t.call_under_way) {
        // An entry without an exit (a call that never returns): over.
        t.call_under_way = false;
        --calls_under_way_;
    }
    const bool i386 = info.arch == AUDIT_ARCH_I386;
    if (!i386 && info.arch != AUDIT_ARCH_X86_64) return;
    const Call call = classify_call(i386, std::uint32_t(info.entry.nr));
    std::uint64_t a[4];
    for (int i = 0; i < 4; ++i)
        a[i] = i386 ? (info.entry.args[i] & 0xFFFFFFFFu) : info.entry.args[i];

    const Answer answer = answer_call(t, call, i386, a);
    if (!answer) {
        // The kernel's: while it runs, it may change any code.
        ++epoch_;
        ++calls_under_way_;
        t.call_under_way = true;
        return;
    }
    // The kernel skips a system call whose number is -1 and leaves the
    // result register as we set it.
    if (!(set_user(t.pid, kOrigRax, ~0ull) && set_user(t.pid, kRax, std::uint64_t(*answer))) &&
        errno != ESRCH)
        fatal_ = std::string("cannot answer a system call of the program: ") + std::strerror(errno);
}

Runner::Answer Runner::answer_call(Tracee& t, Call call, bool i386, const std::uint64_t* a) {
    switch (call) {
        case Call::ioperm:
            return answer_ioperm(t, a);
        case Call::iopl:
            return answer_iopl(t, a);
        case Call::clock_gettime:
        case Call::clock_gettime32:
            return answer_clock_gettime(t, call, a);
        case Call::prctl:
            return answer_prctl(t, a);
        case Call::arch_prctl:
            // A vDSO mapped anew would give the PC's clock again.
            if (a[0] < kArchMapVdsoX32 || a[0] > kArchMapVdso64) return kKernels;
            return -EINVAL;
        case Call::timer_settime:
        case Call::timerfd_settime:
        case Call::clock_nanosleep:
            // An absolute time would be the board's, which the kernel would
            // compare with the PC's clock: a wait that ends at once and a
            // remaining time that gives the PC's clock away.
            if (!absolute_on_monotonic(t, call, a)) return kKernels;
            return -EINVAL;
        case Call::sigqueueinfo:
        case Call::tgsigqueueinfo:
        case Call::pidfd_send_signal:
            note_forged(t, call, a);
            return kKernels;
        case Call::seccomp:
        case Call::clone3:
        case Call::x32:
        case Call::io_uring:
            // Not there, as on a kernel built without them. clone3's flags
            // lie in the program's memory, where another of its threads
            // could change them after we looked; clone's are in a register.
            // io_uring's rings read and write the program's memory (its
            // code through /proc/self/mem included) while no system call
            // of it is under way, behind the decoded instructions we keep.
            return -ENOSYS;
        case Call::ptrace:
            // Its children are ours already; other processes are the PC's.
            return -EPERM;
        case Call::clone:
            keep_clone_traced(t, i386, a[0]);
            return kKernels;
        case Call::fork:
            t.clone_flags = 0;
            return kKernels;
        case Call::vfork:
            t.clone_flags = CLONE_VM | CLONE_VFORK;
            return kKernels;
        case Call::maps:
        case Call::execve:
            ++map_epoch_;
            return kKernels;
        case Call::other:
            return kKernels;
    }
    return kKernels;
}

// As a kernel that lets the program have the ports: the same argument types
// (turn_on is an int) and range check, the rights kept for the accesses that
// follow.
Runner::Answer Runner::answer_ioperm(Tracee& t, const std::uint64_t* a) {
    std::uint64_t from = a[0], num = a[1];
    const bool on = std::int32_t(a[2]) != 0;
    if (from + num <= from || from + num > 65536) return -EINVAL;
    for (std::uint64_t port = from; port < from + num; ++port) t.ports[port] = on;
    return 0;
}

Runner::Answer Runner::answer_iopl(Tracee& t, const std::uint64_t* a) {
    unsigned level = unsigned(a[0]);
    if (level > 3) return -EINVAL;
    // Level 3 opens every port, as Linux's iopl emulation does; the lower
    // levels give user code none.
    t.all_ports = level == 3;
    char buf[96];
    std::snprintf(buf, sizeof buf, "iopl %u granted at %" PRIu64 " ns", level,
                  std::uint64_t(board_.now()));
    remark(buf);
    return 0;
}

// The monotonic clocks are the board's; the kernel's own clocks are its.
Runner::Answer Runner::answer_clock_gettime(Tracee& t, Call call, const std::uint64_t* a) {
    if (!monotonic_clock(std::int32_t(a[0]))) return kKernels;
    board_.ticks();
    ++stats_.clock_reads;
    const std::uint64_t ns = board_.now();
    const std::int64_t sec = std::int64_t(ns / 1000000000), nsec = std::int64_t(ns % 1000000000);
    bool ok;
    if (call == Call::clock_gettime32) {
        std::int32_t ts[2] = {std::int32_t(sec), std::int32_t(nsec)};
        ok = poke(t.pid, a[1], ts, sizeof ts);
    } else {
        std::int64_t ts[2] = {sec, nsec};
        ok = poke(t.pid, a[1], ts, sizeof ts);
    }
    return ok ? 0 : -EFAULT;
}

Runner::Answer Runner::answer_prctl(Tracee& t, const std::uint64_t* a) {
    if (a[0] == kPrSetTsc) {
        // The program's choice is kept as its own; the counter stays
        // trapped, so that every read is the board's.
        const std::int32_t mode = std::int32_t(a[1]);
        if (mode != PR_TSC_ENABLE && mode != PR_TSC_SIGSEGV) return -EINVAL;
        t.tsc_sigsegv = mode == PR_TSC_SIGSEGV;
        return 0;
    }
    if (a[0] == kPrGetTsc) {
        std::int32_t mode = t.tsc_sigsegv ? PR_TSC_SIGSEGV : PR_TSC_ENABLE;
        return poke(t.pid, a[1], &mode, sizeof mode) ? 0 : -EFAULT;
    }
    // A kernel without seccomp.
    if (a[0] == kPrSetSeccomp || a[0] == kPrGetSeccomp) return -EINVAL;
    return kKernels;
}

// Every child is traced: CLONE_UNTRACED goes from clone's flags.
void Runner::keep_clone_traced(Tracee& t, bool i386, std::uint64_t flags) {
    t.clone_flags = flags;
    if (!(flags & CLONE_UNTRACED)) return;
    t.clone_flags &= ~std::uint64_t(CLONE_UNTRACED);
    if (!set_user(t.pid, i386 ? kRbx : kRdi, t.clone_flags) && errno != ESRCH)
        fatal_ = std::string("cannot keep a child of the program traced: ") + std::strerror(errno);
}

// Whether a timer_settime, timerfd_settime or clock_nanosleep asks for an
// absolute time on one of the monotonic clocks (its flags are the second
// argument in all three). The timer's clock is the kernel's record of it.
bool Runner::absolute_on_monotonic(Tracee& t, Call call, const std::uint64_t* a) {
    if ((a[1] & TIMER_ABSTIME) == 0) return false;  // TFD_TIMER_ABSTIME is 1 too
    if (call == Call::clock_nanosleep) return monotonic_clock(std::int32_t(a[0]));
    const std::string proc = "/proc/" + std::to_string(t.pid);
    long clock = call == Call::timerfd_settime
                     ? proc_field(proc + "/fdinfo/" + std::to_string(std::int32_t(a[0])),
                                  "clockid:", stats_.tracer_calls)
                     : proc_field(proc + "/timers", "ClockID:", stats_.tracer_calls,
                                  "ID: " + std::to_string(std::int32_t(a[0])) + "\n");
    return clock >= 0 && monotonic_clock(std::int32_t(clock));
}

// A signal the program sends itself with a siginfo of its own: a fault
// signal with a kernel's si_code is noted, so that its delivery is taken for
// what it is and not for a fault of an instruction.
void Runner::note_forged(Tracee& t, Call call, const std::uint64_t* a) {
    const int sig = int(call == Call::tgsigqueueinfo ? a[2] : a[1]);
    const std::uint64_t info = call == Call::tgsigqueueinfo ? a[3] : a[2];
    std::int32_t head[3] = {};  // si_signo, si_errno, si_code: alike in both ABIs
    if (!fault_signal(sig) || info == 0 || peek(t.pid, info, head, sizeof head) != sizeof head)
        return;
    if (head[2] > 0) t.forging = {sig, head[2]};
}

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

namespace {

// Every trap hands the processor from the program to us and back. On one
// processor that is a switch; on two it is a wake-up across processors each
// time, several times slower on a busy machine. The program inherits the
// choice.
void keep_to_one_processor() {
    int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
}

// The child, between fork and exec: it says on `told` whether it can be
// seized (or why not), waits on `go` until it is traced, and becomes the
// program.
[[noreturn]] void become_program(const Program& program, const std::string& name, char** argv,
                                 char** envp, const int go[2], const int told[2]) {
    close(go[1]);
    close(told[0]);
    std::string why;
    const std::string said = give_up_reach_for_program(why) ? "1" : "0" + why;
    if (write(told[1], said.data(), said.size()) != ssize_t(said.size())) _exit(126);
    close(told[1]);
    char ready = 0;
    // Nothing to read: orvkit-run is gone or could not trace us.
    if (read(go[0], &ready, 1) != 1) _exit(126);
    close(go[0]);
    if (program.stdin_fd >= 0) dup2(program.stdin_fd, 0);
    if (program.stdout_fd >= 0) dup2(program.stdout_fd, 1);
    for (int fd : program.closed_fds) close(fd);
    // Port rights are inherited across fork and exec: whatever real ones
    // we were handed go, so that no port instruction of the program can
    // reach the PC's hardware. Giving rights up needs no privilege.
    ioperm(0, 65536, 0);
    iopl(0);
    // Every rdtsc/rdtscp of the program faults (SIGSEGV), so that we can
    // answer it from the board's clock; the setting survives exec, and
    // the program's own prctl calls are answered without changing it.
    if (prctl(PR_SET_TSC, PR_TSC_SIGSEGV, 0, 0, 0) != 0) {
        std::fprintf(stderr, "orvkit-run: cannot trap the time-stamp counter: %s\n",
                     std::strerror(errno));
        _exit(126);
    }
    execve(program.path.c_str(), argv, envp);
    std::fprintf(stderr, "orvkit-run: cannot start %s: %s\n", name.c_str(), std::strerror(errno));
    _exit(126);
}

void end_child(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, __WALL);
}

}  // namespace

int Runner::run(const Program& program) {
    name_ = shown_name(program.path);
    keep_to_one_processor();
    Session s;
    s.main = start(program);
    if (s.main < 0) return -1;
    s.tracees[s.main].pid = s.main;
    follow(s);
    // What the program left running cannot go on without its board.
    for (auto& [other, _] : s.tracees) kill(other, SIGKILL);
    for (auto& [other, _] : s.tracees) waitpid(other, nullptr, __WALL);
    running_program = 0;
    flush_log();
    if (!fatal_.empty()) {
        error_ = fatal_;
        return -1;
    }
    if (!s.main_ended) {
        error_ = "lost the program";
        return -1;
    }
    return s.main_status;
}

// The program's process, seized and let go on to its exec; -1 when it could
// not be (the reason in error_).
pid_t Runner::start(const Program& program) {
    std::vector<char*> argv, envp;
    std::vector<std::string> args = program.args, env = program.env;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child waits on `go` until it is traced: seized (not TRACEME), so
    // that its job-control stops are reported as such and can be kept. It
    // says on `told` first that it can be seized, or why not.
    int go[2], told[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        error_ = std::string("cannot start a process: ") + std::strerror(errno);
        return -1;
    }
    if (pipe2(told, O_CLOEXEC) != 0) {
        error_ = std::string("cannot start a process: ") + std::strerror(errno);
        close(go[0]);
        close(go[1]);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("cannot start a process: ") + std::strerror(errno);
        for (int fd : {go[0], go[1], told[0], told[1]}) close(fd);
        return -1;
    }
    if (pid == 0) become_program(program, name_, argv.data(), envp.data(), go, told);
    close(go[0]);
    close(told[1]);
    char said[512];
    ssize_t got = read(told[0], said, sizeof said);
    close(told[0]);
    if (got != 1 || said[0] != '1') {
        error_ = got > 1 ? std::string(said + 1, std::size_t(got - 1))
                         : "could not be made ready to run";
        close(go[1]);
        end_child(pid);
        return -1;
    }
    return seize(pid, go[1]) ? pid : -1;
}

// Traces the child and lets it go on (through `go`, which is closed).
bool Runner::seize(pid_t pid, int go) {
    // The program's own processes and threads run on the board too: they
    // are traced from their first instruction, with the port rights of
    // their parent (which Linux hands on at fork and clone); they all end
    // when we do.
    if (ptrace(PTRACE_SEIZE, pid, nullptr,
               PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEFORK |
                   PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE) != 0) {
        // Under a debugger, say, which traces it already.
        error_ = std::string("cannot trace the program: ") + std::strerror(errno);
        close(go);
        end_child(pid);
        return false;
    }
    running_program = pid;
    const char ready = 1;
    bool started = write(go, &ready, 1) == 1;
    close(go);
    if (!started) {
        error_ = "could not be made ready to run";
        end_child(pid);
        running_program = 0;
        return false;
    }
    return true;
}

// The next stop or end of any of the program's processes and threads; false
// when there is none of ours left (ECHILD).
bool Runner::next_event(pid_t& pid, int& status) {
    ++stats_.tracer_calls;
    while ((pid = waitpid(-1, &status, __WALL)) < 0 && errno == EINTR) {
    }
    return pid >= 0;
}

void Runner::resume(Tracee& t, int sig) {
    // Up to the exec we only wait for the exec; after it, every system call
    // stops so that the ones we answer can be.
    trace(t.exec_seen ? PTRACE_SYSCALL : PTRACE_CONT, t.pid, nullptr,
          reinterpret_cast<void*>(long(sig)));
}

// The wait loop: each event handed to its handler, until the program ends
// or cannot go on.
void Runner::follow(Session& s) {
    pid_t w;
    int st = 0;
    while (!s.tracees.empty() && next_event(w, st)) {
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            if (on_end(s, w, st)) break;
            continue;
        }
        if (!WIFSTOPPED(st)) continue;
        auto it = s.tracees.find(w);
        if (it == s.tracees.end()) {
            s.early.insert(w);
            continue;
        }
        if (!on_stop(s, it->second, st)) break;
    }
}

// A process or thread ended. True when it was the program itself.
bool Runner::on_end(Session& s, pid_t w, int st) {
    auto gone = s.tracees.find(w);
    if (gone != s.tracees.end()) {
        if (gone->second.call_under_way) --calls_under_way_;
        s.tracees.erase(gone);
    }
    if (w != s.main) return false;
    s.main_status = st;
    s.main_ended = true;
    // Its ID is free now: nothing may be passed on to it. The program is
    // over; what it left running goes with us.
    running_program = 0;
    return true;
}

// A stop of a known process or thread, handed to the handler of its kind.
// False when the run cannot go on.
bool Runner::on_stop(Session& s, Tracee& t, int st) {
    const int sig = WSTOPSIG(st), event = st >> 16;
    const bool mirror_stop = std::exchange(t.mirror_stop, false);
    const bool syscall_stop = sig == (SIGTRAP | 0x80);
    const bool new_child =
        event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE;
    int inject = 0;
    if (event == PTRACE_EVENT_STOP) {
        on_group_stop(t, sig, mirror_stop);
        return true;
    }
    if (t.unmapping && syscall_stop) {
        inject = on_unmapping_stop(t);
    } else if (sig == SIGTRAP && event == PTRACE_EVENT_EXEC) {
        on_exec_stop(s, t);
    } else if (syscall_stop) {
        if (on_syscall_stop(t)) return true;
    } else if (sig == SIGTRAP && new_child) {
        on_new_child(s, t);
    } else if (sig == SIGTRAP && event != 0) {
        // other ptrace events: nothing to do
    } else {
        inject = on_signal_stop(t, sig);
        if (inject < 0) return true;
    }
    // The program stays where it is (a call not let through) and ends.
    if (!fatal_.empty()) return false;
    resume(t, inject);
    return true;
}

// A job-control stop (SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU): the program stays
// stopped until SIGCONT, as on Linux. Any other group stop (a new child's
// first stop, the wake-up after SIGCONT): on.
void Runner::on_group_stop(Tracee& t, int sig, bool mirror_stop) {
    if (job_stop(sig)) {
        trace(PTRACE_LISTEN, t.pid, nullptr, nullptr);
        if (mirror_stop) raise(SIGSTOP);
    } else {
        resume(t, 0);
    }
}

// The entry, then the exit, of a munmap of the vDSO: the signal to go on
// with (one held back meanwhile, once the program's registers are back).
int Runner::on_unmapping_stop(Tracee& t) {
    if (t.unmapping == 1)
        t.unmapping = 2;
    else
        on_unmapping(t);
    int held = t.unmapping ? 0 : t.held_signal;
    if (!t.unmapping) t.held_signal = 0;
    return held;
}

void Runner::on_exec_stop(Session& s, Tracee& t) {
    take_over_exec(s.tracees, t);
    on_exec(t);
    if (started_) return;
    started_ = true;
    if (on_started && !on_started()) fatal_ = "the board's files could not be opened";
}

// A system-call stop. True when the program was already sent on (into the
// unmapping of the vDSO at an exec's exit).
bool Runner::on_syscall_stop(Tracee& t) {
    if (!(on_syscall(t) && start_unmapping(t))) return false;
    resume(t, 0);
    return true;
}

// A fork, vfork or clone: the child gets its parent's port rights, counter
// setting and what is known of its code.
void Runner::on_new_child(Session& s, Tracee& t) {
    unsigned long child = 0;
    trace(PTRACE_GETEVENTMSG, t.pid, nullptr, &child);
    Tracee& c = s.tracees[pid_t(child)];
    c.pid = pid_t(child);
    c.exec_seen = t.exec_seen;
    c.ports = t.ports;
    c.all_ports = t.all_ports;
    c.tsc_sigsegv = t.tsc_sigsegv;
    // A child sharing the address space shares what is known of its code;
    // any other starts from a copy.
    if (t.clone_flags & CLONE_VM)
        c.space = t.space;
    else
        c.space = std::make_shared<Space>(*t.space);
    // Its first stop, if already seen, was held until now.
    if (s.early.erase(c.pid)) resume(c, 0);
}

// A signal about to be delivered: the signal the program gets (0 when it
// was one of the instructions we carry out), or -1 when it was sent on
// already.
int Runner::on_signal_stop(Tracee& t, int sig) {
    siginfo_t si;
    if (trace(PTRACE_GETSIGINFO, t.pid, nullptr, &si) != 0) {
        resume(t, 0);
        return -1;
    }
    int inject = on_fault(t, sig, si) ? 0 : sig;
    t.mirror_stop = job_stop(sig) && si.si_code <= 0 && si.si_pid == getpid();
    if (t.unmapping && inject) {
        // Delivered once the program's own registers are back.
        if (!t.held_signal) t.held_signal = inject;
        inject = 0;
    }
    return inject;
}

}  // namespace orvrun
