// SPDX-License-Identifier: MIT
// The platform seam answered by the installed virtual board.
#include "board.hpp"

extern "C" {
#include "platform.h"
}

using orvsim::current;

extern "C" {

// Passes each C platform call to the board that current() returns at that moment, holding no state
// of its own. Port calls differ only in the width they hand on, in bytes: 1, 2 or 4.
uint8_t plat_inb(uint16_t port) {
    return uint8_t(current().port_in(port, 1));
}
uint16_t plat_inw(uint16_t port) {
    // The cast keeps the low 16 bits of what port_in returns.
    return uint16_t(current().port_in(port, 2));
}
uint32_t plat_indw(uint16_t port) {
    return current().port_in(port, 4);
}
void plat_outb(uint16_t port, uint8_t value) {
    current().port_out(port, 1, value);
}
void plat_outw(uint16_t port, uint16_t value) {
    current().port_out(port, 2, value);
}
void plat_outdw(uint16_t port, uint32_t value) {
    current().port_out(port, 4, value);
}
void plat_cli(void) {
    current().cli();
}
void plat_sti(void) {
    current().sti();
}
uint64_t plat_rdtsc(void) {
    return current().rdtsc();
}
int64_t plat_ticks(void) {
    return current().ticks();
}
}
