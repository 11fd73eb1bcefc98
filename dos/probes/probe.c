/* SPDX-License-Identifier: MIT
 * Probes of the extender's behaviour, one a subcommand, each printing what
 * it saw: clock, midnight, files, dirs, signal, ports, keys, type, stdin, env, fault, gp, alloc,
 * unserved, status, null-read, null-write, brk, lowmem, efault. The ones that reach low memory
 * (midnight, keys, type, lowmem's read) need ORVKIT_LOWMEM=1. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static long long ns(clockid_t c) {
    struct timespec t;
    if (clock_gettime(c, &t) != 0) return -1;
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int clock_probe(int ms) {
    long long start = ns(CLOCK_MONOTONIC), last = start, min_step = -1;
    long steps = 0, backwards = 0, odd = 0;
    while (last - start < ms * 1000000LL) {
        long long t = ns(CLOCK_MONOTONIC);
        /* The timer count behind t (t is its nanoseconds, rounded down): odd
         * ones come only from a timer read one count at a time. */
        long long counts = (t % 1000000000LL * 1193180LL + 999999999LL) / 1000000000LL;
        odd += counts & 1;
        if (t < last) backwards++;
        if (t > last) {
            steps++;
            if (min_step < 0 || t - last < min_step) min_step = t - last;
        }
        last = t;
    }
    struct timespec res;
    clock_getres(CLOCK_MONOTONIC, &res);
    printf("monotonic: %d ms in %ld steps, smallest %lld ns, backwards %ld, resolution %ld ns\n",
           ms, steps, min_step, backwards, res.tv_nsec);
    printf("odd timer counts seen: %s\n", odd > steps / 4 ? "yes" : "no");
    time_t now = time(NULL);
    printf("realtime after 2020: %s\n", now > 1577836800 ? "yes" : "no");
    long long before = ns(CLOCK_MONOTONIC);
    struct timespec nap = {0, 100000000};
    nanosleep(&nap, NULL);
    long long slept = ns(CLOCK_MONOTONIC) - before;
    printf("nanosleep 100 ms: %s\n", slept >= 100000000LL && slept < 200000000LL ? "ok" : "off");
    return backwards != 0;
}

static int files_probe(void) {
    FILE* f = fopen("PROBE.TXT", "w");
    if (!f) return perror("fopen w"), 1;
    fputs("line one\nline two\n", f);
    fclose(f);
    struct stat st;
    printf("size after write: %ld (binary: no CR added)\n",
           stat("PROBE.TXT", &st) == 0 ? (long)st.st_size : -1L);
    f = fopen("PROBE.TXT", "a");
    fputs("three\n", f);
    fclose(f);
    char buf[64] = {0};
    int fd = open("PROBE.TXT", O_RDONLY);
    ssize_t n = read(fd, buf, sizeof buf - 1);
    printf("read %zd: %s", n, buf);
    printf("lseek end: %ld\n", (long)lseek(fd, 0, SEEK_END));
    lseek(fd, 5, SEEK_SET);
    n = read(fd, buf, 3);
    buf[n] = 0;
    printf("at 5: %s\n", buf);
    close(fd);
    printf("rename: %d\n", rename("PROBE.TXT", "PROBE2.TXT"));
    printf("old gone: %d\n", access("PROBE.TXT", F_OK) != 0);
    f = fopen("PROBE3.TXT", "w");
    fputs("x", f);
    fclose(f);
    printf("rename over existing: %d\n", rename("PROBE2.TXT", "PROBE3.TXT"));
    printf("unlink: %d\n", unlink("PROBE3.TXT"));
    int r = open("NOSUCH.TXT", O_RDONLY);
    printf("open missing: %d errno %s\n", r, strerror(errno));
    r = unlink("NOSUCH.TXT");
    printf("unlink missing: %d errno %s\n", r, strerror(errno));
    printf("excl on existing: ");
    fd = open("PROBE4.TXT", O_CREAT | O_WRONLY, 0644);
    close(fd);
    r = open("PROBE4.TXT", O_CREAT | O_EXCL | O_WRONLY, 0644);
    printf("%d errno %s\n", r, strerror(errno));
    unlink("PROBE4.TXT");
    printf("isatty stdout %d stdin %d\n", isatty(1), isatty(0));
    return 0;
}

static volatile sig_atomic_t got;
static void on_sig(int s) {
    got = s;
}

static volatile int info_signo;
static void on_info(int s, siginfo_t* info, void* uc) {
    (void)s;
    info_signo = uc ? info->si_signo : -1;
}

static int signal_probe(void) {
    struct sigaction si = {0};
    si.sa_sigaction = on_info;
    si.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR2, &si, NULL);
    raise(SIGUSR2);
    printf("siginfo handler: signo %d\n", info_signo);
    struct sigaction sa = {0};
    sa.sa_handler = on_sig;
    sigaction(SIGUSR1, &sa, NULL);
    double x = 1.5;
    raise(SIGUSR1);
    printf("handler ran: %d, float kept: %g\n", got, x * 2);
    got = 0;
    sigaction(SIGALRM, &sa, NULL);
    alarm(1);
    long long start = ns(CLOCK_MONOTONIC);
    while (!got && ns(CLOCK_MONOTONIC) - start < 3000000000LL) {
    }
    printf("alarm: %d after %s\n", got,
           ns(CLOCK_MONOTONIC) - start >= 900000000LL ? "a second" : "too soon");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, NULL);
    got = 0;
    raise(SIGUSR1);
    printf("blocked: %d\n", got);
    sigprocmask(SIG_UNBLOCK, &set, NULL);
    printf("unblocked: %d\n", got);
    signal(SIGTERM, SIG_DFL);
    fflush(stdout);
    raise(SIGTERM);
    printf("not reached\n");
    return 0;
}

static int ports_probe(void) {
    printf("ioperm %d iopl %d\n", ioperm(0x40, 4, 1), iopl(3));
    __asm__ volatile("cli");
    unsigned char a = inb(0x61);
    __asm__ volatile("sti");
    printf("port 0x61 read: %s\n", a != 0xff ? "yes" : "all ones");
    /* The BIOS tick must advance while the program runs. */
    volatile unsigned long spin = 0;
    long long t0 = ns(CLOCK_MONOTONIC);
    while (ns(CLOCK_MONOTONIC) - t0 < 200000000LL) spin++;
    printf("200 ms passed with interrupts on\n");
    return 0;
}

/* Low memory from the program: its segments are based at P, so physical
 * address X is program address X - P. P is found the way any program at
 * ring 3 could: sgdt names the GDT's linear address, and the one P for
 * which the extender's GDT shows there, with P in its data descriptor, is
 * it. Only the probe does this, to type keys into the BIOS's buffer. */
extern char __executable_start[];
static unsigned long base_p;

static volatile unsigned char* phys(unsigned long x) {
    return (volatile unsigned char*)(x - base_p);
}

static unsigned long descriptor_base(volatile unsigned char* d) {
    return d[2] | d[3] << 8 | (unsigned long)d[4] << 16 | (unsigned long)d[7] << 24;
}

static int find_base(void) {
    struct __attribute__((packed)) {
        unsigned short limit;
        unsigned long base;
    } gdtr;
    __asm__ volatile("sgdt %0" : "=m"(gdtr));
    for (unsigned long b = 0x100000; b < 0x4000000; b += 0x1000) {
        base_p = b - (unsigned long)__executable_start;
        volatile unsigned char* g = phys(gdtr.base);
        if (g[8] == 0xff && g[9] == 0xff && g[13] == 0x9a && g[14] == 0xcf &&
            descriptor_base(g + 0x20) == base_p)
            return 1;
    }
    return 0;
}

/* The extender's GDT: found exactly where low memory is open to the program
 * (ORVKIT_LOWMEM=1), else where it is when the program's memory is DOSBox's
 * first XMS block, at 0x110000. */
static int lowmem_probe(void) {
    struct __attribute__((packed)) {
        unsigned short limit;
        unsigned long base;
    } gdtr;
    __asm__ volatile("sgdt %0" : "=m"(gdtr));
    if (getenv("ORVKIT_LOWMEM")) {
        if (!find_base()) return printf("no GDT found\n"), 1;
    } else {
        base_p = 0x110000 - (unsigned long)__executable_start;
    }
    volatile unsigned char* g = phys(gdtr.base);
    printf("the extender's GDT at program address 0x%08lx\n", (unsigned long)g);
    printf("read: 0x%02x\n", g[13]);
    return 0;
}

/* A pointer the compiler cannot see through. */
static volatile int* opaque(uintptr_t a) {
    __asm__("" : "+r"(a));
    return (volatile int*)a;
}

/* brk moved to a page's end: its last byte is the program's, the next one
 * faults. */
static int brk_probe(void) {
    uintptr_t cur = (uintptr_t)syscall(SYS_brk, 0);
    uintptr_t end = ((cur + 4095) & ~(uintptr_t)4095) + 4096;
    if ((uintptr_t)syscall(SYS_brk, end) != end) return printf("brk failed\n"), 1;
    *(volatile char*)opaque(end - 1) = 1;
    printf("brk end 0x%08lx, last byte written\n", (unsigned long)end);
    *(volatile char*)opaque(end) = 1;
    printf("past the end written\n");
    return 0;
}

/* System calls given pointers the program does not own. */
static int efault_probe(void) {
    static const char* const what[] = {"write from null", "read into null",
                                       "write from the gap below the image",
                                       "write across brk's end", "clock_gettime into null"};
    uintptr_t end = ((uintptr_t)syscall(SYS_brk, 0) + 4095) & ~(uintptr_t)4095;
    syscall(SYS_brk, end);
    for (int i = 0; i < 5; i++) {
        errno = 0;
        long r = i == 0   ? syscall(SYS_write, 1, opaque(16), 4)
                 : i == 1 ? syscall(SYS_read, 0, opaque(0), 4)
                 : i == 2 ? syscall(SYS_write, 1, opaque(0x08000000), 4)
                 : i == 3 ? syscall(SYS_write, 1, opaque(end - 2), 4)
                          : syscall(SYS_clock_gettime32, CLOCK_MONOTONIC, opaque(0));
        printf("%s: %ld %s\n", what[i], r, strerror(errno));
    }
    memcpy((char*)opaque(end - 2), "ok", 2);
    long r = syscall(SYS_write, 1, opaque(end - 2), 2);
    printf(" <- write of brk's last 2 bytes: %ld\n", r);
    return 0;
}

/* A keystroke (scan code << 8 | character) put in the BIOS's buffer, as its
 * keyboard interrupt would. */
static void type_key(unsigned short key) {
    volatile unsigned short* head = (volatile unsigned short*)phys(0x41a);
    volatile unsigned short* tail = (volatile unsigned short*)phys(0x41c);
    unsigned short start = *(volatile unsigned short*)phys(0x480);
    unsigned short end = *(volatile unsigned short*)phys(0x482);
    if (!start) start = 0x1e, end = 0x3e;
    __asm__ volatile("cli");
    unsigned short t = *tail, next = (unsigned short)(t + 2 == end ? start : t + 2);
    if (next != *head) {
        *(volatile unsigned short*)phys(0x400 + t) = key;
        *tail = next;
    }
    __asm__ volatile("sti");
}

static void type_text(const char* s) {
    for (; *s; s++)
        type_key((unsigned short)(*s == '\r' ? 0x1c0d : *s == '\b' ? 0x0e08 : (unsigned char)*s));
}

/* keys: the console's line read and Ctrl-C, through keys typed first. */
static int keys_probe(const char* how) {
    if (!find_base()) return printf("no GDT found\n"), 1;
    struct sigaction sa = {0};
    sa.sa_handler = on_sig;
    if (!strcmp(how, "line")) {
        type_text("ab\bc d\r");
        char line[32] = {0};
        ssize_t n = read(0, line, sizeof line - 1);
        printf("read %zd: %s", n, line);
        return 0;
    }
    if (strcmp(how, "default") != 0) {
        if (!strcmp(how, "restart")) sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, NULL);
    }
    type_text("x");
    type_key(0x2e03); /* Ctrl-C */
    if (!strcmp(how, "restart")) type_text("after\r");
    char line[32] = {0};
    errno = 0;
    ssize_t n = read(0, line, sizeof line - 1);
    printf("read %zd errno %s, SIGINT handler %s\n", n, n < 0 ? strerror(errno) : "-",
           got == SIGINT ? "ran" : "did not run");
    if (n > 0) printf("line: %s", line);
    return 0;
}

/* midnight: the BIOS's tick count set to just before midnight, and reset
 * to 0 when it gets there, as the BIOS's timer interrupt does (DOSBox's
 * counts on past a day); the monotonic clock read across it for a second. */
static int midnight_probe(void) {
    if (!find_base()) return printf("no GDT found\n"), 1;
    volatile unsigned long* ticks = (volatile unsigned long*)phys(0x46c);
    volatile unsigned char* midnight = phys(0x470);
    const unsigned long day = 0x1800b0;
    __asm__ volatile("cli");
    *ticks = day - 5; /* a quarter of a second before midnight */
    __asm__ volatile("sti");
    long long start = ns(CLOCK_MONOTONIC), last = start;
    long backwards = 0, resets = 0;
    for (long i = 0; i < 50000000L && last - start < 1000000000LL; i++) {
        __asm__ volatile("cli");
        if (*ticks >= day) *ticks -= day, *midnight = 1, resets++;
        __asm__ volatile("sti");
        long long t = ns(CLOCK_MONOTONIC);
        if (t < last) backwards++;
        last = t;
    }
    printf("across midnight (%ld reset): backwards %ld, %s\n", resets, backwards,
           last - start >= 1000000000LL && last - start < 1100000000LL ? "one second passed"
                                                                       : "clock off");
    return 0;
}

/* type KEYS: keys left in the BIOS's buffer for the next program, ^M for
 * ENTER and ^C for Ctrl-C. */
static int type_probe(const char* keys) {
    if (!find_base()) return printf("no GDT found\n"), 1;
    for (const char* k = keys; *k; k++) {
        if (k[0] == '^' && k[1] == 'M')
            type_key(0x1c0d), k++;
        else if (k[0] == '^' && k[1] == 'C')
            type_key(0x2e03), k++;
        else
            type_key((unsigned char)*k);
    }
    return 0;
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    const char* what = argc > 1 ? argv[1] : "";
    if (!strcmp(what, "clock")) return clock_probe(atoi(argc > 2 ? argv[2] : "300"));
    if (!strcmp(what, "files")) return files_probe();
    if (!strcmp(what, "signal")) return signal_probe();
    if (!strcmp(what, "ports")) return ports_probe();
    if (!strcmp(what, "keys")) return keys_probe(argc > 2 ? argv[2] : "line");
    if (!strcmp(what, "midnight")) return midnight_probe();
    if (!strcmp(what, "type")) return type_probe(argc > 2 ? argv[2] : "");
    if (!strcmp(what, "dirs")) {
        char cwd[80];
        printf("mkdir: %d\n", mkdir("PROBEDIR", 0755));
        int again = mkdir("PROBEDIR", 0755);
        printf("mkdir again: %d errno %s\n", again, strerror(errno));
        printf("chdir: %d\n", chdir("PROBEDIR"));
        printf("getcwd: %s\n", getcwd(cwd, sizeof cwd) ? cwd : "(failed)");
        FILE* f = fopen("IN.TXT", "w");
        fclose(f);
        int r = rmdir("../PROBEDIR");
        printf("rmdir of a folder in use: %d errno %s\n", r, strerror(errno));
        unlink("IN.TXT");
        printf("chdir ..: %d\n", chdir(".."));
        printf("rmdir: %d\n", rmdir("PROBEDIR"));
        return 0;
    }
    if (!strcmp(what, "stdin")) { /* what reads of 7 bytes give, escaped */
        char buf[7];
        ssize_t n;
        while ((n = read(0, buf, sizeof buf)) > 0)
            for (ssize_t i = 0; i < n; i++)
                if (buf[i] == '\n')
                    printf("\\n");
                else if (buf[i] == '\r')
                    printf("\\r");
                else
                    printf("%c", buf[i]);
        printf("|end %zd\n", n);
        return 0;
    }
    if (!strcmp(what, "env")) {
        for (int i = 0; i < argc; i++) printf("argv[%d]=%s\n", i, argv[i]);
        const char* v = getenv("ORVKIT_SIM");
        printf("ORVKIT_SIM=%s\n", v ? v : "(unset)");
        return 0;
    }
    if (!strcmp(what, "fault")) {
        printf("faulting\n");
        __builtin_trap();
    }
    if (!strcmp(what, "gp")) {
        __asm__ volatile("movl $0x28, %eax; movl %eax, %ds");
        return 0;
    }
    if (!strcmp(what, "alloc")) {
        size_t n = (size_t)atoi(argc > 2 ? argv[2] : "8") << 20;
        char* p = malloc(n);
        printf("malloc %zu MiB: %s\n", n >> 20, p ? "ok" : "failed");
        if (p) memset(p, 1, n), free(p);
        return p ? 0 : 1;
    }
    if (!strcmp(what, "unserved")) return (int)syscall(SYS_fork);
    if (!strcmp(what, "status")) return atoi(argc > 2 ? argv[2] : "0");
    if (!strcmp(what, "null-read")) return printf("read: %d\n", *opaque(0)), 0;
    if (!strcmp(what, "null-write")) return *opaque(0) = 1, printf("written\n"), 0;
    if (!strcmp(what, "brk")) return brk_probe();
    if (!strcmp(what, "lowmem")) return lowmem_probe();
    if (!strcmp(what, "efault")) return efault_probe();
    printf(
        "probe: clock files dirs signal ports keys type stdin env fault gp alloc unserved "
        "status null-read null-write brk lowmem efault\n");
    return 0;
}
