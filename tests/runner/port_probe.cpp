// SPDX-License-Identifier: MIT
// A board program of the smallest kind, for orvkit-run's tests: raw port
// instructions of every form, port rights, the time-stamp counter and the
// monotonic clock, with no library in between. Built static, for x86-64 and
// for 32-bit x86. The first argument picks what it does.
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/io.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// musl names the 32-bit clock call by the width of its time.
#if !defined(SYS_clock_gettime) && defined(SYS_clock_gettime32)
#define SYS_clock_gettime SYS_clock_gettime32
#endif

namespace {

// Port 0x80 (immediate forms) and 0x300 (DX forms) are not decoded on the
// board: reads float high, so the result shows exactly which bytes of the
// accumulator an `in` replaced.
constexpr std::uint16_t kDxPort = 0x300;
constexpr std::uint32_t kPreset = 0x12345678;

void forms() {
    if (ioperm(0x80, 1, 1) != 0 || ioperm(0x80, 4, 1) != 0 || ioperm(kDxPort, 4, 1) != 0) {
        std::perror("ioperm");
        std::exit(3);
    }
    std::uint32_t v;
    std::uint16_t dx = kDxPort;
    v = kPreset;
    __asm__ __volatile__("inb $0x80, %%al" : "+a"(v));
    std::printf("inb imm 0x%08" PRIx32 "\n", v);
    v = kPreset;
    __asm__ __volatile__("inb %%dx, %%al" : "+a"(v) : "d"(dx));
    std::printf("inb dx 0x%08" PRIx32 "\n", v);
    v = kPreset;
    __asm__ __volatile__("inw $0x80, %%ax" : "+a"(v));
    std::printf("inw imm 0x%08" PRIx32 "\n", v);
    v = kPreset;
    __asm__ __volatile__("inw %%dx, %%ax" : "+a"(v) : "d"(dx));
    std::printf("inw dx 0x%08" PRIx32 "\n", v);
    v = kPreset;
    __asm__ __volatile__("inl $0x80, %%eax" : "+a"(v));
    std::printf("inl imm 0x%08" PRIx32 "\n", v);
    v = kPreset;
    __asm__ __volatile__("inl %%dx, %%eax" : "+a"(v) : "d"(dx));
    std::printf("inl dx 0x%08" PRIx32 "\n", v);
    __asm__ __volatile__("outb %%al, $0x80" ::"a"(0x11u));
    __asm__ __volatile__("outb %%al, %%dx" ::"a"(0x22u), "d"(dx));
    __asm__ __volatile__("outw %%ax, $0x80" ::"a"(0x3344u));
    __asm__ __volatile__("outw %%ax, %%dx" ::"a"(0x5566u), "d"(dx));
    __asm__ __volatile__("outl %%eax, $0x80" ::"a"(0x778899aau));
    __asm__ __volatile__("outl %%eax, %%dx" ::"a"(0xbbccddeeu), "d"(dx));
#if defined(__x86_64__)
    // 64-bit code: in EAX clears the upper half; REX.W changes no width,
    // and wins over the operand-size prefix, but only right before the
    // opcode: a REX that a prefix follows counts for nothing.
    std::uint64_t r = 0xdeadbeef00000000ull | kPreset;
    __asm__ __volatile__("inl %%dx, %%eax" : "+a"(r) : "d"(dx));
    std::printf("inl dx 64 0x%016" PRIx64 "\n", r);
    r = 0xdeadbeef00000000ull | kPreset;
    __asm__ __volatile__(".byte 0x66, 0x48, 0xed" : "+a"(r) : "d"(dx));
    std::printf("66 rex.w in dx 0x%016" PRIx64 "\n", r);
    r = 0xdeadbeef00000000ull | kPreset;
    __asm__ __volatile__(".byte 0x48, 0x66, 0xed" : "+a"(r) : "d"(dx));
    std::printf("rex.w 66 in dx 0x%016" PRIx64 "\n", r);
#endif
}

std::uint8_t inb_at(std::uint16_t port) {
    std::uint8_t v;
    __asm__ __volatile__("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void say(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

std::uint64_t tsc(bool p, std::uint32_t* aux) {
    std::uint32_t lo, hi, c = 0xffffffffu;
    if (p)
        __asm__ __volatile__("rdtscp" : "=a"(lo), "=d"(hi), "=c"(c));
    else
        __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
    if (aux) *aux = c;
    return (std::uint64_t(hi) << 32) | lo;
}

void clocks() {
    std::printf("vdso %s\n", getauxval(AT_SYSINFO_EHDR) ? "visible" : "hidden");
    std::printf("rdtsc %" PRIu64 "\n", tsc(false, nullptr));
    std::uint32_t aux;
    std::uint64_t t = tsc(true, &aux);
    std::printf("rdtscp %" PRIu64 " aux %" PRIu32 "\n", t, aux);
    for (int i = 0; i < 2; ++i) {
        timespec ts;
        int r = clock_gettime(CLOCK_MONOTONIC, &ts);
        std::printf("monotonic %d %lld.%09ld\n", r, (long long)ts.tv_sec, long(ts.tv_nsec));
    }
#if defined(__i386__)
    // The 32-bit clock_gettime with a 32-bit time, which the C library only
    // falls back to: asked directly.
    std::int32_t ts32[2] = {-1, -1};
    long r = syscall(265, CLOCK_MONOTONIC, ts32);
    std::printf("monotonic32 %ld %d.%09d\n", r, ts32[0], ts32[1]);
#endif
    // A bad address is the kernel's EFAULT.
    long bad = syscall(SYS_clock_gettime, CLOCK_MONOTONIC, (void*)8);
    std::printf("bad address %ld\n", bad);
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (!std::strcmp(mode, "forms")) {
        forms();
    } else if (!std::strcmp(mode, "none")) {
        say("reading port 0x80 without rights");
        inb_at(0x80);
        say("read it");
    } else if (!std::strcmp(mode, "other")) {
        std::printf("ioperm 0x80 -> %d\n", ioperm(0x80, 1, 1));
        std::printf("port 0x80 0x%02x\n", inb_at(0x80));
        say("reading port 0x81");
        inb_at(0x81);
        say("read it");
    } else if (!std::strcmp(mode, "partial")) {
        std::printf("ioperm 0x80 1 -> %d\n", ioperm(0x80, 1, 1));
        say("reading a word at port 0x80");
        std::uint16_t w;
        __asm__ __volatile__("inw $0x80, %0" : "=a"(w));
        say("read it");
    } else if (!std::strcmp(mode, "revoked")) {
        std::printf("ioperm 0x80 on -> %d\n", ioperm(0x80, 1, 1));
        std::printf("ioperm 0x80 off -> %d\n", ioperm(0x80, 1, 0));
        say("reading port 0x80");
        inb_at(0x80);
        say("read it");
    } else if (!std::strcmp(mode, "bad-ioperm")) {
        std::printf("ioperm 0xffff 2 -> %d\n", ioperm(0xffff, 2, 1));
        std::printf("ioperm 0x80 0 -> %d\n", ioperm(0x80, 0, 1));
        std::printf("iopl 4 -> %d\n", iopl(4));
    } else if (!std::strcmp(mode, "iopl")) {
        std::printf("iopl 3 -> %d\n", iopl(3));
        std::printf("port 0x1234 0x%02x\n", inb_at(0x1234));
    } else if (!std::strcmp(mode, "string")) {
        std::printf("ioperm 0x80 -> %d\n", ioperm(0x80, 1, 1));
        std::fflush(stdout);
        std::uint8_t buf[1];
        void* p = buf;
        __asm__ __volatile__("insb" : "+D"(p) : "d"(std::uint16_t(0x80)) : "memory");
        say("read it");
    } else if (!std::strcmp(mode, "cli")) {
        say("clearing the interrupt flag");
        __asm__ __volatile__("cli");
        say("cleared it");
    } else if (!std::strcmp(mode, "null")) {
        say("reading address 16");
        // The address comes from the command line, so that the compiler
        // cannot see it is bad.
        std::uintptr_t address = std::uintptr_t(std::strtoul(argc > 0 ? "16" : "", nullptr, 10));
        std::printf("%d\n", *reinterpret_cast<volatile int*>(address));
    } else if (!std::strcmp(mode, "clock")) {
        clocks();
    } else if (!std::strcmp(mode, "echo")) {
        // Arguments, environment, input, both outputs and the status.
        for (int i = 2; i < argc; ++i) std::printf("arg %s\n", argv[i]);
        const char* sim = std::getenv("ORVKIT_SIM");
        const char* probe = std::getenv("PROBE_WORD");
        std::printf("ORVKIT_SIM %s\nPROBE_WORD %s\n", sim ? sim : "(unset)",
                    probe ? probe : "(unset)");
        int c, n = 0;
        while ((c = std::getchar()) != EOF) ++n;
        std::printf("input %d bytes\n", n);
        std::fprintf(stderr, "to stderr\n");
        return 7;
    } else if (!std::strcmp(mode, "spin")) {
        // N counter reads and N port reads, for the benchmark of traps.
        long n = argc > 2 ? std::atol(argv[2]) : 1000;
        if (ioperm(0x80, 1, 1) != 0) return 3;
        std::uint64_t sum = 0;
        for (long i = 0; i < n; ++i) sum += tsc(false, nullptr) + inb_at(0x80);
        std::printf("%" PRIu64 "\n", sum);
    } else if (!std::strcmp(mode, "fork")) {
        // A child inherits the port rights and reads the same board; the
        // parent waits for it, so the order of the reads is fixed.
        if (ioperm(0x80, 1, 1) != 0) return 3;
        std::fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            std::uint64_t t = tsc(false, nullptr);
            std::printf("child tsc %" PRIu64 " port 0x%02x\n", t, inb_at(0x80));
            std::fflush(stdout);
            _exit(5);
        }
        int ws = 0;
        waitpid(child, &ws, 0);
        std::printf("child status %d\n", WIFEXITED(ws) ? WEXITSTATUS(ws) : -1);
        std::uint64_t t = tsc(false, nullptr);
        std::printf("parent tsc %" PRIu64 " port 0x%02x\n", t, inb_at(0x80));
    } else if (!std::strcmp(mode, "fds")) {
        // Which standard descriptors are open, and how many others.
        int others = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            bool open = fcntl(fd, F_GETFD) >= 0;
            if (fd <= 2)
                std::printf("fd %d %s\n", fd, open ? "open" : "closed");
            else
                others += open;
        }
        std::printf("others %d\n", others);
    } else if (!std::strcmp(mode, "wait")) {
        // Waits to be ended; SIGTERM ends it with status 3 and a line.
        signal(SIGTERM, [](int) {
            const char line[] = "got SIGTERM\n";
            (void)!write(1, line, sizeof line - 1);
            _exit(3);
        });
        std::printf("pid %d\n", int(getpid()));
        std::fflush(stdout);
        for (;;) pause();
    } else {
        std::fprintf(stderr,
                     "usage: port_probe "
                     "forms|none|other|partial|revoked|bad-ioperm|iopl|string|cli|null|clock|echo|"
                     "spin|fork|fds|wait\n");
        return 64;
    }
    return 0;
}
