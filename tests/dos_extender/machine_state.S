/* SPDX-License-Identifier: MIT
 * MACHINE.COM: what a DOS program finds of the machine, printed so that two
 * runs compare as text: the interrupt vectors the extender takes over
 * (0x50-0x57, 0x1B, 0x23, 0x24) as segment:offset, then whether the BIOS
 * tick advances with interrupts on (it stops when the interrupt controller
 * is left delivering the timer anywhere but vector 8). */
        .code16
        .text
        .globl  _start
_start:
        cld
        xorw    %ax, %ax
        movw    %ax, %es                /* ES: the vector table */
        movw    $vectors, %si
1:      lodsb
        testb   %al, %al
        jz      2f
        xorb    %ah, %ah
        shlw    $2, %ax
        movw    %ax, %bx
        movw    %es:2(%bx), %ax
        call    hex16
        movb    $':', %dl
        call    putc
        movw    %es:(%bx), %ax
        call    hex16
        movb    $' ', %dl
        call    putc
        jmp     1b
2:      sti
        movw    %es:0x46c, %bx          /* the tick count's low word */
        movl    $0x2000000, %ecx        /* about 1 s and more in DOSBox */
3:      cmpw    %es:0x46c, %bx
        jne     4f
        loopl   3b
        movw    $stopped, %dx
        jmp     5f
4:      movw    $runs, %dx
5:      movb    $9, %ah
        int     $0x21
        movw    $0x4c00, %ax
        int     $0x21

hex16:                                  /* AX as four hex digits */
        movw    $4, %cx
6:      rolw    $4, %ax
        movb    %al, %dl
        andb    $15, %dl
        addb    $'0', %dl
        cmpb    $'9', %dl
        jbe     7f
        addb    $'A'-'0'-10, %dl
7:      call    putc
        loop    6b
        ret

putc:                                   /* DL to standard output */
        pushw   %ax
        movb    $2, %ah
        int     $0x21
        popw    %ax
        ret

vectors: .byte  0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x1b, 0x23, 0x24, 0
runs:    .ascii "\r\ntick runs\r\n$"
stopped: .ascii "\r\ntick stopped\r\n$"
