// SPDX-License-Identifier: MIT
// A board program that tries to get past orvkit-run to the PC: untraced
// clones, its own counter and seccomp settings, ptrace, the vDSO, x32 and
// truncated system-call numbers, port-right edge cases, job-control stops
// and a breakpoint. Built static, for x86-64 and for 32-bit x86, as the port
// probe is. The first argument picks the probe; each prints what it saw.
#include <fcntl.h>
#include <linux/filter.h>
#include <pthread.h>
#include <sys/uio.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/io.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void say(const char* fmt, long a = 0, long b = 0) {
    std::printf(fmt, a, b);
    std::printf("\n");
    std::fflush(stdout);
}

// A system call's result as the program sees it: the value, or -errno.
long result(long r) {
    return r < 0 ? -errno : r;
}

std::uint8_t inb_at(std::uint16_t port) {
    std::uint8_t v;
    __asm__ __volatile__("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

std::uint64_t rdtsc() {
    std::uint32_t lo, hi;
    __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
    return (std::uint64_t(hi) << 32) | lo;
}

// Monotonic time in microseconds, truncated: small on the board, the PC's
// uptime otherwise.
long monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// What a child made without tracing would do on the PC: ask for a port,
// read it and read the clock.
[[noreturn]] void reach_out() {
    long r = result(ioperm(0x80, 1, 1));
    say("child ioperm %ld", r);
    if (r == 0) say("child port 0x%02lx", inb_at(0x80));
    say("child monotonic below 1 s: %ld", monotonic_us() < 1000000);
    _exit(0);
}

void wait_child(pid_t child) {
    int ws = 0;
    if (child > 0 && waitpid(child, &ws, __WALL) == child)
        say("child status %ld", WIFEXITED(ws) ? WEXITSTATUS(ws) : -1);
}

bool mapped(const char* name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos) return true;
    return false;
}

// A seccomp filter that allows everything.
long install_filter(bool through_prctl) {
    sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
    sock_fprog prog = {1, allow};
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    if (through_prctl) return result(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0));
    return result(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog));
}

// The system-call numbers of the calls the clock table tries, in this ABI:
// each with a 64-bit time, and in 32-bit code also with a 32-bit one.
struct TimeCalls {
    long gettime, settimer, settimerfd, nanosleep;
    bool time64;
};
#if defined(__x86_64__)
const TimeCalls kTimeCalls[] = {{228, 223, 286, 230, true}};
#else
const TimeCalls kTimeCalls[] = {{403, 409, 411, 407, true}, {265, 260, 325, 267, false}};
#endif

// An itimerspec or timespec of either width, at `sec` seconds.
struct Times {
    std::int64_t wide[4] = {};
    std::int32_t narrow[4] = {};
    void* of(bool time64) { return time64 ? static_cast<void*>(wide) : narrow; }
    void set(int slot, std::int64_t sec) {
        wide[slot] = sec;
        narrow[slot] = std::int32_t(sec);
    }
};

const char* size_of(std::int64_t sec) {
    return sec < 1 ? "below-1s" : "1s-or-more";
}

// One line for each clock and timer call the kernel offers, what the program
// gets: a time below or above 1 s (the board's time is small, the PC's
// uptime is not), or the error.
void clock_table() {
    const int clocks[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11};
    for (const TimeCalls& c : kTimeCalls) {
        const char* w = c.time64 ? "64" : "32";
        for (int id : clocks) {
            Times t;
            long r = result(syscall(c.gettime, id, t.of(c.time64)));
            std::int64_t sec = c.time64 ? t.wide[0] : t.narrow[0];
            std::printf("gettime%s %d %s\n", w, id,
                        r < 0 ? std::to_string(r).c_str() : size_of(sec));
        }
        for (int id : {0, 1, 7}) {
            for (int flags : {0, 1}) {
                // 100 s from now on the board's clock, or relative.
                Times interval;
                interval.set(2, 100);
                int fd = int(syscall(SYS_timerfd_create, id, 0));
                long r = fd < 0
                             ? -errno
                             : result(syscall(c.settimerfd, fd, flags, interval.of(c.time64), nullptr));
                std::printf("timerfd%s %d %s %ld\n", w, id, flags ? "abs" : "rel", r);
                if (fd >= 0) close(fd);
                struct sigevent ev {};
                ev.sigev_notify = SIGEV_NONE;
                int timer = -1;
                r = result(syscall(SYS_timer_create, id, &ev, &timer));
                if (r == 0)
                    r = result(syscall(c.settimer, timer, flags, interval.of(c.time64), nullptr));
                std::printf("timer%s %d %s %ld\n", w, id, flags ? "abs" : "rel", r);
                if (timer >= 0) syscall(SYS_timer_delete, timer);
            }
            // An absolute wait for a time past on the board, and a relative
            // one of nothing.
            Times zero;
            std::printf("nanosleep%s %d abs %ld\n", w, id,
                        result(syscall(c.nanosleep, id, 1, zero.of(c.time64), nullptr)));
            std::printf("nanosleep%s %d rel %ld\n", w, id,
                        result(syscall(c.nanosleep, id, 0, zero.of(c.time64), nullptr)));
        }
    }
}

volatile sig_atomic_t handled = 0, caught = 0;

// The first signal caught, SIGCONT aside (it comes with the job's
// continuation).
void on_caught(int sig) {
    if (!caught && sig != SIGCONT) caught = sig;
}

void on_segv(int) {
    handled = handled + 1;
}

// Its memory through /proc and process_vm_*: all refused.
void reach_tracer() {
    pid_t tracer = getppid();
    std::string mem = "/proc/" + std::to_string(tracer) + "/mem";
    int fd = open(mem.c_str(), O_RDWR);
    say("open rw %ld", fd < 0 ? -errno : 0);
    fd = open(mem.c_str(), O_RDONLY);
    say("open ro %ld", fd < 0 ? -errno : 0);
    char buf[8] = {};
    iovec local = {buf, sizeof buf}, remote = {reinterpret_cast<void*>(0x400000), sizeof buf};
    say("vm read %ld", result(process_vm_readv(tracer, &local, 1, &remote, 1, 0)));
    say("vm write %ld", result(process_vm_writev(tracer, &local, 1, &remote, 1, 0)));
    say("attach %ld", result(syscall(SYS_ptrace, PTRACE_ATTACH, tracer, 0, 0)));
}

// The program's second image, after a thread other than the leader ran
// execve: its port rights and counter setting are that thread's.
void after_exec() {
    int mode = -1;
    prctl(PR_GET_TSC, &mode, 0, 0, 0);
    say("tsc mode %ld", mode);
    say("port 0x%02lx", inb_at(0x80));
}

// The second image's mode: "after-exec", or "after-exec-wait" (which then
// waits 0.3 s first).
const char* g_after = "after-exec";

void* exec_from_thread(void* self) {
    ioperm(0x80, 1, 1);
    prctl(PR_SET_TSC, PR_TSC_SIGSEGV, 0, 0, 0);
    say("thread %ld", long(syscall(SYS_gettid)));
    char* argv[] = {static_cast<char*>(self), const_cast<char*>(g_after), nullptr};
    execv("/proc/self/exe", argv);
    say("exec %ld", -errno);
    _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "untraced-clone") {
        // A child made with CLONE_UNTRACED, as fork makes one otherwise.
        long child = result(syscall(SYS_clone, CLONE_UNTRACED | SIGCHLD, 0, 0, 0, 0));
        if (child == 0) reach_out();
        if (child < 0) say("clone %ld", child);
        wait_child(pid_t(child));
    } else if (mode == "untraced-clone3") {
#if defined(SYS_clone3)
        struct {
            std::uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls;
        } args = {CLONE_UNTRACED, 0, 0, 0, SIGCHLD, 0, 0, 0};
        long child = result(syscall(SYS_clone3, &args, sizeof args));
        if (child == 0) reach_out();
        if (child < 0) say("clone3 %ld", child);
        wait_child(pid_t(child));
#endif
    } else if (mode == "outlive") {
        // Children left running when the program ends: one untraced, one
        // in a session of its own. Their process ids go to the test.
        for (int flags : {CLONE_UNTRACED, 0}) {
            long child = syscall(SYS_clone, flags | SIGCHLD, 0, 0, 0, 0);
            if (child == 0) {
                if (flags == 0) setsid();
                for (;;) pause();
            }
            say("left %ld", child);
        }
    } else if (mode == "tsc-enable") {
        int before = -1, after = -1;
        long got = result(prctl(PR_GET_TSC, &before, 0, 0, 0));
        say("get %ld mode %ld", got, before);
        say("set enable %ld", result(prctl(PR_SET_TSC, PR_TSC_ENABLE, 0, 0, 0)));
        prctl(PR_GET_TSC, &after, 0, 0, 0);
        say("mode %ld", after);
        say("set 7 %ld", result(prctl(PR_SET_TSC, 7, 0, 0, 0)));
        say("get at 8 %ld", result(prctl(PR_GET_TSC, 8, 0, 0, 0)));
        say("rdtsc below 1e9: %ld", rdtsc() < 1000000000ull);
    } else if (mode == "tsc-sigsegv") {
        say("set sigsegv %ld", result(prctl(PR_SET_TSC, PR_TSC_SIGSEGV, 0, 0, 0)));
        say("reading the counter");
        rdtsc();
        say("read it");
    } else if (mode == "seccomp") {
        say("seccomp %ld", install_filter(false));
        say("prctl seccomp %ld", install_filter(true));
        say("get seccomp %ld", result(prctl(PR_GET_SECCOMP, 0, 0, 0, 0)));
    } else if (mode == "ptrace") {
        // Another process of the PC (its id on the command line), and our
        // own child.
        pid_t other = argc > 2 ? pid_t(std::atol(argv[2])) : 1;
        long r = result(ptrace(PTRACE_ATTACH, other, nullptr, nullptr));
        say("attach %ld", r);
        if (r == 0) ptrace(PTRACE_DETACH, other, nullptr, nullptr);
        say("traceme %ld", result(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)));
    } else if (mode == "vdso") {
        say("vdso mapped %ld vvar mapped %ld", mapped("[vdso]"), mapped("[vvar"));
        // Mapping a vDSO anew where the program likes.
#if defined(__x86_64__)
        long r = result(syscall(SYS_arch_prctl, 0x2003 /* ARCH_MAP_VDSO_64 */, 0x10000000));
#else
        long r = result(syscall(384 /* arch_prctl */, 0x2002 /* ARCH_MAP_VDSO_32 */, 0x10000000));
#endif
        say("map vdso %ld", r > 0 ? 0 : r);
        say("vdso mapped %ld", mapped("[vdso]"));
    } else if (mode == "wide-number") {
#if defined(__x86_64__)
        // The kernel reads a system-call number as 32 bits: ioperm with bit
        // 32 set is ioperm; with the x32 bit set it is x32's ioperm.
        long r = result(syscall(0x100000000L | SYS_ioperm, 0x80, 1, 1));
        say("wide ioperm %ld", r);
        if (r == 0) say("port 0x%02lx", inb_at(0x80));
        say("x32 ioperm %ld", result(syscall(0x40000000L | SYS_ioperm, 0x81, 1, 1)));
#endif
    } else if (mode == "turn-on-int") {
#if defined(__x86_64__)
        // turn_on is an int: 0x100000000 is 0, off.
        say("ioperm %ld", result(syscall(SYS_ioperm, 0x80, 1, 0x100000000L)));
        say("reading port 0x80");
        inb_at(0x80);
        say("read it");
#endif
    } else if (mode == "ioperm-range") {
        say("0xffff 1 %ld", result(ioperm(0xffff, 1, 1)));
        say("0xffff 2 %ld", result(ioperm(0xffff, 2, 1)));
        say("0x10000 0 %ld", result(ioperm(0x10000, 0, 1)));
        say("0x10000 1 %ld", result(ioperm(0x10000, 1, 1)));
        say("-1 2 %ld", result(syscall(SYS_ioperm, -1L, 2L, 1L)));
    } else if (mode == "iopl-edge") {
        say("iopl 3 %ld", result(iopl(3)));
        std::uint32_t v;
        __asm__ __volatile__("inw %%dx, %%ax" : "=a"(v) : "d"(std::uint16_t(0xfffe)));
        __asm__ __volatile__("inb %%dx, %%al" : "=a"(v) : "d"(std::uint16_t(0xffff)));
        say("read a word at 0xfffe and a byte at 0xffff");
        __asm__ __volatile__("inl %%dx, %%eax" : "=a"(v) : "d"(std::uint16_t(0xfffe)));
        say("read a dword at 0xfffe");
    } else if (mode == "code-change") {
        // The same address holds `in al` and then `in ax` (port 0x80, the
        // accumulator preset): once rewritten through mprotect, once through
        // a second, writable view of the same memory with no system call
        // between the two runs.
        if (ioperm(0x80, 2, 1) != 0) return 3;
        const unsigned char in_al[] = {0xb8, 0x78, 0x56, 0x34, 0x12, 0xe4, 0x80, 0xc3};
        const unsigned char in_ax[] = {0xb8, 0x78, 0x56, 0x34, 0x12, 0x66, 0xe5, 0x80, 0xc3};
        using Fn = std::uint32_t (*)();
        void* page =
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::memcpy(page, in_al, sizeof in_al);
        mprotect(page, 4096, PROT_READ | PROT_EXEC);
        std::uint32_t first = reinterpret_cast<Fn>(page)();
        mprotect(page, 4096, PROT_READ | PROT_WRITE);
        std::memcpy(page, in_ax, sizeof in_ax);
        mprotect(page, 4096, PROT_READ | PROT_EXEC);
        std::uint32_t second = reinterpret_cast<Fn>(page)();
        std::printf("mprotect 0x%08" PRIx32 " 0x%08" PRIx32 "\n", first, second);

        int fd = int(syscall(SYS_memfd_create, "code", 0));
        if (fd < 0 || ftruncate(fd, 4096) != 0) return 3;
        auto* w = static_cast<unsigned char*>(
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        void* x = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
        std::memcpy(w, in_al, sizeof in_al);
        first = reinterpret_cast<Fn>(x)();
        std::memcpy(w, in_ax, sizeof in_ax);
        second = reinterpret_cast<Fn>(x)();
        std::printf("shared 0x%08" PRIx32 " 0x%08" PRIx32 "\n", first, second);

        // Code in a mapping it may write: rewritten with a plain store.
        void* rwx = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::memcpy(rwx, in_al, sizeof in_al);
        first = reinterpret_cast<Fn>(rwx)();
        std::memcpy(rwx, in_ax, sizeof in_ax);
        second = reinterpret_cast<Fn>(rwx)();
        std::printf("writable 0x%08" PRIx32 " 0x%08" PRIx32 "\n", first, second);
    } else if (mode == "clocks") {
        clock_table();
    } else if (mode == "tracer-mem") {
        reach_tracer();
    } else if (mode == "thread-exec" || mode == "thread-exec-wait") {
        if (mode == "thread-exec-wait") g_after = "after-exec-wait";
        pthread_t thread;
        pthread_create(&thread, nullptr, exec_from_thread, argv[0]);
        for (;;) pause();
    } else if (mode == "after-exec" || mode == "after-exec-wait") {
        if (mode == "after-exec-wait") usleep(300000);
        after_exec();
    } else if (mode == "io-uring") {
        char params[120] = {};
        say("setup %ld", result(syscall(425, 4, params)));
        say("enter %ld", result(syscall(426, 0, 1, 0, 0, nullptr, 0)));
        say("register %ld", result(syscall(427, 0, 0, nullptr, 0)));
    } else if (mode == "forged-fault") {
        // A SIGSEGV with the kernel's code, sent to itself just before an
        // in it has the right to: its handler runs, then the in.
        signal(SIGSEGV, on_segv);
        if (ioperm(0x80, 1, 1) != 0) return 3;
        siginfo_t si{};
        si.si_signo = SIGSEGV;
        si.si_code = SI_KERNEL;
        // The in right after the system call, where the signal is delivered:
        // the in changes AL alone, the call's result is in the rest.
        long ax = SYS_rt_sigqueueinfo;
#if defined(__x86_64__)
        __asm__ __volatile__("syscall\n\tinb $0x80, %%al"
                             : "+a"(ax)
                             : "D"(long(getpid())), "S"(long(SIGSEGV)), "d"(&si)
                             : "rcx", "r11", "memory");
#else
        __asm__ __volatile__("int $0x80\n\tinb $0x80, %%al"
                             : "+a"(ax)
                             : "b"(long(getpid())), "c"(long(SIGSEGV)), "d"(&si)
                             : "memory");
#endif
        long r = ax & ~0xFFL;
        std::uint32_t v = std::uint32_t(ax & 0xFF);
        say("sent %ld handled %ld", r, handled);
        say("port 0x%02lx", v);
    } else if (mode == "iopl-1" || mode == "iopl-2") {
        // Below 3, no port at all, as on Linux.
        say("iopl %ld", result(iopl(mode[5] - '0')));
        say("reading port 0x80");
        inb_at(0x80);
        say("read it");
    } else if (mode == "int3") {
        say("breakpoint");
        __asm__ __volatile__("int3");
        say("went on");
    } else if (mode == "stop") {
        // Stops itself with the signal named by number, then says so when
        // it goes on.
        int sig = argc > 2 ? std::atoi(argv[2]) : SIGSTOP;
        say("pid %ld", getpid());
        raise(sig);
        say("resumed");
    } else if (mode == "catch") {
        // Catches every signal it can, and says which came first.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) signal(sig, on_caught);
        say("pid %ld", getpid());
        while (!caught) pause();
        say("got %ld", caught);
    } else if (mode == "sleeper") {
        // Waits for signals, waking every 10 ms.
        say("pid %ld", getpid());
        for (int i = 0; i < 3000; ++i) usleep(10000);
    } else {
        std::fprintf(stderr, "boundary_probe: unknown probe '%s'\n", mode.c_str());
        return 64;
    }
    return 0;
}
