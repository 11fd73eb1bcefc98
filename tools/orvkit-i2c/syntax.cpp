// SPDX-License-Identifier: MIT
#include "syntax.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace orvkit_i2c {

namespace {

// Longest message a description may ask for; the length field is 16 bits
// wide in the tools users know, and nothing on this bus needs more.
constexpr unsigned long kMaxLength = 0xFFFF;

bool is_description(const std::string& s) {
    return !s.empty() && (s[0] == 'r' || s[0] == 'w');
}

std::string msg_prefix(std::size_t k) {
    return "msg " + std::to_string(k) + ": ";
}

}  // namespace

unsigned long number(const std::string& word, unsigned long min, unsigned long max, bool hex) {
    // A value above what unsigned long holds is out of range, not "not a
    // number": strtoul reports it with ERANGE.
    if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0])))
        throw std::invalid_argument("'" + word + "' is not a number");
    errno = 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(word.c_str(), &end, 0);
    if (*end != '\0') throw std::invalid_argument("'" + word + "' is not a number");
    if (errno == ERANGE || v < min || v > max) {
        char range[64];
        std::snprintf(range, sizeof range, hex ? "0x%02lx-0x%02lx" : "%lu-%lu", min, max);
        throw std::invalid_argument("'" + word + "' is out of range (" + range + ")");
    }
    return v;
}

std::uint8_t next_pseudo_random(std::uint8_t v) {
    // i2ctransfer's generator, so that a script's "0x00p" writes the same
    // bytes with either tool: 0x00, 0x50, 0xb0, 0x71, ...
    std::uint8_t m = std::uint8_t((v ^ 0x1B) + 0x0D);
    return std::uint8_t(m << 1 | m >> 7);
}

std::optional<unsigned long> parse_number(const std::string& s, unsigned long max) {
    try {
        return number(s, 0, max);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

namespace {

// The data bytes of write message `m` (number k), from args[i] on, i moved
// past them; false with `error` set when they do not fill it.
bool read_data(const std::vector<std::string>& args, std::size_t& i, std::size_t k, Message& m,
               std::string& error) {
    while (m.data.size() < m.len) {
        if (i >= args.size() || is_description(args[i])) {
            error = msg_prefix(k) + "needs " + std::to_string(m.len) + " data bytes, " +
                    std::to_string(m.data.size()) + " given";
            return false;
        }
        std::string word = args[i++];
        char suffix = 0;
        if (!word.empty() && std::string("=+-p").find(word.back()) != std::string::npos) {
            suffix = word.back();
            word.pop_back();
        }
        unsigned v = 0;
        try {
            v = unsigned(number(word, 0, 0xFF));
        } catch (const std::invalid_argument& e) {
            error = msg_prefix(k) + "byte '" + args[i - 1] + "': " + e.what();
            return false;
        }
        if (!suffix) {
            m.data.push_back(std::uint8_t(v));
            continue;
        }
        // A fill runs to the end of the message, 8 bits wrapping.
        int step = suffix == '+' ? 1 : suffix == '-' ? -1 : 0;
        while (m.data.size() < m.len) {
            m.data.push_back(std::uint8_t(v));
            v = suffix == 'p' ? next_pseudo_random(std::uint8_t(v))
                              : unsigned(int(v) + step) & 0xFF;
        }
    }
    return true;
}

}  // namespace

std::optional<std::vector<Message>> parse_messages(const std::vector<std::string>& args,
                                                   std::string& error) {
    std::vector<Message> msgs;
    std::optional<std::uint8_t> last_addr;
    std::size_t i = 0;
    auto fail = [&](const std::string& why) -> std::optional<std::vector<Message>> {
        error = why;
        return std::nullopt;
    };
    if (args.empty()) return fail("no message given (example: w1@0x50 0x00 r8)");
    while (i < args.size()) {
        const std::string& desc = args[i++];
        std::size_t k = msgs.size();
        if (!is_description(desc))
            return fail(msg_prefix(k) + "'" + desc +
                        "' is not a message description {r|w}LENGTH[@ADDR]");
        Message m;
        m.read = desc[0] == 'r';
        std::size_t at = desc.find('@');
        std::string len = desc.substr(1, at == std::string::npos ? std::string::npos : at - 1);
        if (len == "?")
            return fail(msg_prefix(k) + "reads of a length the device decides are not supported");
        // The driver has no address-only transaction: every start it makes
        // carries at least one byte before the stop or the next start.
        if (len == "0") return fail(msg_prefix(k) + "a message needs at least one byte");
        try {
            m.len = number(len, 1, kMaxLength, false);
        } catch (const std::invalid_argument& e) {
            return fail(msg_prefix(k) + "length in '" + desc + "': " + e.what());
        }
        if (at != std::string::npos) {
            try {
                last_addr = std::uint8_t(number(desc.substr(at + 1), 0, 0x7F));
            } catch (const std::invalid_argument& e) {
                return fail(msg_prefix(k) + "address in '" + desc + "': " + e.what());
            }
        } else if (!last_addr) {
            return fail(msg_prefix(k) + "the first message needs an address, as in " + desc +
                        "@0x50");
        }
        m.addr = *last_addr;

        if (m.read)
            m.data.assign(m.len, 0);
        else if (!read_data(args, i, k, m, error))
            return std::nullopt;
        msgs.push_back(std::move(m));
        if (!msgs.back().read && i < args.size() && !is_description(args[i]))
            return fail(msg_prefix(k) + "more data bytes than its length " +
                        std::to_string(msgs.back().len));
    }
    return msgs;
}

std::optional<std::pair<unsigned, unsigned>> parse_range(const std::string& s) {
    // Split at the dash that follows the first number: "0x10-0x1f".
    std::size_t dash = s.find('-');
    if (dash == std::string::npos) return std::nullopt;
    auto first = parse_number(s.substr(0, dash), 0xFF);
    auto last = parse_number(s.substr(dash + 1), 0xFF);
    if (!first || !last || *first > *last) return std::nullopt;
    return std::make_pair(unsigned(*first), unsigned(*last));
}

Message write_msg(unsigned addr, std::vector<std::uint8_t> data) {
    Message m;
    m.addr = std::uint8_t(addr);
    m.len = data.size();
    m.data = std::move(data);
    return m;
}

Message read_msg(unsigned addr, std::size_t n) {
    Message m;
    m.read = true;
    m.addr = std::uint8_t(addr);
    m.len = n;
    m.data.assign(n, 0);
    return m;
}

}  // namespace orvkit_i2c
