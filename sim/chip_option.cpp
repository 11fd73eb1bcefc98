// SPDX-License-Identifier: MIT
#include "chip_option.hpp"

#include <cstdio>

#include "i2c_slave.hpp"
#include "sim_config.hpp"

namespace orvsim {

namespace {

// Turns one chip= value into a RegisterChip on the decoder of module 0. Parsing comes first and
// touches no board state, so a bad value leaves the bus as it was; only a complete ChipOption
// reaches the attach step. Failures travel as text through an optional error pointer, and
// add_chip_option joins both steps by returning that text, empty on success.
constexpr unsigned kFirstAddress = 0x03;
constexpr unsigned kLastAddress = 0x77;
constexpr std::size_t kMaxBytes = 256;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 0x-prefixed hex or plain decimal, nothing else; at most three significant
// characters' worth, so a long string cannot overflow on the way.
std::optional<unsigned> number(std::string_view s) {
    unsigned base = 10;
    // A bare 0x is too short to count as a prefix: it stays decimal and fails at the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // The limit counts leading zeros too, so 0050 passes and 00050 does not. Four digits give at
    // most 0xFFFF, so v cannot wrap.
    if (s.empty() || s.size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        int d = hex_digit(c);
        // hex_digit accepts a-f whatever the base; the second test rejects 5a without a prefix.
        if (d < 0 || unsigned(d) >= base) return std::nullopt;
        v = v * base + unsigned(d);
    }
    return v;
}

std::string hex_address(unsigned a) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", a);
    return buf;
}

}  // namespace

std::optional<ChipOption> parse_chip_option(std::string_view value, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<ChipOption> {
        if (error) *error = "chip: " + why + " (in " + quote_value(value) + ")";
        return std::nullopt;
    };
    std::size_t colon = value.find(':');
    // Without a colon, find gives npos and substr takes the whole value.
    std::string_view addr = value.substr(0, colon);
    if (addr.empty()) return fail("needs an address, as in chip=0x50:deadbeef");
    auto a = number(addr);
    if (!a) return fail(quote_value(addr) + " is not an address (hex with 0x, or decimal)");
    if (*a < kFirstAddress || *a > kLastAddress)
        return fail(quote_value(addr) + " is outside 0x03-0x77");

    ChipOption chip;
    chip.address = std::uint8_t(*a);
    if (colon == std::string_view::npos) return chip;

    std::string_view hex = value.substr(colon + 1);
    if (hex.empty()) return fail("no bytes after ':'");
    if (hex.size() % 2) return fail("odd number of hex digits in " + quote_value(hex));
    if (hex.size() / 2 > kMaxBytes) return fail("more than 256 bytes");
    // The even length checked above keeps hex[i + 1] in range.
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return fail(quote_value(hex.substr(i, 2)) + " is not a hex byte");
        chip.bytes.push_back(std::uint8_t(hi << 4 | lo));
    }
    return chip;
}

std::shared_ptr<RegisterChip> attach_chip(Board& board, const ChipOption& chip,
                                          std::string* error) {
    SlaveDecoder& decoder = board.decoder(0);
    if (decoder.device(chip.address)) {
        if (error) *error = "chip: address " + hex_address(chip.address) + " is taken already";
        return nullptr;
    }
    auto device = std::make_shared<RegisterChip>(chip.bytes);
    decoder.attach(chip.address, device);
    return device;
}

std::string add_chip_option(Board& board, std::string_view value) {
    std::string error;
    auto chip = parse_chip_option(value, &error);
    // attach_chip writes to error only when it refuses, so an empty string still means the chip is
    // attached.
    if (chip) attach_chip(board, *chip, &error);
    return error;
}

}  // namespace orvsim
