/* SPDX-License-Identifier: MIT
 * The clock: the BIOS tick count (18.2 Hz, kept by the BIOS's IRQ 0
 * handler, which runs while the program does) times 65536, plus how far the
 * timer's channel 0 has counted into the current tick, gives 1,193,180 Hz.
 * The channel runs as a rate generator (mode 2) while the extender runs:
 * in the BIOS's square-wave mode the count steps by 2 twice a tick and the
 * position in the tick cannot be read. The tick count goes back to 0 at
 * midnight; the clock adds the day and never runs backwards. */
#include "kernel.h"

#define TICKS_PER_DAY 0x1800b0u
static u32 last_ticks;
static u64 total_ticks; /* BIOS ticks since the extender started */
static u64 start_units, last_units;
static int clock_set;
static s64 realtime_base; /* seconds since 1970 at start_units */

static u64 raw_units(void) {
    outb(0x43, 0x00); /* latch channel 0 */
    u8 lo = inb(0x40);
    u8 hi = inb(0x40);
    u16 into = (u16)(0u - (u32)(lo | hi << 8)); /* counts down from 65536 */
    u32 ticks = *(volatile u32*)phys_ptr(0x46c);
    /* An IRQ 0 still pending while the count has just begun again: the
     * BIOS has not counted that tick yet. */
    outb(0x20, 0x0a);
    if ((inb(0x20) & 1) && into < 0x8000) ticks++;
    if (ticks >= last_ticks)
        total_ticks += ticks - last_ticks;
    else if (last_ticks <= TICKS_PER_DAY) /* the BIOS's reset at midnight */
        total_ticks += TICKS_PER_DAY - last_ticks + ticks;
    else /* a count that ran past a day (emulators) and wrapped at 32 bits */
        total_ticks += (u32)(ticks - last_ticks);
    last_ticks = ticks;
    return (total_ticks << 16) + into;
}

static int days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    int era = y / 400;
    int yoe = y - era * 400;
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void clock_init(void) {
    outb(0x43, 0x34); /* channel 0, low then high byte, mode 2 */
    outb(0x40, 0);
    outb(0x40, 0);
    clock_set = 1;
    last_ticks = *(volatile u32*)phys_ptr(0x46c);
    struct rmregs d = rm_new(), t = rm_new();
    d.eax = 0x2a00;
    dos_call(&d);
    t.eax = 0x2c00;
    dos_call(&t);
    start_units = last_units = raw_units();
    int days =
        days_from_civil((int)(d.ecx & 0xffff), (int)((d.edx >> 8) & 0xff), (int)(d.edx & 0xff));
    /* DOS keeps local time and knows no zone: it is taken as UTC. */
    realtime_base = (s64)days * 86400 + ((t.ecx >> 8) & 0xff) * 3600 + (t.ecx & 0xff) * 60 +
                    ((t.edx >> 8) & 0xff);
}

void clock_restore(void) {
    if (!clock_set) return;
    outb(0x43, 0x36); /* the BIOS's square wave, 65536 */
    outb(0x40, 0);
    outb(0x40, 0);
    clock_set = 0;
}

u64 clock_pit_units(void) {
    u64 u = raw_units();
    if (u < last_units) u = last_units;
    last_units = u;
    return u - start_units;
}

s64 clock_realtime_base(void) {
    return realtime_base;
}
