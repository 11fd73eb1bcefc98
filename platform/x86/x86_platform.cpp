// The seam on a real x86 processor: the port instructions, the interrupt
// flag, RDTSC and a monotonic tick source.
#include <stdint.h>

#include "platform.h"

extern "C" {

uint8_t plat_inb(uint16_t port) {
    uint8_t v;
    __asm__ __volatile__("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
uint16_t plat_inw(uint16_t port) {
    uint16_t v;
    __asm__ __volatile__("inw %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
uint32_t plat_indw(uint16_t port) {
    uint32_t v;
    __asm__ __volatile__("inl %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
void plat_outb(uint16_t port, uint8_t v) { __asm__ __volatile__("outb %0, %1" ::"a"(v), "Nd"(port)); }
void plat_outw(uint16_t port, uint16_t v) { __asm__ __volatile__("outw %0, %1" ::"a"(v), "Nd"(port)); }
void plat_outdw(uint16_t port, uint32_t v) { __asm__ __volatile__("outl %0, %1" ::"a"(v), "Nd"(port)); }

// Port rights, interrupt handling on Linux and the tick source come with the
// backend's own work; until then this backend is for bare DOS-like targets.
void plat_cli(void) { __asm__ __volatile__("cli" ::: "memory"); }
void plat_sti(void) { __asm__ __volatile__("sti" ::: "memory"); }

uint64_t plat_rdtsc(void) {
    uint32_t lo, hi;
    __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
    return (uint64_t(hi) << 32) | lo;
}

int64_t plat_ticks(void) { return 0; }
}
