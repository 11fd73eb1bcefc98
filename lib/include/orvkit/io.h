// SPDX-License-Identifier: MIT
/* orvkit: I/O ports, PCI configuration, interrupt nesting, processor and board
 * identification, clocks and I/O sections. */
#ifndef ORVKIT_IO_H
#define ORVKIT_IO_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Processor identities returned by io_CpuID. */
#define CPU_UNSUPPORTED 0
#define CPU_FAMILY1 10
#define CPU_FAMILY2_A 21
#define CPU_FAMILY2_C 22
#define CPU_FAMILY2_D 23
#define CPU_FAMILY2_OTHER 24
#define CPU_FAMILY3 30
#define CPU_FAMILY5 33

/* A handle from io_Init, 0..127; -1 reports failure. */
typedef int IoSectionHandle;

/* Port access: exactly one port instruction each. */
uint8_t io_inpb(uint16_t port);
uint16_t io_inpw(uint16_t port);
uint32_t io_inpdw(uint16_t port);
void io_outpb(uint16_t port, uint8_t value);
void io_outpw(uint16_t port, uint16_t value);
void io_outpdw(uint16_t port, uint32_t value);

/* Nested hold-off of maskable interrupts. */
void io_DisableIRQ(void);
void io_EnableIRQ(void);

/* PCI configuration access (mechanism #1), interrupts held off around the
 * address/data port pair. The address is passed whole, enable bit included. */
uint8_t io_inpcib(uint32_t addr);
uint16_t io_inpciw(uint32_t addr);
uint32_t io_inpcidw(uint32_t addr);
void io_outpcib(uint32_t addr, uint8_t value);
void io_outpciw(uint32_t addr, uint16_t value);
void io_outpcidw(uint32_t addr, uint32_t value);

/* Bit 17 of south-bridge register 0xC0: set for any non-zero mode. */
void io_SetISASpeed(int mode);

/* Identification, clocks and sections. */
int io_CpuID(void);
IoSectionHandle io_Init(void);
void io_Close(IoSectionHandle handle);
bool io_InUse(void);
bool io_init(void);
void io_close(void);
int io_GetCPUCLK(void);
int io_GetDRAMCLK(void);

#ifdef __cplusplus
}
#endif

#endif
