/* SPDX-License-Identifier: MIT
 * Processor faults: one line naming the fault and where, then back to DOS
 * with everything put back. */
#include "kernel.h"

static const char* const fault_names[20] = {"divide error",
                                            "debug trap",
                                            "non-maskable interrupt",
                                            "breakpoint (int3)",
                                            "overflow (into)",
                                            "bound range exceeded",
                                            "invalid opcode",
                                            "device not available",
                                            "double fault",
                                            "coprocessor segment overrun",
                                            "invalid TSS",
                                            "segment not present",
                                            "stack fault",
                                            "general protection fault",
                                            "page fault",
                                            "reserved exception 15",
                                            "floating-point error",
                                            "alignment check",
                                            "machine check",
                                            "SIMD floating-point error"};

void fault(struct frame* f) {
    u32 cr2;
    __asm__ volatile("mov %%cr2, %0" : "=r"(cr2));
    u32 at = f->eip;
    if (f->vec == 3) at--; /* int3 stops after itself: name the instruction */
    say("orvstub: ");
    say(f->vec < 20 ? fault_names[f->vec] : "processor exception ");
    if (f->vec >= 20) say_dec(f->vec);
    say(" at ");
    say_hex(at);
    if (f->vec == 13 && f->err) {
        say(" (selector ");
        say_hex(f->err);
        say(")");
    }
    if (f->vec == 14) { /* the address it touched, as the program names it */
        say(f->err & 2 ? " (writing address " : " (reading address ");
        say_hex((f->cs & 3) == 3 ? paging_user_address(cr2) : cr2);
        say(")");
    }
    if ((f->cs & 3) != 3) say(" in the extender itself");
    say("\r\n");
    extender_exit(EXIT_FAULT);
}
