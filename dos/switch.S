/* SPDX-License-Identifier: MIT
 * Mode switches. The kernel's segments are based at the image (K, the load
 * segment times 16), so a kernel pointer is an offset into the image and the
 * same offsets work in real mode with CS = DS = the load segment. The way to
 * real mode goes through 16-bit protected-mode segments with 64 KiB limits,
 * so that DOS finds real-mode limits in every segment register. */
#include "selectors.h"

/* Every data segment register, SS included, loaded with one selector (AX
 * on the way): after each switch the old mode's values must all go. */
        .macro load_data_segments sel
        mov  \sel, %ax
        mov  %ax, %ds
        mov  %ax, %es
        mov  %ax, %fs
        mov  %ax, %gs
        mov  %ax, %ss
        .endm

        .code16
        .section .text16,"ax"
        .globl enter_protected_mode
enter_protected_mode:
        mov  %cs, %ax
        mov  %ax, rm_seg
        mov  %ax, rm_far+2
        movzwl %ax, %eax
        shl  $4, %eax
        mov  %eax, kbase
        mov  $gdt+SEL_KCODE, %di
        call set_base16
        mov  $gdt+SEL_KDATA, %di
        call set_base16
        mov  $gdt+SEL_CODE16, %di
        call set_base16
        mov  $gdt+SEL_DATA16, %di
        call set_base16
        lea  tss(%eax), %eax
        mov  $gdt+SEL_TSS, %di
        call set_base16
        mov  kbase, %eax
        add  $gdt, %eax
        mov  %eax, gdtr+2
        mov  kbase, %eax
        add  $idt, %eax
        mov  %eax, pm_idtr+2
        cli
        lgdtl gdtr
        mov  %cr0, %eax
        or   $1, %eax
        mov  %eax, %cr0
        ljmpl $SEL_KCODE, $pm_entry

/* di: descriptor, eax: base (kept) */
set_base16:
        mov  %ax, 2(%di)
        ror  $16, %eax
        mov  %al, 4(%di)
        mov  %ah, 7(%di)
        ror  $16, %eax
        ret

        .code32
        .text
pm_entry:
        load_data_segments $SEL_KDATA
        mov  $__kbss_start, %edi
        mov  $__mem_end, %ecx
        sub  %edi, %ecx
        xor  %eax, %eax
        cld
        rep  stosb
        mov  $kstack_top, %esp
        lidt pm_idtr
        mov  $SEL_TSS, %ax
        ltr  %ax
        fninit
        call kmain
1:      hlt
        jmp  1b

/* void rm_switch(void): run the real-mode call that rm_regs, rm_kind and
 * rm_int_no / rm_far_target describe, with interrupts on in real mode, and
 * come back with the results in rm_regs. Called from the kernel only, with
 * interrupts off, never nested. */
        .globl rm_switch
rm_switch:
        pushal
        mov  %esp, saved_esp
        /* Paging off first: real mode has none, and the processor refuses
         * to leave protected mode with it on. Every page maps to itself, so
         * the next instruction is where it was. */
        mov  %cr0, %eax
        and  $0x7fffffff, %eax
        mov  %eax, %cr0
        jmp  1f
1:      ljmp $SEL_CODE16, $rm_down16

        .code16
        .section .text16,"ax"
rm_down16:
        load_data_segments $SEL_DATA16
        lidtl rm_idtr
        mov  %cr0, %eax
        and  $0xfffffffe, %eax
        mov  %eax, %cr0
        ljmp *rm_far
rm_entry:
        /* Paging must be off here. A Pentium refuses to get this far with it
         * on; an emulator may not, and would then run DOS through the
         * extender's tables: told to the kernel, which stops. */
        mov  %cr0, %eax
        test $0x80000000, %eax
        jz   1f
        movb $1, %cs:rm_paging_seen
1:      mov  %cs:rm_seg, %ax
        mov  %ax, %ss
        mov  $rm_stack_top, %esp        /* the upper half too, for 32-bit-minded handlers */
        mov  %ax, %fs
        mov  %ax, %gs
        mov  %cs:rm_regs+32, %es
        mov  %cs:rm_regs+4, %ebx
        mov  %cs:rm_regs+8, %ecx
        mov  %cs:rm_regs+12, %edx
        mov  %cs:rm_regs+20, %edi
        mov  %cs:rm_regs+24, %ebp
        mov  %cs:rm_regs+0, %eax
        pushw %cs:rm_regs+30
        pushl %cs:rm_regs+16
        popl %esi
        popw %ds
        sti
        cmpb $0, %cs:rm_kind
        jne  1f
        .byte 0xcd                      /* int imm8 */
        .globl rm_int_no
rm_int_no:
        .byte 0x21
        jmp  2f
1:      lcall *%cs:rm_far_target
2:      cli
        pushf
        mov  %eax, %cs:rm_regs+0
        mov  %ebx, %cs:rm_regs+4
        mov  %ecx, %cs:rm_regs+8
        mov  %edx, %cs:rm_regs+12
        mov  %esi, %cs:rm_regs+16
        mov  %edi, %cs:rm_regs+20
        mov  %ebp, %cs:rm_regs+24
        popw %cs:rm_regs+28
        mov  %ds, %cs:rm_regs+30
        mov  %es, %cs:rm_regs+32
        /* Back up; GDTR and IDTR again, as a memory manager's real-mode
         * code may have loaded its own. */
        lgdtl %cs:gdtr
        lidtl %cs:pm_idtr
        mov  %cr0, %eax
        or   $1, %eax
        mov  %eax, %cr0
        ljmpl $SEL_KCODE, $rm_back32

        .code32
        .text
rm_back32:
        load_data_segments $SEL_KDATA
        mov  saved_esp, %esp
        /* Paging on again, with the extender's tables (CR3 reloaded: real
         * mode may have had other ideas). */
        mov  paging_cr3, %eax
        test %eax, %eax
        jz   1f
        mov  %eax, %cr3
        mov  %cr0, %eax
        or   $0x80000000, %eax
        mov  %eax, %cr0
        jmp  1f
1:
        /* DOS may come back with NT set, and the next iret would then try
         * a task switch: NT and IF clear. */
        pushl $2
        popfl
        popal
        ret

        .data
        .p2align 3
        .globl gdt, gdtr, pm_idtr, kbase, rm_seg, rm_regs, rm_kind, rm_far_target
gdt:    .quad 0
        .quad 0x00cf9a000000ffff        /* SEL_KCODE: 32-bit code, base K, 4 GiB */
        .quad 0x00cf92000000ffff        /* SEL_KDATA: data, base K, 4 GiB */
        .quad 0x00cffa000000ffff        /* SEL_UCODE: the program's code, DPL 3, base set by the loader */
        .quad 0x00cff2000000ffff        /* SEL_UDATA: the program's data, DPL 3 */
        .quad 0x00009a000000ffff        /* SEL_CODE16: 16-bit code, base K, 64 KiB */
        .quad 0x000092000000ffff        /* SEL_DATA16: 16-bit data, base K, 64 KiB */
        .quad 0x00cff2000000ffff        /* SEL_TLS: the program's thread pointer (%gs) */
        .quad 0x0000890000000067        /* SEL_TSS: 32-bit TSS, base K + tss */
gdt_end:
        .p2align 2
        .word 0
gdtr:   .word gdt_end-gdt-1
        .long 0
        .word 0
pm_idtr: .word 256*8-1
        .long 0
        .word 0
rm_idtr: .word 0x3ff
        .long 0
rm_far: .word rm_entry, 0
rm_far_target: .word 0, 0
rm_seg: .word 0
rm_kind: .byte 0
        .globl rm_paging_seen
rm_paging_seen: .byte 0
        .p2align 2
kbase:  .long 0
saved_esp: .long 0
rm_regs: .space 36

        .bss
        .p2align 4
        .globl rm_stack_top
        .space 4096
rm_stack_top:

        .section .kbss,"aw",@nobits
        .p2align 4
        .globl idt, tss, kstack_top
idt:    .space 256*8
tss:    .space 104
        .p2align 4
        .space 16384
kstack_top:
        .section .note.GNU-stack,"",@progbits
