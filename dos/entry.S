/* SPDX-License-Identifier: MIT
 * Interrupt entry: one 16-byte stub per vector, so the kernel fills the IDT
 * by arithmetic. Every stub leaves the same frame (struct frame in
 * kernel.h): the processor's part, an error code (0 where the processor
 * pushes none), the vector, the segment registers and pushal. The program
 * runs at ring 3, so everything arrives on the kernel stack of the TSS. */
#include "selectors.h"
        .code32
        .text
        .p2align 4
        .globl isr_stubs
isr_stubs:
        .set vec, 0
        .rept 256
        .p2align 4
        .if (vec == 8) || ((vec >= 10) && (vec <= 14)) || (vec == 17)
        .else
        pushl $0
        .endif
        pushl $vec
        jmp  isr_common
        .set vec, vec + 1
        .endr

isr_common:
        push %ds
        push %es
        push %fs
        push %gs
        pushal
        mov  $SEL_KDATA, %ax
        mov  %ax, %ds
        mov  %ax, %es
        push %esp
        call kernel_entry
        add  $4, %esp
return_frame:
        popal
        pop  %gs
        pop  %fs
        pop  %es
        pop  %ds
        add  $8, %esp
        iret

/* void enter_frame(struct frame *f): run what f describes (the program's
 * first instruction), never returning. */
        .globl enter_frame
enter_frame:
        mov  4(%esp), %esp
        jmp  return_frame
        .section .note.GNU-stack,"",@progbits
