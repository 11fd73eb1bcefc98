// SPDX-License-Identifier: MIT
// A board program that tries to get past orvkit-run to the PC: untraced
// clones, its own counter and seccomp settings, ptrace, the vDSO, x32 and
// truncated system-call numbers, port-right edge cases, job-control stops
// and a breakpoint. Built static, for x86-64 and for 32-bit x86, as the port
// probe is. The first argument picks the probe; each prints what it saw.
#include <linux/filter.h>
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
