// SPDX-License-Identifier: MIT
// Reads on the controller with a device that holds the clock before one of
// its bytes for about as long as the library waits for it. The case of the
// report is a read that goes on into another read through a repeated start
// (StartN(A, 1, 1); SetRestartN(1, 1); ReadN; ReadN) with the first read's
// byte held; its neighbours are the other ways a read ends (a stop after one
// or two bytes, a byte acknowledged with more to come, a repeated start into
// a write). Whenever the device lets go, each call gives its byte or records
// an error; where the bytes came, the traffic is exactly the transaction's;
// and the next transaction works, whatever the failure left the controller
// to finish on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/i2c_xfer.h>

#include "bus_traffic.hpp"
#include "controller.hpp"
#include "devices.hpp"
#include "i2c_slave.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {
namespace read_hold_test {

using orvsim::Nanos;

constexpr std::uint8_t kChip = 0x50;
constexpr int kSentinel = 1;             // an error code the driver never records
constexpr std::uint8_t kWritten = 0x03;  // the byte a write after the read sends

// A register chip that holds SCL low before the byte it is asked for the
// `held`th time (from 0), for `hold` from that moment, then sends it.
class HoldsAByte : public orvsim::I2cDevice {
  public:
    HoldsAByte(std::shared_ptr<orvsim::RegisterChip> chip, Nanos hold, unsigned held)
        : chip_(std::move(chip)), hold_(hold), held_(held) {}
    void on_start(bool repeated) override { chip_->on_start(repeated); }
    orvsim::Ack on_address(bool read) override { return chip_->on_address(read); }
    orvsim::Ack on_write(std::uint8_t b) override { return chip_->on_write(b); }
    std::optional<std::uint8_t> on_read() override {
        std::optional<std::uint8_t> b = chip_->on_read();
        if (asked_++ != held_ || !b) return b;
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
    unsigned held_;
    unsigned asked_ = 0;
    Nanos held_from_ = 0;
};

// A counted read of `first` bytes, then, through a repeated start, nothing,
// a read or a write of one byte; the device holds byte `held` of the read.
enum class Then { stop, read, write };
struct Shape {
    const char* name;
    int first;
    Then then;
    unsigned held;
};

struct Setting {
    std::uint32_t hz;
    Nanos port;
};

struct Outcome {
    bool all_ok = true;
    std::vector<unsigned> got;  // each read's result, up to the first failure
    int error = kSentinel;      // recorded by the first call that failed
    std::string message;
    std::string traffic;     // the transaction and the next one
    unsigned next = 0;       // the next transaction's byte
    unsigned want_next = 0;  // the register the chip's pointer showed then
    int next_error = kSentinel;
    bool bus_free = false;  // after the next transaction
    Nanos returned = 0;     // when the failing call returned, from the start of the hold
};

const std::vector<std::uint8_t> kRegs = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45};

Outcome run(const Shape& shape, const Setting& s, Nanos hold) {
    orvsim::Board& board = orvtest::install_board();
    board.costs = orvtest::fixed_costs();
    board.costs.port_access = s.port;
    auto chip = std::make_shared<orvsim::RegisterChip>(kRegs);
    auto device = std::make_shared<HoldsAByte>(chip, hold, shape.held);
    board.decoder(0).attach(kChip, device);
    Outcome r;
    EXPECT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    // Standard and fast timing only: no master code in the traffic.
    EXPECT_NE(i2c_SetSpeed(0, s.hz > 100000 ? I2CMODE_FAST : I2CMODE_STANDARD, s.hz), 0xFFFFFFFFu);
    std::size_t from = board.bus(0).history().size();
    EXPECT_TRUE(i2cmaster_StartN(0, kChip, 1, shape.first)) << orvkit_GetErrMsg();
    if (shape.then != Then::stop) {
        EXPECT_TRUE(i2cmaster_SetRestartN(0, shape.then == Then::read, 1)) << orvkit_GetErrMsg();
    }
    err_SetMsg(kSentinel, "no error");
    auto note = [&](bool ok) {
        if (ok || !r.all_ok) return;
        r.all_ok = false;
        r.error = orvkit_GetErrCode();
        r.message = orvkit_GetErrMsg();
        r.returned = board.now() - device->held_from();
    };
    // Every call is made, as a program that does not look would: after a
    // failure the count is 0, and the rest do nothing.
    for (int i = 0; i < shape.first + (shape.then == Then::read); ++i) {
        unsigned v = i2cmaster_ReadN(0);
        if (r.all_ok) r.got.push_back(v);
        note(v != 0xFFFF);
    }
    if (shape.then == Then::write) note(i2cmaster_WriteN(0, kWritten));
    if (!r.all_ok) {
        EXPECT_EQ(orvkit_GetErrCode(), r.error) << "a later call recorded another error";
    }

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

// The bytes and traffic of the shape when every byte comes, the next
// transaction included.
void expected(const Shape& shape, std::vector<unsigned>& bytes, std::string& traffic) {
    char b[8];
    unsigned reg = 0;
    traffic = "S a1+";
    for (int i = 0; i < shape.first; ++i) {
        bytes.push_back(kRegs[reg]);
        std::snprintf(b, sizeof b, " %02x%c", kRegs[reg++], i + 1 == shape.first ? '-' : '+');
        traffic += b;
    }
    std::uint8_t next = kRegs[reg];
    if (shape.then == Then::read) {
        bytes.push_back(kRegs[reg]);
        std::snprintf(b, sizeof b, " %02x-", kRegs[reg++]);
        traffic += " Sr a1+" + std::string(b);
        next = kRegs[reg];
    } else if (shape.then == Then::write) {
        std::snprintf(b, sizeof b, " %02x+", kWritten);
        traffic += " Sr a0+" + std::string(b);
        next = kRegs[kWritten];  // the written byte set the pointer
    }
    std::snprintf(b, sizeof b, " %02x-", next);
    traffic += " P S a1+" + std::string(b) + " P";
}

// The outcome every hold must give: all the bytes with exactly their
// traffic, or a recorded error after right bytes; either way the next
// transaction reads the chip's next byte and leaves the bus free.
void expect_sound(const Shape& shape, const Outcome& r, const std::string& where) {
    std::vector<unsigned> bytes;
    std::string traffic;
    expected(shape, bytes, traffic);
    if (r.all_ok) {
        EXPECT_EQ(r.got, bytes) << where;
        EXPECT_EQ(r.error, kSentinel) << where;
        EXPECT_EQ(r.traffic, traffic) << where;
    } else {
        EXPECT_NE(r.error, kSentinel) << where << ": a failure with no error recorded";
        for (std::size_t i = 0; i + 1 < r.got.size(); ++i)
            EXPECT_EQ(r.got[i], bytes[i]) << where << ", byte " << i;
    }
    EXPECT_NE(r.next, 0xFFFFu) << where << ", next transaction: " << r.next_error;
    EXPECT_EQ(r.next, r.want_next) << where << ", next transaction";
    EXPECT_EQ(r.next_error, kSentinel) << where << ", next transaction";
    EXPECT_TRUE(r.bus_free) << where;
}

std::string describe(const Outcome& r) {
    std::string s;
    char b[32];
    for (unsigned v : r.got) {
        std::snprintf(b, sizeof b, "%s%02x", s.empty() ? "" : ", ", v);
        s += b;
    }
    if (!r.all_ok) s += " (error " + std::to_string(r.error) + ")";
    if (r.next == 0xFFFF)
        std::snprintf(b, sizeof b, "fails (%d)", r.next_error);
    else
        std::snprintf(b, sizeof b, "%02x", r.next);
    return s + "; next " + b + "; " + r.traffic;
}

// The longest hold (to 250 ns) after which the bytes still come, found by
// bisection below the library's give-up: from 0.2 ms before it, or from a hold
// well within the wait where that fails too; 0 when even that fails (the
// clock outruns the fetch).
Nanos last_hold_with_the_bytes(const Shape& shape, const Setting& s) {
    Nanos hi = run(shape, s, 2 * orvsim::kSecond).returned;
    Nanos lo = hi - 200 * orvsim::kMicro;
    if (!run(shape, s, lo).all_ok) {
        lo = 100 * orvsim::kMilli;
        if (!run(shape, s, lo).all_ok) return 0;
    }
    while (hi - lo > 250) {
        Nanos mid = (lo + hi) / 2;
        (run(shape, s, mid).all_ok ? lo : hi) = mid;
    }
    return lo;
}

const Shape kReadIntoRead = {"OneByteIntoARead", 1, Then::read, 0};

struct HoldCase {
    const char* name;
    Nanos hold;  // at 100 kHz, 1 us a port access
    bool bytes;  // the bytes come; otherwise an error
};

ORVTEST_PRINT_BY_NAME(HoldCase);

class HoldBeforeTheLastByte : public testing::TestWithParam<HoldCase> {};

// The case of the report. The library gives up on the byte about 599.7715 ms
// after the device began to hold it (the 100,000 tests of the busy phase,
// 500 ms of the timed one, the accesses before the wait); the status read
// right after the give-up still sees a byte that came up to about 1.5 us
// later, and takes it.
TEST_P(HoldBeforeTheLastByte, GivesTheByteOrRecordsAnErrorAndTheNextTransactionWorks) {
    const HoldCase& c = GetParam();
    Outcome r = run(kReadIntoRead, {100000, 1000}, c.hold);
    std::printf("%s (%llu ns): %s\n", c.name, (unsigned long long)c.hold, describe(r).c_str());
    expect_sound(kReadIntoRead, r, c.name);
    EXPECT_EQ(r.all_ok, c.bytes);
    if (!c.bytes) {
        EXPECT_EQ(r.got, std::vector<unsigned>{0xFFFF});
        EXPECT_EQ(r.error, ERR_I2C_BUS);
        EXPECT_EQ(r.message, "I2C0 module doesn't respond");
        // The read the controller finished on its own, ended before the next.
        EXPECT_EQ(r.traffic, "S a1+ 40- Sr a1+ 41- P S a1+ 42- P");
    }
}

INSTANTIATE_TEST_SUITE_P(Holds, HoldBeforeTheLastByte,
                         testing::Values(HoldCase{"WellWithinTheWait", 100000000, true},
                                         HoldCase{"AtTheLastTestOfTheWait", 599771000, true},
                                         HoldCase{"JustAfterTheWaitGaveUp", 599771500, true},
                                         HoldCase{"BeforeTheStatusRead", 599772500, true},
                                         HoldCase{"AtTheStatusRead", 599773000, true},
                                         HoldCase{"JustAfterTheStatusRead", 599773500, false},
                                         HoldCase{"DuringTheSecondReadN", 599776000, false},
                                         HoldCase{"DuringTheNextStart", 599781000, false},
                                         HoldCase{"LongAfter", 800000000, false}),
                         [](const testing::TestParamInfo<HoldCase>& i) {
                             return std::string(i.param.name);
                         });

// The case of the report around the give-up at the standard, a fast and the
// top clock with port accesses of 0.5, 1 and 2 us, and its neighbours at each
// clock with one of the port times: every hold from 3 us before the last one
// that gives the bytes to 3 us after it, in steps of 500 ns. (At the top clock with slow ports a
// repeated start into a read outruns the fetch at any hold: there every hold
// gives the error that says so.)
struct Around {
    Shape shape;
    Setting setting;
};

std::string around_name(const Around& a) {
    return std::string(a.shape.name) + "At" + std::to_string(a.setting.hz) + "HzPort" +
           std::to_string(a.setting.port) + "ns";
}
void PrintTo(const Around& a, std::ostream* os) {
    *os << around_name(a);
}

class HoldAroundTheGiveUp : public testing::TestWithParam<Around> {};

TEST_P(HoldAroundTheGiveUp, EveryHoldGivesTheBytesOrAnError) {
    const Shape& shape = GetParam().shape;
    const Setting& s = GetParam().setting;
    Nanos last = last_hold_with_the_bytes(shape, s);
    // Without a window, around where the library gives up.
    Nanos centre = last ? last : run(shape, s, 2 * orvsim::kSecond).returned;
    int bytes = 0, errors = 0;
    for (Nanos hold = centre - 3000; hold <= centre + 3000; hold += 500) {
        Outcome r = run(shape, s, hold);
        (r.all_ok ? bytes : errors)++;
        expect_sound(
            shape, r,
            around_name(GetParam()) + ", hold " + std::to_string(hold) + " ns: " + describe(r));
        if (HasFailure()) return;
    }
    std::printf(
        "%s: the bytes come up to a hold of %llu ns; %d holds gave the bytes, %d an "
        "error\n",
        around_name(GetParam()).c_str(), (unsigned long long)last, bytes, errors);
    EXPECT_GT(errors, 0);
}

std::vector<Around> arounds() {
    const Setting settings[] = {{100000, 500},  {100000, 1000},  {100000, 2000},
                                {400000, 500},  {400000, 1000},  {400000, 2000},
                                {3300000, 500}, {3300000, 1000}, {3300000, 2000}};
    std::vector<Around> all;
    for (const Setting& s : settings) all.push_back({kReadIntoRead, s});
    const Shape neighbours[] = {{"OneByte", 1, Then::stop, 0},
                                {"FirstOfTwo", 2, Then::stop, 0},
                                {"LastOfTwo", 2, Then::stop, 1},
                                {"FirstOfThree", 3, Then::stop, 0},
                                {"LastOfTwoIntoARead", 2, Then::read, 1},
                                {"OneByteIntoAWrite", 1, Then::write, 0}};
    for (const Shape& shape : neighbours)
        for (const Setting& s : {settings[0], settings[4], settings[8]}) all.push_back({shape, s});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Reads, HoldAroundTheGiveUp, testing::ValuesIn(arounds()),
                         [](const testing::TestParamInfo<Around>& i) {
                             return around_name(i.param);
                         });

// A program that ends the failed read itself with i2cmaster_Stop() or
// i2c_RecoverBus(), or closes the driver and opens it again: what the
// controller finished on its own is ended then, and the next start finds
// nothing left to end. Its first accesses are the master check and its
// address, as after any stop.
struct EndCase {
    const char* name;
    bool (*end)();
    const char* traffic;  // from the first start to the end of the next read
};

ORVTEST_PRINT_BY_NAME(EndCase);

const char kEndedOnce[] = "S a1+ 40- Sr a1+ 41- P S a1+ 42- P";

class HoldBeforeTheLastByteThenEnd : public testing::TestWithParam<EndCase> {};

TEST_P(HoldBeforeTheLastByteThenEnd, TheNextStartBeginsAtOnce) {
    orvsim::Board& board = orvtest::install_board();
    board.costs = orvtest::fixed_costs();
    auto chip = std::make_shared<orvsim::RegisterChip>(kRegs);
    board.decoder(0).attach(kChip, std::make_shared<HoldsAByte>(chip, 599776000, 0));
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    ASSERT_EQ(i2c_SetSpeed(0, I2CMODE_STANDARD, 100000), 100000u);
    std::size_t from = board.bus(0).history().size();
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 1, 1));
    ASSERT_TRUE(i2cmaster_SetRestartN(0, 1, 1));
    ASSERT_EQ(i2cmaster_ReadN(0), 0xFFFFu);
    ASSERT_STREQ(orvkit_GetErrMsg(), "I2C0 module doesn't respond");
    board.advance(orvsim::kMilli);  // the device lets go
    EXPECT_TRUE(GetParam().end()) << orvkit_GetErrMsg();
    board.clear_access_log();
    err_SetMsg(kSentinel, "no error");
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 1, 1)) << orvkit_GetErrMsg();
    const auto& log = board.access_log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].port, 0xFB01);  // the master check
    EXPECT_EQ(log[0].dir, orvsim::Dir::in);
    EXPECT_EQ(log[1].port, 0xFB03);  // the address
    EXPECT_EQ(log[1].value, 0xA1u);
    EXPECT_EQ(i2cmaster_ReadN(0), 0x42u) << orvkit_GetErrMsg();
    EXPECT_EQ(orvtest::bus_traffic(board.bus(0), from), GetParam().traffic);
    EXPECT_EQ(orvkit_GetErrCode(), kSentinel);
    i2c_Close();
}

bool end_by_stop() {
    return i2cmaster_Stop(0);
}
// The read ended, the recovery finds the bus free: no pulse, its own stop.
bool end_by_recovery() {
    I2CRecovery r{};
    return i2c_RecoverBus(0, &r) && !r.sdaWasLow && !r.sclHeld && r.pulses == 0 && r.busFree;
}
bool end_by_reopening() {
    i2c_Close();
    return i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0) &&
           i2c_SetSpeed(0, I2CMODE_STANDARD, 100000) == 100000u;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HoldBeforeTheLastByteThenEnd,
    testing::Values(EndCase{"Stop", end_by_stop, kEndedOnce},
                    EndCase{"RecoverBus", end_by_recovery, "S a1+ 40- Sr a1+ 41- P P S a1+ 42- P"},
                    EndCase{"CloseAndOpen", end_by_reopening, kEndedOnce}),
    [](const testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

}  // namespace read_hold_test
}  // namespace
