/* SPDX-License-Identifier: MIT
 * Extended memory for the program and the A20 line. With an XMS driver
 * (HIMEM.SYS, DOSBox's own) the memory is one locked XMS block and the
 * driver switches A20; without one, the BIOS's count of memory above 1 MiB
 * (int 15h, AH=88h) is taken whole and A20 is switched by the BIOS or the
 * fast-A20 port. Either way it is all given back on the way out. */
#include "kernel.h"

struct memory program_memory;

/* The program's addresses start at its link address (0x08048000) and must
 * not wrap: 1 GiB is more than a board has and far from that. */
#define MAX_KIB (1024u * 1024u)

static u16 xms_seg, xms_off; /* the driver's entry, 0:0 without one */
static u16 xms_handle;
static int xms_locked, xms_a20;
static int bios_a20, port92_a20; /* what we switched on ourselves */

static int xms(struct rmregs* r) {
    rm_far_call(xms_seg, xms_off, r);
    return (r->eax & 0xffff) == 1;
}

static void xms_find(void) {
    struct rmregs r = rm_new();
    r.eax = 0x4300;
    rm_int(0x2f, &r);
    if ((r.eax & 0xff) != 0x80) return;
    r = rm_new();
    r.eax = 0x4310;
    rm_int(0x2f, &r);
    xms_seg = r.es;
    xms_off = (u16)r.ebx;
}

/* Wraps at 1 MiB when A20 is off: the word at 0:500h shows through at
 * FFFF:510h. */
static int a20_on(void) {
    volatile u32* low = phys_ptr(0x000500);
    volatile u32* high = phys_ptr(0x100500);
    u32 saved_low = *low, saved_high = *high;
    *low = 0x5a5aa5a5u;
    *high = ~0x5a5aa5a5u;
    int on = *low != *high;
    *high = saved_high;
    *low = saved_low;
    return on;
}

void a20_enable(void) {
    if (a20_on()) return;
    if (xms_seg) {
        struct rmregs r = rm_new();
        r.eax = 0x0500; /* local enable: counted, so we undo only ours */
        if (xms(&r)) xms_a20 = 1;
        if (a20_on()) return;
    }
    struct rmregs r = rm_new();
    r.eax = 0x2401;
    rm_int(0x15, &r);
    if (!(r.flags & 1) && a20_on()) {
        bios_a20 = 1;
        return;
    }
    u8 v = inb(0x92);
    outb(0x92, (u8)((v | 2) & ~1)); /* bit 0 would reset the machine */
    for (int i = 0; i < 100000 && !a20_on(); i++) inb(0x80);
    if (a20_on()) {
        port92_a20 = 1;
        return;
    }
    refuse("cannot switch the A20 line on: the memory above 1 MiB cannot be reached", 0);
}

void a20_restore(void) {
    if (xms_a20) {
        struct rmregs r = rm_new();
        r.eax = 0x0600;
        xms(&r);
        xms_a20 = 0;
    }
    if (bios_a20) {
        struct rmregs r = rm_new();
        r.eax = 0x2400;
        rm_int(0x15, &r);
        bios_a20 = 0;
    }
    if (port92_a20) {
        outb(0x92, (u8)(inb(0x92) & ~3));
        port92_a20 = 0;
    }
}

static void too_little(u32 have_kib, u32 need_kib) {
    say("orvstub: too little extended memory: ");
    say_dec(have_kib);
    say(xms_seg ? " KiB free in XMS" : " KiB free (no XMS driver; the BIOS's count)");
    say(", the program needs ");
    say_dec(need_kib);
    say(" KiB\r\n");
    extender_exit(EXIT_EXTENDER);
}

/* The page tables from the block's top; what is left must still hold the
 * program. */
static void carve_tables(u32 minimum, u32 have_kib) {
    u32 t = paging_table_bytes(program_memory.base, program_memory.size);
    u32 need_kib = (minimum + t + 4096 + 1023) / 1024;
    if (program_memory.size < t || program_memory.size - t < minimum)
        too_little(have_kib, need_kib);
    program_memory.size -= t;
    program_memory.tables = t;
}

void memory_take(u32 minimum) {
    u32 need_kib = (minimum + 4096 + 1023) / 1024; /* + alignment to a page */
    xms_find();
    if (xms_seg) {
        struct rmregs r = rm_new();
        r.eax = 0x0000;
        xms(&r);
        int v3 = (r.eax & 0xffff) >= 0x0300;
        u32 largest;
        r = rm_new();
        r.eax = v3 ? 0x8800 : 0x0800;
        rm_far_call(xms_seg, xms_off, &r);
        largest = v3 ? r.eax : (r.eax & 0xffff);
        if (largest < need_kib) too_little(largest, need_kib);
        if (largest > MAX_KIB) largest = MAX_KIB;
        r = rm_new();
        r.eax = v3 ? 0x8900 : 0x0900;
        r.edx = largest;
        if (!xms(&r)) too_little(0, need_kib);
        xms_handle = (u16)r.edx;
        r = rm_new();
        r.eax = 0x0c00;
        r.edx = xms_handle;
        if (!xms(&r)) refuse("the XMS driver would not lock the memory block", 0);
        xms_locked = 1;
        u32 addr = ((r.edx & 0xffff) << 16) | (r.ebx & 0xffff);
        u32 aligned = (addr + 4095) & ~4095u;
        program_memory.base = aligned;
        program_memory.size = (largest * 1024 - (aligned - addr)) & ~4095u;
        carve_tables(minimum, largest);
        a20_enable();
        return;
    }
    struct rmregs r = rm_new();
    r.eax = 0x8800;
    rm_int(0x15, &r);
    u32 kib = (r.flags & 1) ? 0 : (r.eax & 0xffff);
    /* The first 64 KiB above 1 MiB (the HMA) stay DOS's. */
    u32 usable = kib > 64 ? kib - 64 : 0;
    if (usable < need_kib) too_little(usable, need_kib);
    if (usable > MAX_KIB) usable = MAX_KIB;
    program_memory.base = 0x110000;
    program_memory.size = usable * 1024;
    carve_tables(minimum, usable);
    a20_enable();
}

void memory_release(void) {
    if (!xms_handle) return;
    struct rmregs r = rm_new();
    if (xms_locked) {
        r.eax = 0x0d00;
        r.edx = xms_handle;
        xms(&r);
        xms_locked = 0;
    }
    r = rm_new();
    r.eax = 0x0a00;
    r.edx = xms_handle;
    xms(&r);
    xms_handle = 0;
}
