// SPDX-License-Identifier: MIT
// The seam on a real x86 processor: the port instructions, the interrupt
// flag, RDTSC and a monotonic tick source, for 32-bit (i586 and up) and
// x86-64 code.
//
// Two kinds of system are served:
//
// - Linux. A program may execute port instructions only for the ports the
//   kernel has opened to it with ioperm. We never raise the I/O privilege
//   level (iopl) instead: that would open every port and the interrupt flag
//   to the whole process. A port is opened lazily, on its first use, for
//   exactly the bytes the access touches, so the process holds rights to
//   the ports the library really uses and to no others. When the kernel
//   refuses, the program ends with one line that names the port and the
//   reason, rather than with a protection fault on the port instruction.
//   Linux does not let user space mask interrupts, so the interrupt calls
//   leave the flag alone there; the library's nesting counter still counts.
//   Ticks come from CLOCK_MONOTONIC.
//
// - DOS, the board's own system: a static i586 Linux program run by the
//   project's DOS extender (built with -DORVKIT_X86_DOS=ON, which defines
//   ORVKIT_X86_DOS). The program runs with I/O privilege, so it executes
//   port instructions bare, without asking for rights, and cli/sti really
//   mask and unmask interrupts. Ticks come from CLOCK_MONOTONIC as on Linux:
//   the extender serves it from the timer chip, whose 1,193,180 Hz are the
//   tick rate itself, so nothing is lost in the conversion to and from
//   nanoseconds (one tick is 838 ns).
//
// - Bare 32-bit protected mode with the DJGPP C library (DOS with a DPMI
//   host). As on the extender; ticks come from uclock(), which counts at
//   exactly the tick rate we need.
//
// Everything here is meant to be inlined into the library by link-time
// optimisation (see CMakeLists.txt): io_inpb then becomes the bare in
// instruction behind one bit test of the port-rights bitmap, with no call.
#include <stdint.h>

#include "platform.h"

#if defined(__linux__)
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <time.h>
#include <unistd.h>
#elif defined(__DJGPP__)
#include <time.h>
#else
#error "orvkit's x86 backend knows Linux and DJGPP (DOS); add the tick source of this system"
#endif

#if !defined(__i386__) && !defined(__x86_64__)
#error "orvkit's x86 backend needs an x86 processor"
#endif
#if defined(ORVKIT_X86_DOS) && (!defined(__i386__) || !defined(__linux__))
#error "ORVKIT_X86_DOS is a static 32-bit Linux program for the DOS extender (the i586 toolchain)"
#endif

// Where the program may execute port instructions and cli/sti itself.
#if defined(ORVKIT_X86_DOS) || defined(__DJGPP__)
#define X86_BARE 1
#else
#define X86_BARE 0
#endif

#if !X86_BARE

// Ports granted so far, one bitmap per access width (1, 2 and 4 bytes): bit
// p of X86_granted[w] is set once an access of width 1 << w at port p is
// known to be allowed. One bitmap per width keeps the check on the hot path
// to a single bit test, whatever the width.
static uint32_t X86_granted[3][65536 / 32];

// Set while the refusal ends the program, so that a port access from an
// exit handler cannot re-enter exit().
static bool X86_refusing = false;

__attribute__((noreturn, noinline, cold)) static void refuse(uint16_t port, int err) {
    if (X86_refusing) _exit(2);
    X86_refusing = true;
    const char* hint = err == EPERM    ? "; run as root or grant CAP_SYS_RAWIO"
                       : err == ENOSYS ? "; this kernel lets no program use I/O ports"
                                       : "";
    fprintf(stderr, "orvkit: no permission for I/O port 0x%x (%s)%s\n", unsigned(port),
            strerror(err), hint);
    fflush(stderr);
    exit(2);
}

// Opens ports port .. port + bytes - 1 to this process, or ends the program.
// Rights are per thread under Linux; the library runs on one thread only.
__attribute__((noinline, cold)) static void grant(uint16_t port, unsigned width) {
    unsigned bytes = 1u << width;
    if (ioperm(port, bytes, 1) != 0) refuse(port, errno);
    // Narrower accesses inside the range just opened need no call of their own.
    for (unsigned w = 0; w <= width; ++w)
        for (unsigned p = port; p + (1u << w) <= port + bytes; ++p)
            X86_granted[w][p >> 5] |= 1u << (p & 31);
}

static inline void need_port(uint16_t port, unsigned width) {
    if (__builtin_expect(!(X86_granted[width][port >> 5] & (1u << (port & 31))), 0))
        grant(port, width);
}

#else

static inline void need_port(uint16_t, unsigned) {}

#endif

extern "C" {

uint8_t plat_inb(uint16_t port) {
    need_port(port, 0);
    uint8_t v;
    __asm__ __volatile__("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

uint16_t plat_inw(uint16_t port) {
    need_port(port, 1);
    uint16_t v;
    __asm__ __volatile__("inw %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

uint32_t plat_indw(uint16_t port) {
    need_port(port, 2);
    uint32_t v;
    __asm__ __volatile__("inl %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void plat_outb(uint16_t port, uint8_t v) {
    need_port(port, 0);
    __asm__ __volatile__("outb %0, %w1" ::"a"(v), "Nd"(port));
}

void plat_outw(uint16_t port, uint16_t v) {
    need_port(port, 1);
    __asm__ __volatile__("outw %0, %w1" ::"a"(v), "Nd"(port));
}

void plat_outdw(uint16_t port, uint32_t v) {
    need_port(port, 2);
    __asm__ __volatile__("outl %0, %w1" ::"a"(v), "Nd"(port));
}

#if !X86_BARE
// User space cannot mask interrupts under Linux (cli would fault without
// iopl, which we do not take). The library's nesting counter still counts;
// the flag itself stays as the kernel keeps it.
void plat_cli(void) {}
void plat_sti(void) {}
#else
// The memory clobber keeps the compiler from moving port accesses (and any
// other memory access) across the hold-off.
void plat_cli(void) {
    __asm__ __volatile__("cli" ::: "memory");
}
void plat_sti(void) {
    __asm__ __volatile__("sti" ::: "memory");
}
#endif

uint64_t plat_rdtsc(void) {
    uint32_t lo, hi;
    __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
    return (uint64_t(hi) << 32) | lo;
}

int64_t plat_ticks(void) {
#if defined(__linux__)
    // Truncating each reading of a monotonic clock gives a count that never
    // runs backwards either.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * PLAT_TICK_HZ + int64_t(ts.tv_nsec) * PLAT_TICK_HZ / 1000000000;
#else
    // uclock() runs at 1,193,180 Hz from its first call, from the timer chip.
    return int64_t(uclock());
#endif
}
}
