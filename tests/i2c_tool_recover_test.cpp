// SPDX-License-Identifier: MIT
// orvkit-i2c's bus recovery and bus release on a board of the test's own:
// a register chip cut off in the middle of a read byte holds SDA low until
// enough clock pulses move it to a 1 bit or to the acknowledge slot.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "bus.hpp"
#include "commands.hpp"
#include "devices.hpp"
#include "sim_board.hpp"

namespace {
namespace i2c_tool_recover_test {

using orvkit_i2c::BusOptions;
using orvkit_i2c::Recovery;
using orvsim::Line;

struct StuckCase {
    std::uint8_t byte;  // what the chip sends from register 0
    int pulses;         // pulses until it releases SDA
};
// Printed as what it is: GoogleTest would print the bytes, padding included,
// into the test's listed name, which then differs from build to build.
void PrintTo(const StuckCase& c, std::ostream* os) {
    *os << "byte " << static_cast<int>(c.byte) << ", " << c.pulses << " pulses";
}

class Recover : public ::testing::TestWithParam<StuckCase> {
  protected:
    void SetUp() override {
        board_.costs = orvsim::Costs{};
        board_.decoder(0).attach(0x50, std::make_shared<orvsim::RegisterChip>(
                                           std::vector<std::uint8_t>{GetParam().byte}));
        ASSERT_TRUE(orvkit_SetOVVer(OV_100));
        ASSERT_TRUE(i2c_InitSW(I2CSW_STOP_RESTART, 10));
    }
    void TearDown() override { i2c_Close(); }
    orvsim::Board& board_ = orvtest::install_board();
    BusOptions options_ = [] {
        BusOptions o;
        o.delay = 10;
        return o;
    }();
};

// A read cut off after the address: the chip drives its first data bit and
// holds SDA low at each 0 bit; recovery clocks it to its first 1 bit (or to
// the acknowledge slot after eight 0 bits) and then makes a stop.
TEST_P(Recover, ClocksTheChipOffSdaThenStops) {
    ASSERT_TRUE(i2cmaster_Start(0, 0x50, 1));
    ASSERT_FALSE(board_.bus(0).level(Line::sda)) << "the chip should hold SDA mid-byte";
    Recovery r = orvkit_i2c::recover(options_);
    EXPECT_TRUE(r.sda_was_low);
    EXPECT_FALSE(r.scl_low);
    EXPECT_EQ(r.pulses, GetParam().pulses);
    EXPECT_TRUE(r.free);
    EXPECT_TRUE(board_.bus(0).level(Line::scl));
    EXPECT_TRUE(board_.bus(0).level(Line::sda));
}

INSTANTIATE_TEST_SUITE_P(Bytes, Recover,
                         ::testing::Values(StuckCase{0x7F, 1}, StuckCase{0x3F, 2},
                                           StuckCase{0x01, 7}, StuckCase{0x00, 8}));

// An idle bus needs no pulse; the stop is still made and the bus is free.
TEST(RecoverIdle, NoPulseOnAFreeBus) {
    orvsim::Board& board = orvtest::install_board();
    board.costs = orvsim::Costs{};
    ASSERT_TRUE(orvkit_SetOVVer(OV_100));
    ASSERT_TRUE(i2c_InitSW(I2CSW_STOP_RESTART, 10));
    Recovery r = orvkit_i2c::recover(BusOptions{});
    EXPECT_FALSE(r.sda_was_low);
    EXPECT_EQ(r.pulses, 0);
    EXPECT_TRUE(r.free);
    i2c_Close();
}

// Something that never lets SDA go: nine pulses, then the bus is reported
// still held; SCL held low by another driver: no pulse at all.
class RecoverStuck : public ::testing::TestWithParam<Line> {};

TEST_P(RecoverStuck, ReportsALineThatStaysLow) {
    Line held = GetParam();
    orvsim::Board& board = orvtest::install_board();
    board.costs = orvsim::Costs{};
    auto other = board.bus(0).add_driver("stuck");
    ASSERT_TRUE(orvkit_SetOVVer(OV_100));
    ASSERT_TRUE(i2c_InitSW(I2CSW_STOP_RESTART, 10));
    board.bus(0).pull(other, held, true);
    Recovery r = orvkit_i2c::recover(BusOptions{});
    EXPECT_FALSE(r.free);
    EXPECT_EQ(r.scl_low, held == Line::scl);
    EXPECT_EQ(r.pulses, held == Line::sda ? 9 : 0);
    board.bus(0).pull(other, held, false);
    i2c_Close();
}

INSTANTIATE_TEST_SUITE_P(Lines, RecoverStuck, ::testing::Values(Line::sda, Line::scl),
                         [](const auto& info) {
                             return std::string(info.param == Line::sda ? "Sda" : "Scl");
                         });

// After a failure the library leaves the transaction as it is; the tool's
// release ends it so both lines are high: a missing acknowledge on the
// software bus and on the controller (which holds SCL low after it).
class ReleaseBus : public ::testing::TestWithParam<bool> {};

TEST_P(ReleaseBus, BothLinesHighAfterAFailedStart) {
    bool hw = GetParam();
    orvsim::Board& board = orvtest::install_board();
    board.costs = orvsim::Costs{};
    BusOptions o;
    o.hw = hw;
    ASSERT_TRUE(orvkit_i2c::open_bus(o)) << orvkit_GetErrMsg();
    ASSERT_FALSE(i2cmaster_Start(0, 0x51, 0));
    if (hw) {
        EXPECT_FALSE(board.bus(0).level(Line::scl)) << "the controller should hold SCL";
    }
    EXPECT_TRUE(orvkit_i2c::release_bus(o));
    EXPECT_TRUE(board.bus(0).level(Line::scl));
    EXPECT_TRUE(board.bus(0).level(Line::sda));
    orvkit_i2c::close_bus();
}

INSTANTIATE_TEST_SUITE_P(Modes, ReleaseBus, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Hw" : "Sw"); });

// A transfer interrupted at its first check (the signal already noted): a
// read whose address the chip has acknowledged is ended with a byte and its
// stop, since the chip would hold SDA low at its 0 bits; then the release
// leaves both lines high, the driver state idle for the close.
class InterruptedTransfer : public ::testing::TestWithParam<bool> {};

TEST_P(InterruptedTransfer, LeavesBothLinesHigh) {
    bool with_write = GetParam();
    orvsim::Board& board = orvtest::install_board();
    board.costs = orvsim::Costs{};
    board.decoder(0).attach(
        0x50, std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{0x00, 0x00}));
    BusOptions o;
    ASSERT_TRUE(orvkit_i2c::open_bus(o)) << orvkit_GetErrMsg();
    std::vector<orvkit_i2c::Message> msgs;
    if (with_write) {
        orvkit_i2c::Message w;
        w.addr = 0x50;
        w.len = 1;
        w.data = {0x00};
        msgs.push_back(w);
    }
    orvkit_i2c::Message r;
    r.read = true;
    r.addr = 0x50;
    r.len = 2;
    r.data.assign(2, 0);
    msgs.push_back(r);
    orvkit_i2c::g_signal = SIGINT;
    std::string where;
    EXPECT_FALSE(orvkit_i2c::run_transfer(msgs, where));
    EXPECT_NE(where.find("interrupted"), std::string::npos) << where;
    orvkit_i2c::release_bus(o);
    EXPECT_TRUE(board.bus(0).level(Line::scl));
    EXPECT_TRUE(board.bus(0).level(Line::sda));
    orvkit_i2c::close_bus();
    orvkit_i2c::g_signal = 0;
}

INSTANTIATE_TEST_SUITE_P(Transfers, InterruptedTransfer, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "WriteThenRead" : "ReadOnly");
});

// What the end of a signal reports: after a command the signal cut short,
// a line held low by someone else is "still held", a free bus "released".
class HeldAfterSignal : public ::testing::TestWithParam<bool> {};

TEST_P(HeldAfterSignal, SaysHeldOnlyWhileALineStaysLow) {
    bool held = GetParam();
    orvsim::Board& board = orvtest::install_board();
    board.costs = orvsim::Costs{};
    board.decoder(0).attach(
        0x50, std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{0x00, 0x00}));
    BusOptions o;
    o.delay = 10;
    ASSERT_TRUE(orvkit_i2c::open_bus(o)) << orvkit_GetErrMsg();
    orvsim::LineFault scl(board, 0, Line::scl, held);
    orvkit_i2c::Command cmd;
    cmd.name = "get";
    cmd.words = {"0x50", "0x00", "i", "2"};
    orvkit_i2c::check(cmd, o);
    orvkit_i2c::g_bus_held = !held;
    orvkit_i2c::g_signal = SIGINT;
    EXPECT_EQ(orvkit_i2c::run(cmd, o), orvkit_i2c::kExitFailed);
    orvkit_i2c::g_signal = 0;
    EXPECT_EQ(orvkit_i2c::g_bus_held, held);
    scl.release();
    orvkit_i2c::close_bus();
}

INSTANTIATE_TEST_SUITE_P(Lines, HeldAfterSignal, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "SclHeld" : "Free");
});

}  // namespace i2c_tool_recover_test
}  // namespace
