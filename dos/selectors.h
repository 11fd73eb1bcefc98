/* SPDX-License-Identifier: MIT
 * The GDT's selectors, shared by the assembly and the kernel. */
#ifndef ORVSTUB_SELECTORS_H
#define ORVSTUB_SELECTORS_H
#define SEL_KCODE 0x08
#define SEL_KDATA 0x10
#define SEL_UCODE 0x18
#define SEL_UDATA 0x20
#define SEL_CODE16 0x28
#define SEL_DATA16 0x30
#define SEL_TLS 0x38
#define SEL_TSS 0x40
#define GDT_TLS_ENTRY 7
#endif
