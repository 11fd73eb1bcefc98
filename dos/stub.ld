/* SPDX-License-Identifier: MIT
 * orvstub's layout: the 32-byte MZ header, then the image DOS loads at a
 * paragraph (offset 0 there is the image's first byte, so one segment, the
 * load segment, reaches it in real mode and is the kernel segments' base in
 * protected mode). What real mode touches stays in the first 64 KiB.
 * The MZ size fields come from the symbols at the end. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(start16)
SECTIONS {
  .mzhdr 0 : AT(0) { KEEP(*(.mzhdr)) }
  .text16 0 : AT(0x20) { __code16_start = .; KEEP(*(.text16)) __code16_end = .; }
  .text : { . = ALIGN(16); __code32_start = .; *(.text .text.*) __code32_end = .; }
  .rodata : { . = ALIGN(16); __data_start = .; *(.rodata .rodata.*) }
  .data : { *(.data .data.*) . = ALIGN(16); __image_end = .; }
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) . = ALIGN(16); __rm_end = .; }
  /* The kernel's own memory, which real mode never addresses, may lie past
   * the first 64 KiB; pm_entry clears it. */
  .kbss (NOLOAD) : { __kbss_start = .; *(.kbss) . = ALIGN(16); __mem_end = .; }
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.note.GNU-stack) }
  __mz_file_size = __image_end + 0x20;
  __mz_pages = (__mz_file_size + 511) / 512;
  __mz_last = __mz_file_size % 512;
  __mz_extra_paras = (__mem_end - __image_end + 15) / 16;
  ASSERT(__rm_end <= 0x10000, "orvstub: what real mode reaches must fit one segment")
}
