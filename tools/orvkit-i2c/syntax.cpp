#include "syntax.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>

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

std::optional<unsigned long> parse_number(const std::string& s, unsigned long max) {
    // strtoul would take leading blanks and a sign; the tools users know
    // reject both, and so do we.
    if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (errno || *end != '\0' || v > max) return std::nullopt;
    return v;
}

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
        auto n = parse_number(len, kMaxLength);
        if (!n)
            return fail(msg_prefix(k) + "'" + len + "' in '" + desc + "' is not a length 1-65535");
        // The driver has no address-only transaction: every start it makes
        // carries at least one byte before the stop or the next start.
        if (*n == 0) return fail(msg_prefix(k) + "a message needs at least one byte");
        m.len = *n;
        if (at != std::string::npos) {
            auto a = parse_number(desc.substr(at + 1), 0x7F);
            if (!a)
                return fail(msg_prefix(k) + "'" + desc.substr(at + 1) +
                            "' is not a 7-bit address 0x00-0x7f");
            last_addr = std::uint8_t(*a);
        } else if (!last_addr) {
            return fail(msg_prefix(k) + "the first message needs an address, as in " + desc +
                        "@0x50");
        }
        m.addr = *last_addr;

        if (m.read) {
            m.data.assign(m.len, 0);
        } else {
            while (m.data.size() < m.len) {
                if (i >= args.size() || is_description(args[i]))
                    return fail(msg_prefix(k) + "needs " + std::to_string(m.len) + " data bytes, " +
                                std::to_string(m.data.size()) + " given");
                std::string word = args[i++];
                char suffix = 0;
                if (!word.empty() && std::string("=+-p").find(word.back()) != std::string::npos) {
                    suffix = word.back();
                    word.pop_back();
                }
                if (suffix == 'p')
                    return fail(msg_prefix(k) +
                                "the pseudo-random fill (suffix p) is not supported");
                auto b = parse_number(word, 0xFF);
                if (!b)
                    return fail(msg_prefix(k) + "'" + args[i - 1] + "' is not a byte 0x00-0xff");
                unsigned v = unsigned(*b);
                if (!suffix) {
                    m.data.push_back(std::uint8_t(v));
                    continue;
                }
                // A fill runs to the end of the message, 8 bits wrapping.
                int step = suffix == '+' ? 1 : suffix == '-' ? -1 : 0;
                while (m.data.size() < m.len) {
                    m.data.push_back(std::uint8_t(v));
                    v = unsigned(int(v) + step) & 0xFF;
                }
            }
        }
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

}  // namespace orvkit_i2c
