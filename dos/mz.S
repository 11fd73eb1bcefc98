/* SPDX-License-Identifier: MIT
 * The MZ header. Its size fields cover the stub alone: DOS loads that, and
 * the program appended after it is found by the stub in its own file, so
 * making a DOS program is a plain concatenation. No relocations: the code
 * takes its segment from CS. */
        .section .mzhdr,"a"
        .word 0x5a4d                    /* "MZ" */
        .word __mz_last                 /* bytes in the last 512-byte page (0: full) */
        .word __mz_pages                /* 512-byte pages in the file, header included */
        .word 0                         /* relocations */
        .word 2                         /* header paragraphs (32 bytes) */
        .word __mz_extra_paras          /* the image's .bss and stacks ... */
        .word __mz_extra_paras          /* ... and no more, so DOS keeps the rest */
        .word 0                         /* SS, relative to the image */
        .word rm_stack_top              /* SP */
        .word 0                         /* checksum (unused) */
        .word start16                   /* IP */
        .word 0                         /* CS, relative to the image */
        .word 0x1c                      /* relocation table offset */
        .word 0                         /* overlay */
        .long 0                         /* pad to 32 bytes */
        .section .note.GNU-stack,"",@progbits
