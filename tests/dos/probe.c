/* SPDX-License-Identifier: MIT
 * DOSPROBE.EXE: a small static i586 program made a DOS program with
 * orvkit-dosify, for the DOS tests (dos_test.cpp). Each word of its command
 * line names a check, run in that order; each prints lines "CHECK: ..." on
 * standard output, and the program's exit status counts the checks that
 * failed. "fault" ends the program with a processor fault.
 *
 *   args             argc and each argument, one a line
 *   env NAME         NAME's value, or that it is not set
 *   files            write, read back, seek, rename and delete files
 *   alloc MB         take MB megabytes with malloc, fill and check them
 *   clock            CLOCK_MONOTONIC: never backwards, its finest step
 *   cli              cli and sti executed, a port read
 *   pci              the PCI configuration space of bus 0, read directly
 *   fault            a division by zero
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int failed;

static void fail(const char* check, const char* what) {
    printf("%s: FAILED %s (%s)\n", check, what, strerror(errno));
    ++failed;
}

static void check_args(int argc, char** argv) {
    printf("args: argc=%d\n", argc);
    for (int i = 1; i < argc; ++i) printf("args: argv[%d]=[%s]\n", i, argv[i]);
}

static void check_env(const char* name) {
    const char* v = getenv(name);
    if (v)
        printf("env: %s=[%s]\n", name, v);
    else
        printf("env: %s not set\n", name);
}

/* Bytes 0..255 over and over, no line ends among them that a text mode
 * could change except where they fall. */
static void fill(unsigned char* b, size_t n, unsigned seed) {
    for (size_t i = 0; i < n; ++i) b[i] = (unsigned char)(i * 7 + seed);
}

static void check_files(void) {
    enum { N = 20000 };
    static unsigned char out[N], in[N];
    fill(out, N, 3);
    int fd = open("PROBE1.DAT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return fail("files", "open for writing");
    ssize_t w = write(fd, out, N);
    if (w != N || close(fd) != 0) return fail("files", "write");
    printf("files: wrote %d bytes\n", (int)w);

    fd = open("PROBE1.DAT", O_RDONLY);
    if (fd < 0) return fail("files", "open for reading");
    ssize_t r = read(fd, in, N + 10);
    printf("files: read %d bytes, %s\n", (int)r,
           r == N && !memcmp(in, out, N) ? "same" : "DIFFERENT");
    if (r != N || memcmp(in, out, N)) ++failed;
    off_t at = lseek(fd, 1000, SEEK_SET);
    unsigned char b = 0;
    r = read(fd, &b, 1);
    printf("files: at %ld byte %u (wrote %u)\n", (long)at, (unsigned)b, (unsigned)out[1000]);
    if (at != 1000 || r != 1 || b != out[1000]) ++failed;
    off_t end = lseek(fd, 0, SEEK_END);
    printf("files: end at %ld\n", (long)end);
    if (end != N) ++failed;
    close(fd);

    /* Appending adds to the end. */
    fd = open("PROBE1.DAT", O_WRONLY | O_APPEND);
    if (fd < 0 || write(fd, "tail", 4) != 4 || close(fd) != 0) return fail("files", "append");
    struct stat st;
    if (stat("PROBE1.DAT", &st) != 0) return fail("files", "stat");
    printf("files: size after append %ld\n", (long)st.st_size);
    if (st.st_size != N + 4) ++failed;

    if (rename("PROBE1.DAT", "PROBE2.DAT") != 0) return fail("files", "rename");
    int old_gone = open("PROBE1.DAT", O_RDONLY) < 0 && errno == ENOENT;
    fd = open("PROBE2.DAT", O_RDONLY);
    r = fd >= 0 ? read(fd, in, N) : -1;
    printf("files: renamed, old name %s, new name %s\n", old_gone ? "gone" : "STILL THERE",
           r == N && !memcmp(in, out, N) ? "holds the bytes" : "DIFFERENT");
    if (!old_gone || r != N || memcmp(in, out, N)) ++failed;
    if (fd >= 0) close(fd);

    if (unlink("PROBE2.DAT") != 0) return fail("files", "unlink");
    int gone = open("PROBE2.DAT", O_RDONLY) < 0 && errno == ENOENT;
    printf("files: deleted, %s\n", gone ? "gone" : "STILL THERE");
    if (!gone) ++failed;

    /* A file that is not there is an error, not an empty file. */
    errno = 0;
    fd = open("NOSUCH.DAT", O_RDONLY);
    printf("files: missing file: %s\n", fd < 0 ? strerror(errno) : "OPENED");
    if (fd >= 0 || errno != ENOENT) ++failed;
}

static void check_alloc(unsigned mb) {
    size_t n = (size_t)mb << 20;
    unsigned char* p = malloc(n);
    if (!p) {
        /* An answer, not a failure: more than the machine has. */
        printf("alloc: %u MB refused\n", mb);
        return;
    }
    fill(p, n, 11);
    size_t bad = 0;
    for (size_t i = 0; i < n; ++i) bad += p[i] != (unsigned char)(i * 7 + 11);
    printf("alloc: %u MB %s\n", mb, bad ? "CORRUPTED" : "filled and read back");
    if (bad) ++failed;
    free(p);
}

static int64_t ns_of(const struct timespec* t) {
    return (int64_t)t->tv_sec * 1000000000 + t->tv_nsec;
}

static void check_clock(void) {
    struct timespec t0, prev, now;
    if (clock_gettime(CLOCK_MONOTONIC, &t0) != 0) return fail("clock", "clock_gettime");
    prev = t0;
    int64_t finest = INT64_MAX;
    long backwards = 0, reads = 0;
    /* 100 ms of readings. */
    do {
        clock_gettime(CLOCK_MONOTONIC, &now);
        ++reads;
        int64_t d = ns_of(&now) - ns_of(&prev);
        if (d < 0) ++backwards;
        if (d > 0 && d < finest) finest = d;
        prev = now;
    } while (ns_of(&now) - ns_of(&t0) < 100000000);
    /* The finest step is at least a reading's cost (a system call, which
     * DOSBox takes tens to hundreds of microseconds for); a clock that
     * counted the BIOS's 55 ms ticks would show those instead. */
    printf("clock: %ld reads in 100 ms, %ld backwards, finest step %s\n", reads, backwards,
           finest < 1000000 ? "under 1 ms" : "1 ms OR MORE");
    fprintf(stderr, "clock: finest step %lld ns, %lld ns a reading\n", (long long)finest,
            (long long)(100000000 / reads));
    if (backwards || finest >= 1000000) ++failed;
}

static void check_cli(void) {
    unsigned char v;
    __asm__ __volatile__("cli" ::: "memory");
    __asm__ __volatile__("inb $0x61, %0" : "=a"(v));
    __asm__ __volatile__("sti" ::: "memory");
    printf("cli: cli, in and sti executed\n");
}

static uint32_t pci_read(uint32_t address) {
    uint32_t v;
    __asm__ __volatile__("cli" ::: "memory");
    __asm__ __volatile__("outl %0, %w1" ::"a"(address), "d"((uint16_t)0xcf8));
    __asm__ __volatile__("inl %w1, %0" : "=a"(v) : "d"((uint16_t)0xcfc));
    __asm__ __volatile__("sti" ::: "memory");
    return v;
}

static void check_pci(void) {
    int found = 0;
    for (unsigned dev = 0; dev < 32; ++dev)
        for (unsigned fn = 0; fn < 8; ++fn) {
            uint32_t id = pci_read(0x80000000u | dev << 11 | fn << 8);
            if ((id & 0xffff) == 0xffff || (id & 0xffff) == 0) continue;
            printf("pci: 00:%02x.%u %04x:%04x\n", dev, fn, id & 0xffff, id >> 16);
            ++found;
        }
    printf("pci: %d functions\n", found);
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* c = argv[i];
        if (!strcmp(c, "args"))
            check_args(argc, argv);
        else if (!strcmp(c, "env") && i + 1 < argc)
            check_env(argv[++i]);
        else if (!strcmp(c, "files"))
            check_files();
        else if (!strcmp(c, "alloc") && i + 1 < argc)
            check_alloc((unsigned)atoi(argv[++i]));
        else if (!strcmp(c, "clock"))
            check_clock();
        else if (!strcmp(c, "cli"))
            check_cli();
        else if (!strcmp(c, "pci"))
            check_pci();
        else if (!strcmp(c, "fault")) {
            /* The division in assembly: the compiler turns 1 / x into a
             * comparison, and a constant zero into a trap instruction. */
            volatile unsigned zero = 0;
            unsigned divisor = zero, q;
            fflush(stdout);
            __asm__ __volatile__("divl %2" : "=a"(q) : "a"(1u), "r"(divisor), "d"(0u));
            printf("%u\n", q);
        }
    }
    return failed;
}
