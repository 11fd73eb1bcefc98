// SPDX-License-Identifier: MIT
#include "decode.hpp"

#include <cstdio>

namespace orvrun {

namespace {

// Of these prefixes only 0x66 changes what decode reports. The others (address size, lock,
// repeats, segment overrides) are skipped but still count towards the length.
bool legacy_prefix(std::uint8_t b) {
    switch (b) {
        case 0x66:
        case 0x67:
        case 0xF0:
        case 0xF2:
        case 0xF3:
        case 0x26:
        case 0x2E:
        case 0x36:
        case 0x3E:
        case 0x64:
        case 0x65:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Skips prefixes, then matches the opcode. Anything unknown or cut off by n returns with kind
// `other` and length 0, because fields are set only once the needed bytes are known to be there.
Insn decode(const std::uint8_t* code, std::size_t n, bool long_mode) {
    Insn insn;
    // An instruction is at most 15 bytes, prefixes included.
    if (n > 15) n = 15;
    std::size_t i = 0;
    bool opsize = false, rex_w = false;
    for (; i < n; ++i) {
        std::uint8_t b = code[i];
        if (legacy_prefix(b)) {
            if (b == 0x66) opsize = true;
            // A REX prefix counts only right before the opcode.
            rex_w = false;
        } else if (long_mode && (b & 0xF0) == 0x40) {
            // In 32-bit code 0x40-0x4F are inc and dec, so there they end the loop as opcodes.
            // Order matters: 66 48 ED gives width 4, while in 48 66 ED the later 0x66 cancels the
            // REX and gives width 2.
            rex_w = (b & 0x08) != 0;
        } else {
            break;
        }
    }
    if (i >= n) return insn;
    std::uint8_t op = code[i];
    // The port instructions know 8 bits, and 16 or 32 by the operand size;
    // REX.W does not make them 64-bit, and wins over 0x66.
    unsigned wide = opsize && !rex_w ? 2 : 4;
    switch (op) {
        case 0xE4:
        case 0xE5:
        case 0xE6:
        case 0xE7:
            if (i + 1 >= n) return insn;
            // Bit 1 of the opcode selects out, bit 0 the wide form. 66 E7 80 has i = 1 here: out,
            // width 2, port 0x80, length 3.
            insn.kind = op & 2 ? Insn::out : Insn::in;
            insn.width = op & 1 ? wide : 1;
            insn.port = code[i + 1];
            insn.length = unsigned(i + 2);
            return insn;
        case 0xEC:
        case 0xED:
        case 0xEE:
        case 0xEF:
            insn.kind = op & 2 ? Insn::out : Insn::in;
            insn.width = op & 1 ? wide : 1;
            insn.port_in_dx = true;
            insn.length = unsigned(i + 1);
            return insn;
        case 0x6C:
        case 0x6D:
        case 0x6E:
        case 0x6F:
            insn.kind = Insn::string_io;
            insn.length = unsigned(i + 1);
            return insn;
        case 0x0F:
            // Each form has its own bounds check, as rdtsc takes two opcode bytes and rdtscp
            // three.
            if (i + 1 < n && code[i + 1] == 0x31) {
                insn.kind = Insn::rdtsc;
                insn.length = unsigned(i + 2);
            } else if (i + 2 < n && code[i + 1] == 0x01 && code[i + 2] == 0xF9) {
                insn.kind = Insn::rdtscp;
                insn.length = unsigned(i + 3);
            }
            return insn;
        default:
            return insn;
    }
}

// The bytes matter only for kind `other`. The checks on code[0] see no prefixes, so a prefixed hlt
// is shown in hex.
std::string describe(const Insn& insn, const std::uint8_t* code, std::size_t n) {
    switch (insn.kind) {
        case Insn::in:
            return "in";
        case Insn::out:
            return "out";
        case Insn::string_io:
            return "string port instruction (ins/outs)";
        case Insn::rdtsc:
            return "rdtsc";
        case Insn::rdtscp:
            return "rdtscp";
        case Insn::other:
            break;
    }
    // The privileged instructions a board program may try by mistake.
    if (n > 0 && code[0] == 0xFA) return "cli";
    if (n > 0 && code[0] == 0xFB) return "sti";
    if (n > 0 && code[0] == 0xF4) return "hlt";
    std::string s = "instruction";
    // Exactly a space, two hex digits and the terminating NUL.
    char b[4];
    for (std::size_t i = 0; i < n && i < 6; ++i) {
        std::snprintf(b, sizeof b, " %02x", unsigned(code[i]));
        s += b;
    }
    if (n == 0) s += " (unreadable)";
    return s;
}

}  // namespace orvrun
