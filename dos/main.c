/* SPDX-License-Identifier: MIT
 * The kernel's start and its one way out. The real-mode part has checked the
 * processor and switched to protected mode; here the extender takes what it
 * needs from DOS and the machine, in an order that the way out undoes. */
#include "kernel.h"
#include "selectors.h"

static int stderr_redirected;

void extender_exit(int status) {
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

/* ORVKIT_STDERR=FILE in the environment: standard error goes to FILE, since
 * DOS's shell cannot redirect it. */
static void redirect_stderr(void) {
    const char* env = phys_ptr((u32) * (u16*)phys_ptr((u32)psp_seg * 16 + 0x2c) * 16);
    static const char key[] = "ORVKIT_STDERR=";
    for (; *env; env += strlen(env) + 1) {
        if (strncmp(env, key, sizeof key - 1) != 0 || !env[sizeof key - 1]) continue;
        u32 n = strlen(env + sizeof key - 1);
        if (n > 127) refuse("ORVKIT_STDERR names a path longer than DOS takes", 0);
        memcpy(xfer, env + sizeof key - 1, n + 1);
        struct rmregs r = rm_new();
        r.eax = 0x3c00;
        r.ecx = 0;
        r.edx = xfer_off();
        int h = dos_call(&r);
        if (h < 0) refuse("cannot create the file ORVKIT_STDERR names", env + sizeof key - 1);
        r = rm_new();
        r.eax = 0x4600;
        r.ebx = (u32)h;
        r.ecx = 2;
        dos_call(&r);
        r = rm_new();
        r.eax = 0x3e00;
        r.ebx = (u32)h;
        dos_call(&r);
        stderr_redirected = 1;
        return;
    }
}

void kmain(void) {
    idt_setup();
    /* Ctrl-C's and critical errors' vectors first of all: from the first DOS
     * call on, DOS's own Ctrl-C handling would end us in real mode with
     * nothing put back. */
    irq_setup();
    text_init();
    redirect_stderr();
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
    sys_mem_init((l.end + 4095) & ~4095u, (l.end + 4095) & ~4095u, top - (1024u * 1024u));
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
