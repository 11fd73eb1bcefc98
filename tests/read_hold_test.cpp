// SPDX-License-Identifier: MIT
// A read on the controller that goes on into another read through a repeated
// start (StartN(A, 1, 1); SetRestartN(1, 1); ReadN; ReadN), with a device
// that holds the clock before the first read's byte for about as long as the
// library waits for it. Whenever the device lets go, each ReadN gives its
// byte or records an error; where the bytes came, the traffic is exactly the
// two reads; and the next transaction works, whatever the failure left the
// controller to finish on its own.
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
#include "i2c_slave.hpp"
#include "sim_board.hpp"

namespace {
namespace read_hold_test {

using orvsim::Nanos;

constexpr std::uint8_t kChip = 0x50;
constexpr int kSentinel = 1;  // an error code the driver never records

// A register chip that holds SCL low before the first byte it is asked for,
// for `hold` from that moment, then sends it.
class HoldsFirstByte : public orvsim::I2cDevice {
  public:
    HoldsFirstByte(std::shared_ptr<orvsim::RegisterChip> chip, Nanos hold)
        : chip_(std::move(chip)), hold_(hold) {}
    void on_start(bool repeated) override { chip_->on_start(repeated); }
    orvsim::Ack on_address(bool read) override { return chip_->on_address(read); }
    orvsim::Ack on_write(std::uint8_t b) override { return chip_->on_write(b); }
    std::optional<std::uint8_t> on_read() override {
        std::optional<std::uint8_t> b = chip_->on_read();
        if (held_from_ || !b) return b;
        held_from_ = decoder()->board().now();
        std::uint8_t v = *b;
        decoder()->board().schedule_in(hold_, [this, v] { decoder()->supply(v); });
        return std::nullopt;
    }
    void on_master_ack(bool ack) override { chip_->on_master_ack(ack); }
    void on_stop() override { chip_->on_stop(); }
    void on_attach(orvsim::SlaveDecoder* d) override { link(*chip_, d); }
    Nanos held_from() const { return held_from_; }

  private:
    std::shared_ptr<orvsim::RegisterChip> chip_;
    Nanos hold_;
    Nanos held_from_ = 0;
};

struct Setting {
    std::uint32_t hz;
    Nanos port;
};

struct Outcome {
    unsigned first, second;  // what the two ReadN returned
    int first_error, second_error;
    std::string first_message;
    std::string traffic;  // the two reads and the next transaction
    unsigned next;        // the next transaction's byte
    unsigned want_next;   // the register the chip's pointer showed then
    int next_error;
    bool bus_free;   // after the next transaction
    Nanos returned;  // when the first ReadN returned, from the start of the hold
};

Outcome run(const Setting& s, Nanos hold) {
    orvsim::Board& board = orvtest::install_board();
    board.costs = orvtest::fixed_costs();
    board.costs.port_access = s.port;
    auto chip = std::make_shared<orvsim::RegisterChip>(
        std::vector<std::uint8_t>{0x40, 0x41, 0x42, 0x43, 0x44});
    auto device = std::make_shared<HoldsFirstByte>(chip, hold);
    board.decoder(0).attach(kChip, device);
    Outcome r{};
    EXPECT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    // Standard and fast timing only: no master code in the traffic.
    EXPECT_NE(i2c_SetSpeed(0, s.hz > 100000 ? I2CMODE_FAST : I2CMODE_STANDARD, s.hz), 0xFFFFFFFFu);
    std::size_t from = board.bus(0).history().size();
    EXPECT_TRUE(i2cmaster_StartN(0, kChip, 1, 1)) << orvkit_GetErrMsg();
    EXPECT_TRUE(i2cmaster_SetRestartN(0, 1, 1)) << orvkit_GetErrMsg();
    err_SetMsg(kSentinel, "no error");
    r.first = i2cmaster_ReadN(0);
    r.returned = board.now() - device->held_from();
    r.first_error = orvkit_GetErrCode();
    r.first_message = orvkit_GetErrMsg();
    err_SetMsg(kSentinel, "no error");
    r.second = i2cmaster_ReadN(0);
    r.second_error = orvkit_GetErrCode();

    err_SetMsg(kSentinel, "no error");
    bool started = i2cmaster_StartN(0, kChip, 1, 1);
    r.next = started ? i2cmaster_ReadN(0) : 0xFFFF;
    r.next_error = orvkit_GetErrCode();
    // The chip's pointer moved past the byte the next transaction read.
    r.want_next = chip->reg(std::uint8_t(chip->pointer() - 1));
    r.traffic = orvtest::bus_traffic(board.bus(0), from);
    r.bus_free = !board.controller(0).holding_bus() && board.bus(0).level(orvsim::Line::scl) &&
                 board.bus(0).level(orvsim::Line::sda);
    i2c_Close();
    return r;
}

// The outcome every hold must give: both bytes with exactly their traffic,
// or a recorded error; either way the next transaction reads the chip's next
// byte and leaves the bus free.
void expect_sound(const Outcome& r, const std::string& where) {
    if (r.first != 0xFFFF) {
        EXPECT_EQ(r.first, 0x40u) << where;
        EXPECT_EQ(r.first_error, kSentinel) << where << ": " << r.first_message;
        EXPECT_EQ(r.second, 0x41u) << where;
        EXPECT_EQ(r.second_error, kSentinel) << where;
        EXPECT_EQ(r.traffic, "S a1+ 40- Sr a1+ 41- P S a1+ 42- P") << where;
    } else {
        EXPECT_NE(r.first_error, kSentinel) << where << ": 0xFFFF with no error recorded";
        EXPECT_EQ(r.second, 0u) << where << ": the failed read left nothing to read";
    }
    EXPECT_NE(r.next, 0xFFFFu) << where << ", next transaction: " << r.next_error;
    EXPECT_EQ(r.next, r.want_next) << where << ", next transaction";
    EXPECT_EQ(r.next_error, kSentinel) << where << ", next transaction";
    EXPECT_TRUE(r.bus_free) << where;
}

// The longest hold (to 250 ns) after which the bytes still come, found by
// bisection between a hold well within the wait and one past the library's
// give-up; 0 when even the short one fails (the clock outruns the fetch).
Nanos last_hold_with_the_bytes(const Setting& s) {
    Nanos lo = 100 * orvsim::kMilli;
    Outcome never = run(s, 2 * orvsim::kSecond);
    Nanos hi = never.returned;
    if (run(s, lo).first == 0xFFFF) return 0;
    while (hi - lo > 250) {
        Nanos mid = (lo + hi) / 2;
        (run(s, mid).first == 0xFFFF ? hi : lo) = mid;
    }
    return lo;
}

std::string describe(const Outcome& r) {
    char b[64];
    if (r.first == 0xFFFF)
        std::snprintf(b, sizeof b, "ffff (%d), %u", r.first_error, r.second);
    else
        std::snprintf(b, sizeof b, "%02x, %02x", r.first, r.second);
    char n[32];
    if (r.next == 0xFFFF)
        std::snprintf(n, sizeof n, "fails (%d)", r.next_error);
    else
        std::snprintf(n, sizeof n, "%02x", r.next);
    return std::string(b) + "; next " + n + "; " + r.traffic;
}

struct HoldCase {
    const char* name;
    Nanos hold;  // at 100 kHz, 1 us a port access
    bool byte;   // the bytes come; otherwise an error
    int error;   // when they do not
    const char* message;
};

void PrintTo(const HoldCase& c, std::ostream* os) {
    *os << c.name;
}

class HoldBeforeTheLastByte : public testing::TestWithParam<HoldCase> {};

// The library gives up about 599.7765 ms after the device began to hold (the
// 100,000 tests of the busy phase, 500 ms of the timed one, the tests before
// the wait): the status read right after the give-up sees a byte that came
// up to about 1.5 us later.
TEST_P(HoldBeforeTheLastByte, GivesTheByteOrRecordsAnErrorAndTheNextTransactionWorks) {
    const HoldCase& c = GetParam();
    Outcome r = run({100000, 1000}, c.hold);
    std::printf("%s (%llu ns): %s\n", c.name, (unsigned long long)c.hold, describe(r).c_str());
    expect_sound(r, c.name);
    if (c.byte) {
        EXPECT_EQ(r.first, 0x40u);
    } else {
        EXPECT_EQ(r.first, 0xFFFFu);
        EXPECT_EQ(r.first_error, c.error);
        EXPECT_EQ(r.first_message, c.message);
        // The read the controller finished on its own, ended before the next.
        EXPECT_EQ(r.traffic, "S a1+ 40- Sr a1+ 41- P S a1+ 42- P");
    }
}

const char* const kNoResponse = "I2C0 module doesn't respond";

INSTANTIATE_TEST_SUITE_P(
    Holds, HoldBeforeTheLastByte,
    testing::Values(HoldCase{"WellWithinTheWait", 100000000, true, 0, ""},
                    HoldCase{"AtTheLastTestOfTheWait", 599771000, true, 0, ""},
                    HoldCase{"JustAfterTheWaitGaveUp", 599771500, true, 0, ""},
                    HoldCase{"BeforeTheStatusRead", 599772500, true, 0, ""},
                    HoldCase{"AtTheStatusRead", 599773000, true, 0, ""},
                    HoldCase{"JustAfterTheStatusRead", 599773500, false, ERR_I2C_BUS, kNoResponse},
                    HoldCase{"DuringTheSecondReadN", 599776000, false, ERR_I2C_BUS, kNoResponse},
                    HoldCase{"DuringTheNextStart", 599781000, false, ERR_I2C_BUS, kNoResponse},
                    HoldCase{"LongAfter", 800000000, false, ERR_I2C_BUS, kNoResponse}),
    [](const testing::TestParamInfo<HoldCase>& i) { return std::string(i.param.name); });

// The same around the give-up at the standard, a fast and the top clock, with
// port accesses of 0.5, 1 and 2 us: every hold from 6 us before the last one
// that gives the bytes to 6 us after it, in steps of 250 ns. (At the top
// clock with slow ports the repeated start outruns the fetch at any hold:
// there every hold gives the error that says so.)
class HoldAroundTheGiveUp : public testing::TestWithParam<Setting> {};

TEST_P(HoldAroundTheGiveUp, EveryHoldGivesTheByteOrAnError) {
    const Setting s = GetParam();
    Nanos last = last_hold_with_the_bytes(s);
    // Without a window, around where the library gives up.
    Nanos centre = last ? last : run(s, 2 * orvsim::kSecond).returned;
    int bytes = 0, errors = 0;
    for (Nanos hold = centre - 6000; hold <= centre + 6000; hold += 250) {
        Outcome r = run(s, hold);
        (r.first == 0xFFFF ? errors : bytes)++;
        expect_sound(r, std::to_string(s.hz) + " Hz, port " + std::to_string(s.port) +
                            " ns, hold " + std::to_string(hold) + " ns: " + describe(r));
        if (HasFailure()) return;
    }
    std::printf(
        "%u Hz, port %u ns: the bytes come up to a hold of %llu ns; %d holds gave the "
        "bytes, %d an error\n",
        unsigned(s.hz), unsigned(s.port), (unsigned long long)last, bytes, errors);
    EXPECT_GT(errors, 0);
}

std::string setting_name(const Setting& s) {
    return std::to_string(s.hz) + "HzPort" + std::to_string(s.port) + "ns";
}
void PrintTo(const Setting& s, std::ostream* os) {
    *os << setting_name(s);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HoldAroundTheGiveUp,
    testing::Values(Setting{100000, 500}, Setting{100000, 1000}, Setting{100000, 2000},
                    Setting{400000, 500}, Setting{400000, 1000}, Setting{400000, 2000},
                    Setting{3300000, 500}, Setting{3300000, 1000}, Setting{3300000, 2000}),
    [](const testing::TestParamInfo<Setting>& i) { return setting_name(i.param); });

}  // namespace read_hold_test
}  // namespace
