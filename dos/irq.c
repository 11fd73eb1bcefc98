/* SPDX-License-Identifier: MIT
 * The IDT, and hardware interrupts while the program runs. The BIOS's
 * master IRQs (vectors 8-15) are processor exceptions in protected mode, so
 * the master interrupt controller is moved to 0x50-0x57 for as long as the
 * extender runs; in real mode those vectors lead to small stubs that call
 * 8-15 (real16.S), and in protected mode every IRQ is reflected to real mode
 * the same way. The slave's vectors 0x70-0x77 collide with nothing. */
#include "kernel.h"
#include "selectors.h"

#define MASTER_BASE 0x50
#define HOOKED 11
static const u8 hooked_vectors[HOOKED] = {0x50, 0x51, 0x52, 0x53, 0x54, 0x55,
                                          0x56, 0x57, 0x1b, 0x23, 0x24};
static u32 saved_vectors[HOOKED];
static int irq_moved;

static void gate(int n, u32 handler, u8 type) {
    u8* g = idt + 8 * n;
    g[0] = (u8)handler;
    g[1] = (u8)(handler >> 8);
    g[2] = SEL_KCODE;
    g[3] = 0;
    g[4] = 0;
    g[5] = type;
    g[6] = (u8)(handler >> 16);
    g[7] = (u8)(handler >> 24);
}

void idt_setup(void) {
    for (int v = 0; v < 256; v++)
        gate(v, (u32)isr_stubs + 16 * v, 0x8e);   /* interrupt gate, DPL 0 */
    gate(0x80, (u32)isr_stubs + 16 * 0x80, 0xee); /* the program's int 0x80 */
}

static void pic_base(u8 master) {
    u8 mask = inb(0x21);
    outb(0x20, 0x11); /* ICW1: edge, cascade, ICW4 follows */
    outb(0x21, master);
    outb(0x21, 0x04); /* the slave on IRQ 2 */
    outb(0x21, 0x01); /* 8086 mode, normal end of interrupt */
    outb(0x21, mask);
}

void irq_setup(void) {
    u32* ivt = phys_ptr(0);
    for (int i = 0; i < HOOKED; i++) saved_vectors[i] = ivt[hooked_vectors[i]];
    for (int i = 0; i < 8; i++)
        ivt[MASTER_BASE + i] = ((u32)rm_seg << 16) | ((u32)irq_reflect16 + 3 * i);
    ivt[0x1b] = ivt[0x23] = ((u32)rm_seg << 16) | (u32)ctrl_c16;
    ivt[0x24] = ((u32)rm_seg << 16) | (u32)crit_err16;
    pic_base(MASTER_BASE);
    irq_moved = 1;
}

void irq_restore(void) {
    if (!irq_moved) return;
    pic_base(0x08);
    u32* ivt = phys_ptr(0);
    for (int i = 0; i < HOOKED; i++) ivt[hooked_vectors[i]] = saved_vectors[i];
    irq_moved = 0;
}

/* A hardware interrupt (or an NMI) taken in protected mode: the real-mode
 * handler runs it, end of interrupt included. */
int irq_reflect(u32 vec) {
    struct rmregs r = rm_new();
    if (vec >= MASTER_BASE && vec < MASTER_BASE + 8)
        rm_int((u8)(8 + vec - MASTER_BASE), &r);
    else if (vec >= 0x70 && vec < 0x78)
        rm_int((u8)vec, &r);
    else if (vec == 2)
        rm_int(2, &r);
    else
        return 0;
    return 1;
}
