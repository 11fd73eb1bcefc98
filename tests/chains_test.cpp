// SPDX-License-Identifier: MIT
// Chains of reads and writes on the controller, joined by repeated starts:
// every chain of up to four segments of one to three bytes, through the
// counted and the single-step calls, at the bus clocks the speed selection
// gives and at several port access times. Each chain must return the right
// bytes, put exactly its own traffic on the bus (each read clocks the bytes
// asked for, the last one not acknowledged, then the repeated start or the
// stop), leave the bus free and the next transaction working.
//
// A read that ends in a repeated start into another read has one timing
// window: the controller sends the new address on its own after the last
// byte, and once that address is acknowledged, the read of the data
// register that fetches the last byte would let the new read's first byte
// in. The driver fetches the byte right after the poll that saw it ready; it
// needs the port accesses of that poll, the fetch and one status read to
// take less than the repeated start and the address byte. Beyond that margin
// (the top clocks with slow ports) the chain must fail with a reported error,
// never with wrong data or a held bus.
//
// All cases run in one process on one board, opened once: the board's
// virtual time costs no wall time, and each case starts on a free bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "bus_traffic.hpp"
#include "controller.hpp"
#include "devices.hpp"
#include "sim_board.hpp"

namespace {
namespace chains_test {

constexpr std::uint8_t kChip = 0x50;
constexpr int kSentinel = 1;  // an error code the driver never records

struct Segment {
    bool read;
    int bytes;
};
using Chain = std::vector<Segment>;

std::string chain_name(const Chain& chain) {
    std::string s;
    for (const Segment& g : chain)
        s += (s.empty() ? "" : " Sr ") + std::string(g.read ? "R" : "W") + std::to_string(g.bytes);
    return s;
}

// Every chain of one to `max_segments` segments of one to three bytes.
std::vector<Chain> all_chains(int max_segments) {
    std::vector<Chain> all, last = {Chain{}};
    for (int n = 1; n <= max_segments; ++n) {
        std::vector<Chain> next;
        for (const Chain& c : last)
            for (bool read : {false, true})
                for (int bytes = 1; bytes <= 3; ++bytes) {
                    Chain d = c;
                    d.push_back({read, bytes});
                    next.push_back(d);
                }
        all.insert(all.end(), next.begin(), next.end());
        last = next;
    }
    return all;
}

// The chip as the bus should leave it: a register pointer that the first
// byte of a write sets, further bytes stored from there on, reads from there.
struct ChipModel {
    std::uint8_t regs[256];
    std::uint8_t pointer = 0;
};

std::uint8_t initial_reg(unsigned r) {
    return std::uint8_t(r * 37 + 11);
}

struct Outcome {
    bool all_ok = true;  // every call succeeded
    std::vector<unsigned> read;
    std::string traffic;
};

// Bytes written by segment s: its first byte is the register number.
std::uint8_t write_byte(std::size_t s, int k) {
    return std::uint8_t(k == 0 ? 0x20 + 0x10 * s : 0xA0 + 0x10 * s + unsigned(k));
}

Outcome run_chain(const Chain& chain, bool counted) {
    Outcome o;
    auto fail = [&](bool ok) {
        if (!ok) o.all_ok = false;
        return ok;
    };
    const std::size_t n = chain.size();
    if (counted) {
        if (!fail(i2cmaster_StartN(0, kChip, chain[0].read, chain[0].bytes))) return o;
        for (std::size_t s = 0; s < n; ++s) {
            if (s + 1 < n && !fail(i2cmaster_SetRestartN(0, chain[s + 1].read, chain[s + 1].bytes)))
                return o;
            for (int k = 0; k < chain[s].bytes; ++k) {
                if (chain[s].read) {
                    unsigned v = i2cmaster_ReadN(0);
                    o.read.push_back(v);
                    if (!fail(v != 0xFFFF)) return o;
                } else if (!fail(i2cmaster_WriteN(0, write_byte(s, k)))) {
                    return o;
                }
            }
        }
        return o;
    }
    if (!fail(i2cmaster_Start(0, kChip, chain[0].read))) return o;
    for (std::size_t s = 0; s < n; ++s) {
        const Segment& g = chain[s];
        if (s + 1 < n && !fail(i2cmaster_SetRestart(0, kChip, chain[s + 1].read))) return o;
        for (int k = 0; k < g.bytes; ++k) {
            bool last = k == g.bytes - 1;
            if (g.read) {
                unsigned v = last ? i2cmaster_ReadLast(0) : i2cmaster_Read1(0, k == g.bytes - 2);
                o.read.push_back(v);
                if (!fail(v != 0xFFFF)) return o;
            } else {
                bool ok = last ? i2cmaster_WriteLast(0, write_byte(s, k))
                               : i2cmaster_Write(0, write_byte(s, k));
                if (!fail(ok)) return o;
            }
        }
    }
    return o;
}

// What the chain should read, and its traffic; `model` moves on with it.
void expect_chain(const Chain& chain, ChipModel& model, bool master_code,
                  std::vector<unsigned>& read, std::string& traffic) {
    char b[8];
    traffic = master_code ? "S 0e- Sr" : "S";
    for (std::size_t s = 0; s < chain.size(); ++s) {
        const Segment& g = chain[s];
        if (s) traffic += " Sr";
        std::snprintf(b, sizeof b, " %02x+", unsigned(kChip * 2 + (g.read ? 1 : 0)));
        traffic += b;
        for (int k = 0; k < g.bytes; ++k) {
            std::uint8_t v;
            if (g.read) {
                v = model.regs[model.pointer++];
                read.push_back(v);
            } else {
                v = write_byte(s, k);
                if (k == 0)
                    model.pointer = v;
                else
                    model.regs[model.pointer++] = v;
            }
            std::snprintf(b, sizeof b, " %02x%c", v, g.read && k == g.bytes - 1 ? '-' : '+');
            traffic += b;
        }
    }
    traffic += " P";
}

struct Clock {
    unsigned divisor;  // inner x outer
    bool master_code;  // high-speed mode: every start sends 0x0E first
    double period_ns;
    bool fast_timing;  // the fast-mode bit: low phase two thirds
};

// The time from a read's last byte being ready to the controller being ready
// to receive again after the repeated start and address byte it sends on its
// own: the repeated start (a low phase and two high phases) and nine bits.
double restart_and_address_ns(const Clock& c) {
    double high = c.fast_timing ? c.period_ns / 3 : c.period_ns / 2;
    return c.period_ns - high + 2 * high + 9 * c.period_ns;
}

bool has_read_into_read(const Chain& chain) {
    for (std::size_t s = 0; s + 1 < chain.size(); ++s)
        if (chain[s].read && chain[s + 1].read) return true;
    return false;
}

struct Tally {
    int cases = 0, exact = 0, reported = 0;
};

class Chains : public testing::Test {
  protected:
    void SetUp() override {
        board_ = &orvtest::install_board();
        board_->costs = orvtest::fixed_costs();
        chip_ = std::make_shared<orvsim::RegisterChip>();
        for (unsigned r = 0; r < 256; ++r) model_.regs[r] = initial_reg(r);
        for (unsigned r = 0; r < 256; ++r) chip_->preload({model_.regs[r]}, std::uint8_t(r));
        board_->decoder(0).attach(kChip, chip_);
        ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    }
    void TearDown() override { i2c_Close(); }

    Clock set_clock(std::uint32_t request) {
        std::uint32_t hz = i2c_SetSpeed(0, I2CMODE_AUTO, request);
        EXPECT_NE(hz, 0xFFFFFFFFu) << orvkit_GetErrMsg();
        const orvsim::Controller& c = board_->controller(0);
        Clock k;
        k.divisor = c.first_divisor() * c.second_divisor();
        k.master_code = request > 400000;
        k.period_ns = 1e9 * k.divisor / 33e6;
        k.fast_timing = request > 100000;
        EXPECT_EQ(hz, 33000000u / k.divisor);
        return k;
    }

    // One chain at one clock and port cost; adds to the tally.
    std::string check(const Chain& chain, bool counted, const Clock& clock, orvsim::Nanos port_ns,
                      Tally& tally) {
        board_->costs.port_access = port_ns;
        orvsim::I2cBus& bus = board_->bus(0);
        std::size_t from = bus.history().size();
        std::size_t sent_before = chip_->sent().size();
        err_SetMsg(kSentinel, "no error");

        Outcome got = run_chain(chain, counted);
        got.traffic = orvtest::bus_traffic(bus, from);
        ChipModel want_model = model_;
        std::vector<unsigned> want_read;
        std::string want_traffic;
        expect_chain(chain, want_model, clock.master_code, want_read, want_traffic);

        std::string where = chain_name(chain) + (counted ? " counted" : " single-step") +
                            ", divisor " + std::to_string(clock.divisor) + ", port " +
                            std::to_string(port_ns) + " ns";
        bool in_margin =
            !has_read_into_read(chain) || 3.0 * double(port_ns) < restart_and_address_ns(clock);
        ++tally.cases;
        if (got.all_ok) {
            ++tally.exact;
            EXPECT_EQ(got.read, want_read) << where;
            EXPECT_EQ(got.traffic, want_traffic) << where;
            EXPECT_EQ(orvkit_GetErrCode(), kSentinel) << where << ": " << orvkit_GetErrMsg();
        } else {
            ++tally.reported;
            // Only beyond the margin, and only as a reported error: every
            // byte returned before the failure is right.
            EXPECT_FALSE(in_margin) << where << ": " << orvkit_GetErrMsg() << "\n  traffic "
                                    << got.traffic << "\n  wanted  " << want_traffic;
            // The one failure there is the fetch outrun by the repeated
            // start, a bus error.
            EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_BUS) << where << ": " << orvkit_GetErrMsg();
            EXPECT_STREQ(orvkit_GetErrMsg(),
                         "I2C0 bus clock too fast for a repeated start from a read into a read")
                << where;
            for (std::size_t i = 0; i < got.read.size(); ++i)
                if (got.read[i] != 0xFFFF) {
                    EXPECT_EQ(got.read[i], want_read[i]) << where << ", byte " << i;
                }
        }
        // The bus is free and the chip and its pointer are where the bus
        // traffic left them.
        EXPECT_FALSE(board_->controller(0).holding_bus()) << where;
        EXPECT_TRUE(bus.level(orvsim::Line::scl) && bus.level(orvsim::Line::sda)) << where;
        if (got.all_ok) {
            std::vector<std::uint8_t> sent(chip_->sent().begin() + long(sent_before),
                                           chip_->sent().end());
            EXPECT_EQ(std::vector<unsigned>(sent.begin(), sent.end()), want_read) << where;
            model_ = want_model;
        } else {
            for (unsigned r = 0; r < 256; ++r) model_.regs[r] = chip_->reg(std::uint8_t(r));
            model_.pointer = chip_->pointer();
        }
        // The next transaction works: a one-byte read from where the chain
        // left the pointer.
        from = bus.history().size();
        board_->costs.port_access = 1000;
        err_SetMsg(kSentinel, "no error");
        EXPECT_TRUE(i2cmaster_StartN(0, kChip, 1, 1)) << where << ": " << orvkit_GetErrMsg();
        unsigned next = model_.regs[model_.pointer++];
        EXPECT_EQ(i2cmaster_ReadN(0), next) << where << ": " << orvkit_GetErrMsg();
        char b[32];
        std::snprintf(b, sizeof b, "%s %02x+ %02x- P", clock.master_code ? "S 0e- Sr" : "S",
                      unsigned(kChip * 2 + 1), next);
        EXPECT_EQ(orvtest::bus_traffic(bus, from), b) << where << ", next transaction";
        EXPECT_EQ(orvkit_GetErrCode(), kSentinel) << where << ": " << orvkit_GetErrMsg();
        return got.traffic;
    }

    orvsim::Board* board_ = nullptr;
    std::shared_ptr<orvsim::RegisterChip> chip_;
    ChipModel model_;
};

// The chain of the report: three one-byte reads joined by repeated starts.
TEST_F(Chains, ThreeOneByteReadsAtTheStandardAndTheTopClock) {
    const Chain chain = {{true, 1}, {true, 1}, {true, 1}};
    for (std::uint32_t hz : {100000u, 3300000u})
        for (bool counted : {true, false}) {
            Clock clock = set_clock(hz);
            Tally t;
            std::string traffic = check(chain, counted, clock, 1000, t);
            std::printf("%u Hz %s: %s\n", hz, counted ? "counted" : "single-step", traffic.c_str());
            EXPECT_EQ(t.exact, 1);
        }
}

// Every chain, counted and single-step, at each of the two top clocks (one
// process each) and the three port access times.
class EveryChain : public Chains, public testing::WithParamInterface<unsigned> {};

TEST_P(EveryChain, AtTheTopClock) {
    const std::vector<Chain> chains = all_chains(4);
    const unsigned divisor = GetParam();
    Clock clock = set_clock(33000000u / divisor);
    for (orvsim::Nanos port : {500u, 1000u, 2000u}) {
        Tally t;
        for (const Chain& c : chains)
            for (bool counted : {true, false}) check(c, counted, clock, port, t);
        std::printf("divisor %u, port %u ns: %d cases, %d exact, %d reported\n", divisor,
                    unsigned(port), t.cases, t.exact, t.reported);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Divisors, EveryChain, testing::Values(10u, 11u),
                         [](const auto& info) { return "Divisor" + std::to_string(info.param); });

// The margin the fetch of a read's last byte relies on, measured: the port
// access time from which chains with a read going on into a read start to
// fail at the two top clocks. Within the margin every chain is exact (check
// fails any error there); beyond it every failure is a reported error with
// the bus free. At the board's own port time of 1 us the top clock works.
TEST_F(Chains, MarginOfTheReadIntoReadAtTheTopClocks) {
    const std::vector<Chain> chains = {{{true, 1}, {true, 1}},
                                       {{true, 2}, {true, 1}},
                                       {{true, 1}, {true, 3}},
                                       {{true, 3}, {true, 2}},
                                       {{true, 1}, {true, 1}, {true, 1}},
                                       {{false, 1}, {true, 1}, {true, 2}, {false, 2}}};
    for (unsigned divisor : {10u, 11u}) {
        Clock clock = set_clock(33000000u / divisor);
        orvsim::Nanos first_failure = 0;
        for (orvsim::Nanos port = 500; port <= 2000; port += 20) {
            Tally t;
            for (const Chain& c : chains)
                for (bool counted : {true, false}) check(c, counted, clock, port, t);
            if (t.reported && !first_failure) first_failure = port;
            if (HasFailure()) return;
        }
        std::printf(
            "divisor %u (%.0f ns for the repeated start and address): first failure at "
            "a port access time of %u ns\n",
            divisor, restart_and_address_ns(clock), unsigned(first_failure));
        EXPECT_GT(first_failure, 1000u);
        EXPECT_NE(first_failure, 0u) << "no failure up to 2 us: the failure path went untried";
    }
}

// The failure beyond the margin, as the bus shows it: the new read had begun
// when the first read's byte was fetched. It is ended with a stop after the
// byte under way: one byte not acknowledged just beyond the margin; with
// slower ports, where the fetch let the new read's first byte in
// acknowledged before the stop was asked for, that byte and one more not
// acknowledged. The bus is free and the error says why.
TEST_F(Chains, TooFastForTheFetchEndsTheNewReadWithAStop) {
    Clock clock = set_clock(3300000);
    ASSERT_EQ(clock.divisor, 10u);
    const struct {
        orvsim::Nanos port;
        int new_read_bytes;
    } cases[] = {{1200, 1}, {1500, 1}, {2000, 2}, {3000, 2}};
    for (const auto& c : cases) {
        board_->costs.port_access = c.port;
        orvsim::I2cBus& bus = board_->bus(0);
        std::size_t from = bus.history().size();
        std::uint8_t p = chip_->pointer();
        err_SetMsg(kSentinel, "no error");
        Outcome got = run_chain({{true, 1}, {true, 1}}, true);
        EXPECT_FALSE(got.all_ok) << c.port;
        EXPECT_EQ(got.read, std::vector<unsigned>{0xFFFF}) << c.port;
        EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_BUS) << c.port;
        EXPECT_STREQ(orvkit_GetErrMsg(),
                     "I2C0 bus clock too fast for a repeated start from a read into a read");
        char b[16];
        std::snprintf(b, sizeof b, "%02x", unsigned(kChip * 2 + 1));
        std::string want = "S 0e- Sr " + std::string(b) + "+ ";
        std::snprintf(b, sizeof b, "%02x- Sr ", model_.regs[p++]);
        want += b;
        std::snprintf(b, sizeof b, "%02x+", unsigned(kChip * 2 + 1));
        want += b;
        for (int k = 0; k < c.new_read_bytes; ++k) {
            std::snprintf(b, sizeof b, " %02x%c", model_.regs[p++],
                          k + 1 == c.new_read_bytes ? '-' : '+');
            want += b;
        }
        EXPECT_EQ(orvtest::bus_traffic(bus, from), want + " P") << c.port;
        EXPECT_FALSE(board_->controller(0).holding_bus()) << c.port;
        model_.pointer = chip_->pointer();
    }
}

// Every clock of a sweep through the speed selection, from the top down to
// the slowest, with the chains of one and two segments and a few longer ones.
TEST_F(Chains, ChainsAtEveryClockOfTheSweep) {
    std::vector<Chain> chains = all_chains(2);
    const std::vector<Chain> longer = {{{true, 1}, {true, 1}, {true, 1}},
                                       {{true, 2}, {true, 1}, {false, 1}},
                                       {{false, 2}, {true, 3}, {true, 1}},
                                       {{true, 1}, {false, 1}, {true, 2}, {true, 1}}};
    chains.insert(chains.end(), longer.begin(), longer.end());
    // Slow clocks cost the most polls per byte: fewer chains there.
    const std::vector<Chain> slow = {{{true, 1}},
                                     {{false, 1}, {true, 2}},
                                     {{true, 1}, {true, 1}, {true, 1}},
                                     {{true, 2}, {false, 1}, {true, 1}}};
    std::vector<std::uint32_t> divisors;
    for (unsigned d = 10; d <= 40; ++d) divisors.push_back(d);
    for (unsigned d : {45u, 50u, 60u, 70u, 82u, 83u, 100u, 165u, 200u, 329u, 330u, 332u, 500u,
                       1000u, 3300u, 10000u, 32640u})
        divisors.push_back(d);
    for (std::uint32_t d : divisors) {
        Clock clock = set_clock(33000000u / d);
        EXPECT_EQ(clock.divisor, d);
        for (orvsim::Nanos port : {500u, 1000u, 2000u}) {
            Tally t;
            for (const Chain& c : d > 330 ? slow : chains)
                for (bool counted : {true, false}) check(c, counted, clock, port, t);
            if (t.reported)
                std::printf("divisor %u, port %u ns: %d of %d cases reported an error\n", d,
                            unsigned(port), t.reported, t.cases);
            if (HasFailure()) return;
        }
    }
    // The slowest clock the selection gives.
    EXPECT_EQ(set_clock(0).divisor, 32640u);
}

}  // namespace chains_test
}  // namespace
