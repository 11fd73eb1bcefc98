/* SPDX-License-Identifier: MIT
 * Calls into real mode: a BIOS or DOS interrupt, or a far call (the XMS
 * driver). switch.S does the switch; here the registers go in and out. */
#include "kernel.h"

u8 xfer[XFER_SIZE] __attribute__((aligned(16)));

struct rmregs rm_new(void) {
    struct rmregs r;
    memset(&r, 0, sizeof r);
    r.ds = r.es = rm_seg;
    return r;
}

/* Real mode found paging on (switch.S): said once, then the way out. */
static void check_paging_off(void) {
    static int said;
    if (!rm_paging_seen || said) return;
    said = 1;
    refuse("real mode was entered with paging on", 0);
}

void rm_int(u8 vec, struct rmregs* r) {
    rm_regs = *r;
    rm_kind = 0;
    rm_int_no = vec;
    rm_switch();
    *r = rm_regs;
    check_paging_off();
}

void rm_far_call(u16 seg, u16 off, struct rmregs* r) {
    rm_regs = *r;
    rm_kind = 1;
    rm_far_target[0] = off;
    rm_far_target[1] = seg;
    rm_switch();
    *r = rm_regs;
    check_paging_off();
}

int dos_call(struct rmregs* r) {
    rm_int(0x21, r);
    if (r->flags & 1) return -(int)(r->eax & 0xffff);
    return (int)(r->eax & 0xffff);
}
