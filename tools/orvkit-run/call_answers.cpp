// SPDX-License-Identifier: MIT
// The program's system calls: which are answered here (and how), which are
// refused and which go to the kernel.
#include <linux/audit.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "runner.hpp"
#include "syscalls.hpp"
#include "tracee.hpp"

namespace orvrun {

namespace {

// prctl and arch_prctl options we answer or refuse.
constexpr std::uint64_t kPrGetSeccomp = 21, kPrSetSeccomp = 22, kPrGetTsc = 25, kPrSetTsc = 26;
constexpr std::uint64_t kArchMapVdsoX32 = 0x2001, kArchMapVdso64 = 0x2003;

constexpr std::size_t kOrigRax = reg(offsetof(user_regs_struct, orig_rax));
constexpr std::size_t kRdi = reg(offsetof(user_regs_struct, rdi));
constexpr std::size_t kRbx = reg(offsetof(user_regs_struct, rbx));

// The clocks that count from the PC's boot: each one is the board's clock.
bool monotonic_clock(std::int32_t id) {
    return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE ||
           id == CLOCK_BOOTTIME || id == CLOCK_BOOTTIME_ALARM;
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

}  // namespace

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

}  // namespace orvrun
