// SPDX-License-Identifier: MIT
// The instructions orvkit-run carries out for a program: the port
// instructions and the time-stamp counter reads, decoded from the bytes at
// the faulting instruction pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvrun {

struct Insn {
    enum Kind : std::uint8_t {
        other,      // not ours: the program gets its signal
        in,         // in AL/AX/EAX, imm8 or DX
        out,        // out imm8 or DX, AL/AX/EAX
        string_io,  // ins/outs (with or without rep): not carried out
        rdtsc,
        rdtscp,
    };
    Kind kind = other;
    unsigned width = 0;       // in/out: 1, 2 or 4 bytes
    bool port_in_dx = false;  // in/out: the port is DX, else `port`
    std::uint8_t port = 0;    // in/out with an immediate port
    unsigned length = 0;      // bytes, prefixes included
};

// Decodes the instruction at `code` (n bytes readable) as the processor does
// in 64-bit code (`long_mode`) or in 32-bit code.
Insn decode(const std::uint8_t* code, std::size_t n, bool long_mode);

// "in", "out", "ins/outs", "rdtsc", "rdtscp" or the first bytes in hex, for
// messages.
std::string describe(const Insn& insn, const std::uint8_t* code, std::size_t n);

}  // namespace orvrun
