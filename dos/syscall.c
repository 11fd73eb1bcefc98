/* SPDX-License-Identifier: MIT
 * The kernel's entry from the interrupt stubs, and the program's system
 * calls by group. A call no group serves ends the program with one line
 * naming it: a program that goes on after a call it thinks was done would
 * be wrong in ways harder to see. */
#include "kernel.h"

int irq_reflect(u32 vec);

static void unserved(u32 nr) {
    say("orvstub: the program made system call ");
    say_dec(nr);
    say(", which this extender does not serve\r\n");
    extender_exit(EXIT_EXTENDER);
}

void syscall_entry(struct frame* f) {
    u32 nr = f->eax, ret = 0;
    if (!sys_file(nr, f, &ret) && !sys_mem(nr, f, &ret) && !sys_time(nr, f, &ret) &&
        !sys_proc(nr, f, &ret)) {
        int r = signal_sys(f, nr, &ret);
        if (r == 2) return; /* sigreturn: the frame is the interrupted one */
        if (!r) unserved(nr);
    }
    f->eax = ret;
}

void kernel_entry(struct frame* f) {
    if (f->vec == 0x80)
        syscall_entry(f);
    else if (irq_reflect(f->vec))
        ;
    else if (f->vec < 32)
        fault(f);
    /* Anything else is a spurious vector nobody raises on purpose. */
    if ((f->cs & 3) == 3) {
        if (break_hit) {
            break_hit = 0;
            signal_raise(2);
        }
        alarm_check();
        signal_pending_deliver(f);
    }
}
