/* SPDX-License-Identifier: MIT
 * The kernel's start and its one way out. The real-mode part has checked the
 * processor and switched to protected mode; here the extender takes what it
 * needs from DOS and the machine, in an order that the way out undoes. */
#include "kernel.h"
#include "selectors.h"

static void write_syscall_counts(void);

void extender_exit(int status) {
    /* A fault on the way out comes back here: the rest of the way only. */
    static int leaving;
    if (leaving++) status = EXIT_FAULT;
    if (leaving == 1) write_syscall_counts();
    /* Paging off before the tables' memory goes back to XMS. */
    paging_disable();
    clock_restore();
    irq_restore();
    a20_restore();
    memory_release();
    struct rmregs r = rm_new();
    r.eax = 0x4c00 | (u32)(status & 0xff);
    for (;;) rm_int(0x21, &r);
}

void refuse(const char* what, const char* detail) {
    say("orvstub: ");
    if (detail && *detail) {
        say(detail);
        say(": ");
    }
    say(what);
    say("\r\n");
    extender_exit(EXIT_EXTENDER);
}

/* The value of NAME=value in the DOS environment, or NULL. */
const char* dos_getenv(const char* key) {
    const char* env = dos_environment();
    u32 n = strlen(key);
    for (; *env; env += strlen(env) + 1)
        if (strncmp(env, key, n) == 0 && env[n] == '=' && env[n + 1]) return env + n + 1;
    return 0;
}

/* A file created for the extender's own use; -1 when it cannot be. */
static int create_file(const char* path, const char* what) {
    u32 n = strlen(path);
    if (n > 127) {
        say("orvstub: ");
        say(what);
        say(": the path is longer than DOS takes\r\n");
        extender_exit(EXIT_EXTENDER);
    }
    memcpy(xfer, path, n + 1);
    struct rmregs r = rm_new();
    r.eax = 0x3c00;
    r.ecx = 0;
    r.edx = xfer_off();
    int h = dos_call(&r);
    if (h < 0) refuse(what, path);
    return h;
}

/* ORVKIT_STDERR=FILE: standard error goes to FILE, since DOS's shell cannot
 * redirect it. */
static void redirect_stderr(void) {
    const char* path = dos_getenv("ORVKIT_STDERR");
    if (!path) return;
    int h = create_file(path, "cannot create the file ORVKIT_STDERR names");
    struct rmregs r = rm_new();
    r.eax = 0x4600;
    r.ebx = (u32)h;
    r.ecx = 2;
    dos_call(&r);
    r = rm_new();
    r.eax = 0x3e00;
    r.ebx = (u32)h;
    dos_call(&r);
}

/* ORVKIT_SYSCALLS=FILE: at the end, one line "NUMBER COUNT" for each system
 * call the program made, so that what a program asks of the extender can be
 * seen on DOS itself. */
static int syscalls_file = -1;

static void write_syscall_counts(void) {
    if (syscalls_file < 0) return;
    int h = syscalls_file;
    syscalls_file = -1;
    for (u32 nr = 0; nr < SYSCALL_COUNTED; nr++) {
        if (!syscall_counts[nr]) continue;
        char line[24];
        u32 n = 0, v = nr;
        char digits[11];
        for (int pass = 0; pass < 2; pass++) {
            int d = 0;
            do digits[d++] = (char)('0' + v % 10), v /= 10;
            while (v);
            while (d) line[n++] = digits[--d];
            line[n++] = pass ? '\r' : ' ';
            v = syscall_counts[nr];
        }
        line[n++] = '\n';
        dos_write_raw(h, (const u8*)line, n);
    }
    struct rmregs r = rm_new();
    r.eax = 0x3e00;
    r.ebx = (u32)h;
    dos_call(&r);
}

void kmain(void) {
    idt_setup();
    /* Ctrl-C's and critical errors' vectors first of all: from the first DOS
     * call on, DOS's own Ctrl-C handling would end us in real mode with
     * nothing put back. */
    irq_setup();
    text_init();
    redirect_stderr();
    const char* counts = dos_getenv("ORVKIT_SYSCALLS");
    if (counts) syscalls_file = create_file(counts, "cannot create the file ORVKIT_SYSCALLS names");
    struct loaded l;
    load_program(&l); /* takes the memory it needs */
    clock_init();
    u8* t = tss;
    memset(t, 0, 104);
    *(u32*)(t + 4) = (u32)kstack_top; /* esp0 */
    *(u32*)(t + 8) = SEL_KDATA;       /* ss0 */
    *(u16*)(t + 102) = 104;           /* no I/O bitmap: IOPL 3 rules */
    u32 top = l.lowest + program_memory.size;
    u32 sp = build_stack(&l, top);
    u32 image_end = (l.end + 4095) & ~4095u, stack_start = top - (1024u * 1024u);
    sys_mem_init(image_end, image_end, stack_start);
    /* ORVKIT_LOWMEM=1: low memory (the BIOS's data, DOS) open to the program
     * at its physical address less the program's base, for test tools that
     * type into the BIOS's keyboard buffer; a stray pointer there then does
     * not fault. */
    struct paging_layout pl = {l.lowest, image_end, stack_start, top};
    paging_enable(&pl, dos_getenv("ORVKIT_LOWMEM") != 0);
    static struct frame f;
    memset(&f, 0, sizeof f);
    f.ds = f.es = f.fs = f.gs = SEL_UDATA | 3;
    f.ss = SEL_UDATA | 3;
    f.cs = SEL_UCODE | 3;
    f.eip = l.entry;
    f.esp = sp;
    f.eflags = 0x3202; /* IOPL 3, interrupts on */
    struct frame* k = (struct frame*)((u32)kstack_top - sizeof f);
    *k = f;
    enter_frame(k);
}
