// SPDX-License-Identifier: MIT
// Board profiles: what the chipset reports and how the board is strapped.
#pragma once

#include <cstdint>
#include <string>

namespace orvsim {

// The four letters of a north-bridge signature, lowest byte first.
constexpr std::uint32_t signature(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

struct Profile {
    std::string name = "family2-a";
    // North bridge register 0x90, revision bytes and IDE controller register 0x00.
    std::uint32_t nb_signature = signature("ZKR2");
    std::uint8_t nb_revision = 1;
    std::uint8_t sb_revision = 1;
    std::uint32_t ide_id = 0x101017F3;
    // North bridge register 0x60: memory clock code in bits 8-10, processor
    // clock code in bits 0-4.
    std::uint32_t clock_straps = 0x0309;
    // The processor's real clock, what the time-stamp counter counts.
    std::uint32_t tsc_mhz = 1000;
    // Processor cycles of one pass of a busy-wait on the time-stamp counter:
    // RDTSC (about 20 cycles on a P5-class core), the 32-bit subtraction, the
    // unsigned 32-bit DIV by the clock (41 cycles) and the compare-and-branch.
    // Charged at the counter read, the one board access of the pass.
    std::uint32_t tsc_read_cycles = 65;
    // Processor cycles of one read of the 1,193,180 Hz tick counter: the
    // interval timer's latch command and two counter reads with the code
    // around them (or a clock system call), about a microsecond at 1 GHz.
    std::uint32_t tick_read_cycles = 1000;
    // South bridge registers as the firmware leaves them.
    std::uint32_t sb_c0 = 0x00000000;
    std::uint32_t sb_cc = 0x00000006;  // both modules' pins on their controllers
    std::uint32_t sb_d4 = 0x8000FB00;  // controller block at 0xFB00, enabled
    // GPIO ports 2 and 3 at power-up.
    std::uint8_t gpio2_dir = 0x00, gpio2_data = 0xFF;
    std::uint8_t gpio3_dir = 0x00, gpio3_data = 0xFF;
    // Tick counter value at virtual time 0.
    std::int64_t tick_origin = 0;

    // A board for each row of the processor identification table. Identities
    // 22 and 23 come with two IDE controllers; variant 1 picks the second.
    // Any identity not in the table gives the unsupported board.
    static Profile for_cpu(int identity, int variant = 0);
    static Profile unsupported();
    // The same board with other clock straps; tsc_mhz follows the code where
    // the processor tables define it.
    Profile with_straps(unsigned dram_code, unsigned cpu_code) const;
};

}  // namespace orvsim
