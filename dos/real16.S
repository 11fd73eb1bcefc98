/* SPDX-License-Identifier: MIT
 * The stub's real-mode part: the entry DOS starts, the checks that must run
 * before any 32-bit instruction or mode switch, and the real-mode handlers
 * that stay hooked while the program runs (relocated IRQs, Ctrl-C,
 * Ctrl-Break, critical errors). Everything here is 16-bit code; it reaches
 * its own data through CS, which is the image's segment. */
        .code16
        .section .text16,"ax"
        .globl start16
start16:
        cld
        mov  %ds, %cs:psp_seg           /* DOS starts us with DS = ES = PSP */
        mov  %cs, %ax
        mov  %ax, %ds
        mov  %ax, %es
        /* DOS leaves the memory past the file image as it was: clear .bss
         * (the stack we stand on is there, but nothing is on it yet); the
         * kernel's part past 64 KiB is cleared in protected mode. */
        mov  $__image_end, %di
        mov  $__rm_end, %cx
        sub  %di, %cx
        xor  %al, %al
        rep  stosb
        /* An 8086 keeps flags 12-15 set, a 286 in real mode keeps them
         * clear; only a 386 or later may take the 32-bit code below. */
        pushf
        pop  %ax
        mov  %ax, %cx
        and  $0x0fff, %ax
        push %ax
        popf
        pushf
        pop  %ax
        and  $0xf000, %ax
        cmp  $0xf000, %ax
        je   no_tsc
        or   $0xf000, %cx
        push %cx
        popf
        pushf
        pop  %ax
        test $0xf000, %ax
        jz   no_tsc
        /* cpuid is there when EFLAGS.ID toggles; the time-stamp counter is
         * its leaf 1, EDX bit 4. */
        pushfl
        pop  %eax
        mov  %eax, %ecx
        xor  $0x200000, %eax
        push %eax
        popfl
        pushfl
        pop  %eax
        push %ecx
        popfl
        xor  %ecx, %eax
        test $0x200000, %eax
        jz   no_tsc
        mov  $1, %eax
        cpuid
        test $0x10, %dl
        jz   no_tsc
        /* PE already set in real-address DOS means a virtual-8086 monitor
         * (EMM386 and the like) runs DOS: it would not let us switch. */
        smsw %ax
        test $1, %al
        jnz  in_v86
        jmp  enter_protected_mode

no_tsc: mov  $msg_no_tsc, %dx
        mov  $msg_no_tsc_end-msg_no_tsc, %cx
        jmp  refuse
in_v86: mov  $msg_v86, %dx
        mov  $msg_v86_end-msg_v86, %cx
/* dx: message, cx: its length. 8086 instructions only from here on: this
 * is also the way out for processors that cannot run the rest. */
refuse: push %dx
        push %cx
        call stderr_handle16
        pop  %cx
        pop  %dx
        mov  $0x40, %ah                 /* write */
        int  $0x21
        mov  $0x4c7d, %ax               /* errorlevel 125 */
        int  $0x21

/* bx: where standard error goes, 2 or the file ORVKIT_STDERR names
 * (created as the kernel would have), so that a refusal lands where the
 * program's messages would. */
stderr_handle16:
        mov  $2, %bx
        mov  %cs:psp_seg, %es
        mov  %es:0x2c, %ax
        mov  %ax, %es
        xor  %di, %di
1:      cmpb $0, %es:(%di)
        je   3f
        push %di
        mov  $stderr_key, %si
        mov  $stderr_key_end-stderr_key, %cx
        repe cmpsb
        jne  2f
        cmpb $0, %es:(%di)
        je   2f
        push %ds
        push %es
        pop  %ds
        mov  %di, %dx
        xor  %cx, %cx
        mov  $0x3c, %ah                 /* create or truncate */
        int  $0x21
        pop  %ds
        jc   2f
        mov  %ax, %bx
        pop  %di
        ret
2:      pop  %di
        xor  %al, %al
        mov  $0xffff, %cx
        repne scasb
        jmp  1b
3:      ret

/* Relocated master IRQs: while the extender runs, the master interrupt
 * controller raises vectors 0x50-0x57 (in protected mode 8-15 are processor
 * exceptions). In real mode those vectors land here and go on to the
 * handlers DOS and the BIOS installed at 8-15, so whoever hooked them
 * still sees every interrupt. */
        .globl irq_reflect16
        .p2align 2
irq_reflect16:
        .irp n, 8, 9, 10, 11, 12, 13, 14, 15
        int  $\n
        iret
        .endr

/* Ctrl-C (int 23h from DOS) and Ctrl-Break (int 1Bh from the BIOS): noted
 * for the program as SIGINT, never the DOS default, which would end us in
 * real mode with the machine still set up for protected mode. Returning by
 * iret tells DOS to go on. */
        .globl ctrl_c16
ctrl_c16:
        movb $1, %cs:break_hit
        iret
/* Critical errors (int 24h: drive not ready, write-protected): fail the
 * call, so the program sees an error code instead of DOS asking
 * Abort, Retry, Fail over its output. */
        .globl crit_err16
crit_err16:
        mov  $3, %al
        iret

        .section .rodata
msg_no_tsc:
        .ascii "orvstub: this program needs a Pentium-class processor (one with a time-stamp counter)\r\n"
msg_no_tsc_end:
msg_v86:
        .ascii "orvstub: the processor runs DOS in virtual-8086 mode (EMM386 or another memory manager): start DOS without it\r\n"
msg_v86_end:
stderr_key:
        .ascii "ORVKIT_STDERR="
stderr_key_end:

        .data
        .globl psp_seg, break_hit
psp_seg:   .word 0
break_hit: .byte 0
        .section .note.GNU-stack,"",@progbits
