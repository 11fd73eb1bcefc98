/* SPDX-License-Identifier: MIT
 * The kernel's entry from the interrupt stubs, and the program's system
 * calls by group. A call no group serves ends the program with one line
 * naming it: a program that goes on after a call it thinks was done would
 * be wrong in ways harder to see. */
#include "kernel.h"

/* Names of the calls a program is likeliest to try that have no meaning
 * here (no processes, no threads, no sockets, no folder listings). */
static const struct {
    u16 nr;
    const char* name;
} names[] = {{2, "fork"},
             {7, "waitpid"},
             {11, "execve"},
             {15, "chmod"},
             {42, "pipe"},
             {60, "umask"},
             {85, "readlink"},
             {94, "fchmod"},
             {102, "socketcall"},
             {114, "wait4"},
             {120, "clone"},
             {133, "fchdir"},
             {142, "_newselect"},
             {168, "poll"},
             {180, "pread64"},
             {181, "pwrite64"},
             {186, "sigaltstack"},
             {190, "vfork"},
             {220, "getdents64"},
             {240, "futex"},
             {254, "epoll_create"},
             {256, "epoll_wait"},
             {308, "pselect6"},
             {309, "ppoll"},
             {331, "pipe2"},
             {355, "getrandom"},
             {359, "socket"},
             {384, "arch_prctl"},
             {413, "pselect6_time64"},
             {414, "ppoll_time64"},
             {422, "futex_time64"}};

static void unserved(u32 nr) {
    say("orvstub: the program made system call ");
    say_dec(nr);
    for (u32 i = 0; i < sizeof names / sizeof names[0]; i++)
        if (names[i].nr == nr) {
            say(" (");
            say(names[i].name);
            say(")");
        }
    say(", which this extender does not serve\r\n");
    extender_exit(EXIT_EXTENDER);
}

KBSS u32 syscall_counts[SYSCALL_COUNTED];

void syscall_entry(struct frame* f) {
    u32 nr = f->eax, ret = 0;
    if (nr < SYSCALL_COUNTED) syscall_counts[nr]++;
    if (!sys_file(nr, f, &ret) && !sys_mem(nr, f, &ret) && !sys_time(nr, f, &ret) &&
        !sys_proc(nr, f, &ret)) {
        int r = signal_sys(f, nr, &ret);
        if (r == 2) return; /* sigreturn: the frame is the interrupted one */
        if (!r) unserved(nr);
    }
    f->eax = ret;
    if (ret == (u32)-EINTR && signal_restarts()) {
        f->eip -= 2; /* int 0x80 again, with the same registers */
        f->eax = nr;
    }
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
