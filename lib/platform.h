// SPDX-License-Identifier: MIT
/* The seam between the library and a machine.
 *
 * These are the only things the library asks of the machine it runs on. A
 * backend (platform/x86 for a real processor, sim/ for the virtual board)
 * defines them; which one an executable links is chosen at build time, so the
 * library itself never knows and pays for no indirection.
 */
#ifndef ORVKIT_PLATFORM_H
#define ORVKIT_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One port instruction of the given width each. */
uint8_t plat_inb(uint16_t port);
uint16_t plat_inw(uint16_t port);
uint32_t plat_indw(uint16_t port);
void plat_outb(uint16_t port, uint8_t value);
void plat_outw(uint16_t port, uint16_t value);
void plat_outdw(uint16_t port, uint32_t value);

/* The processor's interrupt flag: clear (maskable interrupts off) and set. */
void plat_cli(void);
void plat_sti(void);

/* The time-stamp counter, one count per processor clock cycle. */
uint64_t plat_rdtsc(void);

/* A tick count at PLAT_TICK_HZ that never runs backwards while the program runs. */
#define PLAT_TICK_HZ 1193180
int64_t plat_ticks(void);

#ifdef __cplusplus
}
#endif

#endif
