/* SPDX-License-Identifier: MIT
 * Time: the monotonic clock at the timer's 1,193,180 Hz, the real-time
 * clock from DOS's date and time at start plus the monotonic clock, sleeps
 * and alarm(). */
#include "kernel.h"

#define PIT_HZ 1193180u

static void units_to_ts(u64 u, s64* sec, u32* nsec) {
    *sec = (s64)(u / PIT_HZ);
    *nsec = (u32)((u % PIT_HZ) * 1000000000ull / PIT_HZ);
}

static int now(u32 clock, s64* sec, u32* nsec) {
    u64 u = clock_pit_units();
    switch (clock) {
        case 0:
        case 5:
        case 8:
        case 11: /* REALTIME, _COARSE, _ALARM, TAI */
            units_to_ts(u, sec, nsec);
            *sec += clock_realtime_base();
            return 0;
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
        case 7:
        case 9:
            units_to_ts(u, sec, nsec);
            return 0;
        default:
            return -EINVAL;
    }
}

/* The real-time interval timer (alarm, setitimer ITIMER_REAL): SIGALRM
 * when it runs out, looked at whenever the kernel returns to the program
 * (each system call, each timer tick). */
static u64 alarm_at, alarm_every;

void alarm_check(void) {
    if (!alarm_at) return;
    u64 t = clock_pit_units();
    if (t < alarm_at) return;
    alarm_at = alarm_every ? t + alarm_every : 0;
    signal_raise(14);
}

static u64 tv_units(const u32* tv) {
    return (u64)tv[0] * PIT_HZ + (u64)tv[1] * PIT_HZ / 1000000u;
}

static void units_tv(u64 u, u32* tv) {
    tv[0] = (u32)(u / PIT_HZ);
    tv[1] = (u32)((u % PIT_HZ) * 1000000u / PIT_HZ);
}

static int itimer(u32 which, u32 new_at, u32 old_at) {
    if (which != 0) return -EINVAL; /* only ITIMER_REAL */
    u64 t = clock_pit_units();
    if (old_at) {
        if (!user_range_ok(old_at, 16)) return -EFAULT;
        u32* o = uptr(old_at);
        units_tv(alarm_every, o);
        units_tv(alarm_at > t ? alarm_at - t : 0, o + 2);
        if (alarm_at && alarm_at <= t) o[3] = 1; /* due now, not off */
    }
    if (new_at) {
        if (!user_range_ok(new_at, 16)) return -EFAULT;
        const u32* n = uptr(new_at);
        if (n[1] >= 1000000u || n[3] >= 1000000u) return -EINVAL;
        u64 value = tv_units(n + 2);
        alarm_every = tv_units(n);
        alarm_at = value ? t + value : 0;
        if (value && !alarm_at) alarm_at = 1;
    }
    return 0;
}

/* Waits with interrupts on (the BIOS's wait, in slices), so the tick goes on;
 * Ctrl-C ends the wait early. */
static int sleep_units(u64 units) {
    u64 end = clock_pit_units() + units;
    for (;;) {
        u64 t = clock_pit_units();
        if (t >= end) return 0;
        if (break_hit) return -EINTR;
        u64 us = (end - t) * 1000000ull / PIT_HZ;
        if (us > 50000) us = 50000;
        struct rmregs r = rm_new();
        r.eax = 0x8600;
        r.ecx = (u32)(us >> 16);
        r.edx = (u32)us & 0xffff;
        rm_int(0x15, &r);
        if (r.flags & 1) { /* no BIOS wait: let one interrupt come */
            r = rm_new();
            r.eax = 0x0000;
            rm_int(0x28, &r);
        }
    }
}

static int put_ts(u32 at, int wide, s64 sec, u32 nsec) {
    if (!user_range_ok(at, wide ? 16 : 8)) return -EFAULT;
    u32* p = uptr(at);
    if (wide) {
        p[0] = (u32)sec, p[1] = (u32)(sec >> 32), p[2] = nsec, p[3] = 0;
    } else {
        p[0] = (u32)sec, p[1] = nsec;
    }
    return 0;
}

static int get_units(u32 at, int wide, u64* u) {
    if (!user_range_ok(at, wide ? 16 : 8)) return -EFAULT;
    const u32* p = uptr(at);
    s64 sec = wide ? (s64)((u64)p[1] << 32 | p[0]) : (s32)p[0];
    u32 nsec = wide ? p[2] : p[1];
    if (sec < 0 || nsec >= 1000000000u) return -EINVAL;
    *u = (u64)sec * PIT_HZ + (u64)nsec * PIT_HZ / 1000000000u;
    return 0;
}

int sys_time(u32 nr, struct frame* f, u32* ret) {
    u32 a = f->ebx, b = f->ecx, c = f->edx, d = f->esi;
    s64 sec;
    u32 nsec;
    int r;
    switch (nr) {
        case 265:
        case 403: /* clock_gettime, clock_gettime64 */
            r = now(a, &sec, &nsec);
            if (!r) r = put_ts(b, nr == 403, sec, nsec);
            break;
        case 266:
        case 406: /* clock_getres: one timer count */
            r = now(a, &sec, &nsec);
            if (!r && b) r = put_ts(b, nr == 406, 0, 838);
            break;
        case 78: /* gettimeofday */
            now(0, &sec, &nsec);
            r = a ? put_ts(a, 0, sec, nsec / 1000) : 0;
            break;
        case 13: /* time */
            now(0, &sec, &nsec);
            if (a && user_range_ok(a, 4)) *(u32*)uptr(a) = (u32)sec;
            r = (int)sec;
            break;
        case 162:
        case 267:
        case 407: { /* nanosleep, clock_nanosleep(_time64) */
            u64 u;
            int wide = nr == 407;
            u32 req = nr == 162 ? a : c;
            r = get_units(req, wide, &u);
            if (!r && nr != 162 && (b & 1)) { /* TIMER_ABSTIME */
                now(a, &sec, &nsec);
                u64 t = (u64)sec * PIT_HZ + (u64)nsec * PIT_HZ / 1000000000u;
                u = u > t ? u - t : 0;
            }
            if (!r) r = sleep_units(u);
            (void)d;
            break;
        }
        case 27: { /* alarm */
            u64 t = clock_pit_units();
            u32 left = alarm_at > t ? (u32)((alarm_at - t + PIT_HZ - 1) / PIT_HZ) : 0;
            alarm_at = a ? t + (u64)a * PIT_HZ : 0;
            r = (int)left;
            break;
        }
        case 104: /* setitimer */
            r = itimer(a, b, c);
            break;
        case 105: /* getitimer */
            r = itimer(a, 0, b);
            break;
        default:
            return 0;
    }
    *ret = (u32)r;
    return 1;
}
