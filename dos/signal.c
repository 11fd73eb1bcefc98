/* SPDX-License-Identifier: MIT
 * Signals: SIGINT from Ctrl-C / Ctrl-Break, SIGALRM from alarm(), and what
 * the program raises itself. A handler gets the frame Linux's i386 kernel
 * builds (return address = the program's restorer, signal number, siginfo,
 * ucontext), so musl's handlers and its sigreturn trampolines work; the
 * interrupted registers and x87 state are kept in the frame and checked on
 * the way back, so a handler cannot raise its privilege. */
#include "kernel.h"
#include "selectors.h"

#define NSIG 65
#define SA_NODEFER 0x40000000u
#define SA_RESETHAND 0x80000000u
#define SA_RESTART 0x10000000u
#define SA_RESTORER 0x04000000u
#define SA_SIGINFO 4u

struct kaction {
    u32 handler, flags, restorer, mask[2];
};
static struct kaction actions[NSIG];
static u64 blocked, pending;

struct sigframe {
    u32 ret, sig, pinfo, puc;
    u32 info[32];
    struct {
        u32 flags, link, ss_sp, ss_flags, ss_size;
        u32 gregs[19];
        u32 fpregs, oldmask, cr2;
        u32 sigmask[32];
    } uc;
    u8 fpstate[108];
    u32 pad;
};

static u64 bit(int sig) {
    return (u64)1 << (sig - 1);
}

void signal_raise(int sig) {
    if (sig > 0 && sig < NSIG) pending |= bit(sig);
}

/* True when a read waiting now should end with EINTR for a pending SIGINT:
 * it has a handler, or the default action, which ends the program. */
int signal_would_interrupt(void) {
    return actions[2].handler != 1;
}

static int ignored_by_default(int sig) {
    return sig == 17 || sig == 28 || sig == 23;
}

/* The signal delivered next, 0 when none: with SA_RESTART on its handler a
 * call it interrupted starts again once the handler returns. */
static int next_signal(void) {
    u64 ready = pending & ~blocked;
    if (!ready) return 0;
    int sig = 1;
    while (!(ready & bit(sig))) sig++;
    return sig;
}

int signal_restarts(void) {
    int sig = next_signal();
    return sig && actions[sig].handler > 1 && (actions[sig].flags & SA_RESTART);
}

int signal_pending_deliver(struct frame* f) {
    int sig = next_signal();
    if (!sig) return 0;
    pending &= ~bit(sig);
    struct kaction* a = &actions[sig];
    if (a->handler == 1 || (a->handler == 0 && ignored_by_default(sig))) return 0;
    if (a->handler == 0) extender_exit(128 + sig);
    if (!(a->flags & SA_RESTORER)) {
        say("orvstub: a signal handler without a restorer cannot return\r\n");
        extender_exit(EXIT_EXTENDER);
    }
    u32 sp = ((f->esp - sizeof(struct sigframe)) & ~15u) - 4;
    if (!user_range_ok(sp, sizeof(struct sigframe))) {
        say("orvstub: no room on the program's stack for a signal handler\r\n");
        extender_exit(EXIT_FAULT);
    }
    struct sigframe* s = uptr(sp);
    memset(s, 0, sizeof *s);
    s->ret = a->restorer;
    s->sig = (u32)sig;
    s->pinfo = sp + offsetof(struct sigframe, info);
    s->puc = sp + offsetof(struct sigframe, uc);
    s->info[0] = (u32)sig;
    s->info[2] = 0x80; /* SI_KERNEL */
    u32* g = s->uc.gregs;
    g[0] = f->gs, g[1] = f->fs, g[2] = f->es, g[3] = f->ds;
    g[4] = f->edi, g[5] = f->esi, g[6] = f->ebp, g[7] = f->esp;
    g[8] = f->ebx, g[9] = f->edx, g[10] = f->ecx, g[11] = f->eax;
    g[12] = f->vec, g[13] = f->err, g[14] = f->eip, g[15] = f->cs;
    g[16] = f->eflags, g[17] = f->esp, g[18] = f->ss;
    s->uc.fpregs = sp + offsetof(struct sigframe, fpstate);
    s->uc.sigmask[0] = (u32)blocked;
    s->uc.sigmask[1] = (u32)(blocked >> 32);
    s->uc.oldmask = (u32)blocked;
    __asm__ volatile("fnsave %0" : "=m"(s->fpstate));
    blocked |= ((u64)a->mask[1] << 32 | a->mask[0]);
    if (!(a->flags & SA_NODEFER)) blocked |= bit(sig);
    blocked &= ~(bit(9) | bit(19));
    f->eip = a->handler;
    f->esp = sp;
    f->eax = (u32)sig;
    f->edx = s->pinfo;
    f->ecx = s->puc;
    f->eflags &= ~0x100u; /* no single step into the handler */
    if (a->flags & SA_RESETHAND) a->handler = 0;
    return 1;
}

static u32 user_selector(u32 sel) {
    sel &= 0xffff;
    return (sel == 0 || sel == (SEL_UDATA | 3) || sel == (SEL_TLS | 3)) ? sel : (SEL_UDATA | 3);
}

static int sigreturn(struct frame* f, u32 frame_addr) {
    if (!user_range_ok(frame_addr, sizeof(struct sigframe))) {
        say("orvstub: sigreturn with a frame outside the program's memory\r\n");
        extender_exit(EXIT_FAULT);
    }
    struct sigframe* s = uptr(frame_addr);
    const u32* g = s->uc.gregs;
    f->gs = user_selector(g[0]), f->fs = user_selector(g[1]);
    f->es = user_selector(g[2]), f->ds = user_selector(g[3]);
    f->edi = g[4], f->esi = g[5], f->ebp = g[6];
    f->ebx = g[8], f->edx = g[9], f->ecx = g[10], f->eax = g[11];
    f->eip = g[14];
    f->cs = SEL_UCODE | 3;
    f->eflags = (g[16] & 0x00240fd5u) | 0x3002u;
    f->esp = g[17];
    f->ss = SEL_UDATA | 3;
    __asm__ volatile("frstor %0" ::"m"(s->fpstate));
    blocked = ((u64)s->uc.sigmask[1] << 32 | s->uc.sigmask[0]) & ~(bit(9) | bit(19));
    return 2;
}

static int mask_op(u32 how, u32 set, u32 old) {
    if (old) {
        if (!user_range_ok(old, 8)) return -EFAULT;
        u32* o = uptr(old);
        o[0] = (u32)blocked, o[1] = (u32)(blocked >> 32);
    }
    if (!set) return 0;
    if (!user_range_ok(set, 8)) return -EFAULT;
    const u32* s = uptr(set);
    u64 m = (u64)s[1] << 32 | s[0];
    if (how == 0)
        blocked |= m;
    else if (how == 1)
        blocked &= ~m;
    else if (how == 2)
        blocked = m;
    else
        return -EINVAL;
    blocked &= ~(bit(9) | bit(19));
    return 0;
}

/* 1: served, 2: sigreturn (the frame is already the interrupted one), 0: not ours. */
int signal_sys(struct frame* f, u32 nr, u32* ret) {
    u32 a = f->ebx, b = f->ecx, c = f->edx;
    switch (nr) {
        case 174: /* rt_sigaction */
            if (a == 0 || a >= NSIG || a == 9 || a == 19) {
                *ret = (u32)-EINVAL;
                return 1;
            }
            if (c) {
                if (!user_range_ok(c, sizeof(struct kaction))) {
                    *ret = (u32)-EFAULT;
                    return 1;
                }
                memcpy(uptr(c), &actions[a], sizeof(struct kaction));
            }
            if (b) {
                if (!user_range_ok(b, sizeof(struct kaction))) {
                    *ret = (u32)-EFAULT;
                    return 1;
                }
                memcpy(&actions[a], uptr(b), sizeof(struct kaction));
            }
            *ret = 0;
            return 1;
        case 175: /* rt_sigprocmask */
            *ret = (u32)mask_op(a, b, c);
            return 1;
        case 119: /* sigreturn: __restore popped the return address and the number */
            return sigreturn(f, f->esp - 8);
        case 173: /* rt_sigreturn: __restore_rt popped the return address */
            return sigreturn(f, f->esp - 4);
        case 37:  /* kill */
        case 238: /* tkill */
        case 270: /* tgkill */
            signal_raise((int)(nr == 270 ? c : b));
            *ret = 0;
            return 1;
        case 176: /* rt_sigpending */
            if (!user_range_ok(a, 8)) {
                *ret = (u32)-EFAULT;
                return 1;
            }
            ((u32*)uptr(a))[0] = (u32)(pending & blocked);
            ((u32*)uptr(a))[1] = (u32)((pending & blocked) >> 32);
            *ret = 0;
            return 1;
    }
    return 0;
}
