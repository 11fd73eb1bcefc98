// SPDX-License-Identifier: MIT
/**
 * @file io.h
 * @brief orvkit: I/O ports, PCI configuration, interrupt nesting, processor
 * and board identification, clocks and I/O sections.
 *
 * The lowest layer: every hardware access of the library goes through these
 * functions. The port and configuration functions need no section; the
 * I/O sections count the users of the layer, and taking the first one
 * identifies the processor and reads the clocks. With the x86 backend under
 * Linux each port is opened with ioperm() on its first use; without the right the program ends
 * with status 2 and one line naming the port (see docs/hardware-notes.md).
 */
#ifndef ORVKIT_IO_H
#define ORVKIT_IO_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @name Processor identities
 * Returned by io_CpuID(), told apart by the north bridge's signature and the
 * chipset's revisions.
 * @{
 */
#define CPU_UNSUPPORTED 0    /**< None of the board's chipsets. */
#define CPU_FAMILY1 10       /**< Family 1. */
#define CPU_FAMILY2_A 21     /**< Family 2, revision A: board versions 97 to 100. */
#define CPU_FAMILY2_C 22     /**< Family 2, revision C: no board version matches it. */
#define CPU_FAMILY2_D 23     /**< Family 2, revision D: board versions 50, 101 and 110. */
#define CPU_FAMILY2_OTHER 24 /**< Family 2 with revisions none of the above. */
#define CPU_FAMILY3 30       /**< Family 3. */
#define CPU_FAMILY5 33       /**< Family 5. */
/** @} */

/** A handle from io_Init(), 0..127; -1 reports failure. */
typedef int IoSectionHandle;

/**
 * @name Port access
 * Exactly one port instruction each, of the width the name gives: `b` 8,
 * `w` 16, `dw` 32 bits.
 * @{
 */

/**
 * @brief Reads a byte from an I/O port.
 * @param port the port, 0x0000-0xFFFF
 * @return the byte read
 *
 * Example: `uint8_t data = io_inpb(0x7B);  // GPIO port 3 data`
 */
uint8_t io_inpb(uint16_t port);
/**
 * @brief Reads a 16-bit word from an I/O port.
 * @param port the port
 * @return the word read
 */
uint16_t io_inpw(uint16_t port);
/**
 * @brief Reads a 32-bit double word from an I/O port.
 * @param port the port
 * @return the double word read
 */
uint32_t io_inpdw(uint16_t port);
/**
 * @brief Writes a byte to an I/O port.
 * @param port  the port
 * @param value the byte
 */
void io_outpb(uint16_t port, uint8_t value);
/**
 * @brief Writes a 16-bit word to an I/O port.
 * @param port  the port
 * @param value the word
 */
void io_outpw(uint16_t port, uint16_t value);
/**
 * @brief Writes a 32-bit double word to an I/O port.
 * @param port  the port
 * @param value the double word
 */
void io_outpdw(uint16_t port, uint32_t value);

/** @} */

/**
 * @name Interrupt hold-off
 * Nested hold-off of maskable interrupts: calls pair up, and only the
 * outermost pair touches the interrupt flag. Under Linux user space cannot
 * mask interrupts: the flag is left alone there, and the counter still counts.
 * @{
 */

/**
 * @brief Holds maskable interrupts off; the outermost call clears the
 * interrupt flag (`cli`).
 */
void io_DisableIRQ(void);

/**
 * @brief Ends one io_DisableIRQ(); when none is left outstanding, sets the
 * interrupt flag (`sti`).
 *
 * The flag is turned on whatever it was before the outermost io_DisableIRQ().
 * An enable without a matching disable keeps the counter at 0 and still turns
 * interrupts on.
 */
void io_EnableIRQ(void);

/** @} */

/**
 * @name PCI configuration access
 * Configuration mechanism #1: the address to port 0xCF8, the data at 0xCFC
 * (always 32 bits), interrupts held off around the pair. The address is
 * passed whole, enable bit included: `0x80000000 | bus << 16 | device << 11
 * | function << 8 | register`. Under Linux the pair is not atomic against
 * the kernel's own configuration accesses (see docs/hardware-notes.md).
 * @{
 */

/**
 * @brief Reads a configuration byte.
 * @param addr configuration address with the enable bit; its low two bits
 *             choose the byte of the aligned register
 * @return the byte
 *
 * Example: `uint8_t rev = io_inpcib(0x80000008);  // north bridge's revision`
 */
uint8_t io_inpcib(uint32_t addr);
/**
 * @brief Reads a configuration word.
 * @param addr configuration address with the enable bit; its low two bits
 *             choose the lane. A word in lane 3 gives byte 3 and zeros above
 *             (the read never reaches into the next register).
 * @return the word
 */
uint16_t io_inpciw(uint32_t addr);
/**
 * @brief Reads a 32-bit configuration register.
 * @param addr configuration address with the enable bit; the low two bits are
 *             ignored (the aligned register is read)
 * @return the register
 */
uint32_t io_inpcidw(uint32_t addr);
/**
 * @brief Writes a configuration byte: a read-modify-write of the aligned
 * 32-bit register that changes only the byte @p addr chooses.
 * @param addr  configuration address with the enable bit
 * @param value the byte
 */
void io_outpcib(uint32_t addr, uint8_t value);
/**
 * @brief Writes a configuration word: a read-modify-write of the aligned
 * 32-bit register. A word in lane 3 changes byte 3 alone.
 * @param addr  configuration address with the enable bit
 * @param value the word
 */
void io_outpciw(uint32_t addr, uint16_t value);
/**
 * @brief Writes a 32-bit configuration register.
 * @param addr  configuration address with the enable bit; the low two bits
 *              are ignored
 * @param value the register's new value
 */
void io_outpcidw(uint32_t addr, uint32_t value);

/** @} */

/**
 * @brief Sets the ISA bus speed: bit 17 of south-bridge register 0xC0.
 *
 * Two separate configuration accesses (read, then write back); no other bit
 * changes.
 *
 * @param mode 0 clears the bit, any other value sets it
 */
void io_SetISASpeed(int mode);

/**
 * @name Identification, clocks and sections
 * @{
 */

/**
 * @brief Identifies the processor from the chipset, afresh at every call.
 * @return one of the `CPU_` identities; ::CPU_UNSUPPORTED for a chipset that
 * is none of the board's. Records no error.
 */
int io_CpuID(void);

/**
 * @brief Takes an I/O section, a count of the users of the hardware layer.
 *
 * The first section (while none is taken) starts the layer: it identifies
 * the processor, checks it against the board version (orvkit_CheckOVVer())
 * and reads the processor and memory clocks from the north bridge's straps.
 * Later calls only hand out a free section. The I2C driver's open calls
 * this; programs that use only ports and configuration registers need none.
 *
 * @return the handle, 0..127, for io_Close(); -1 on failure, with the error
 * recorded: ::ERR_IO_BAD_CPU "unrecognized CPU" (a processor that is not
 * ::CPU_FAMILY2_A, ::CPU_FAMILY2_C or ::CPU_FAMILY2_D), ::ERR_OV_MISMATCH
 * "unmatched Orvane version", or ::ERR_IO_NO_SECTION "no free I/O section is
 * available" (all 128 taken). A failed start leaves no section taken.
 *
 * Example: `IoSectionHandle h = io_Init(); if (h < 0) puts(orvkit_GetErrMsg());`
 */
IoSectionHandle io_Init(void);

/**
 * @brief Gives a section back. When the last one is back, the next io_Init()
 * identifies the processor and reads the clocks again.
 * @param handle a handle from io_Init(); -1, values outside 0..127 and calls
 *               while no section is taken are ignored
 */
void io_Close(IoSectionHandle handle);

/**
 * @brief Whether any I/O section is taken.
 * @return true from the first successful io_Init() until the last section is
 * given back
 */
bool io_InUse(void);

/**
 * @brief Has the layer hold a section of its own (at most one): io_Init()
 * unless it holds one already.
 * @return true when it holds its section (also when it held it already);
 * false when io_Init() failed, with its error recorded
 */
bool io_init(void);

/** @brief Gives back the section io_init() holds; does nothing if it holds none. */
void io_close(void);

/**
 * @brief The processor clock in MHz, as the last start of the layer read it.
 * @return the clock; 1000 before the first io_Init(), and 0 for a strap code
 * the chipset's tables leave undefined (delay_us() then counts 1000 MHz)
 */
int io_GetCPUCLK(void);

/**
 * @brief The memory clock in MHz, as the last start of the layer read it.
 * @return the clock, 166 to 400; 300 before the first io_Init()
 */
int io_GetDRAMCLK(void);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
