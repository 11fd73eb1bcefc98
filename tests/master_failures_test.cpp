// SPDX-License-Identifier: MIT
// What the controller's failures leave behind: every bus failure gives the
// same state, count and pending repeated start, and the waits give up only
// after their busy phase and more than 499 ms.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "controller.hpp"
#include "devices.hpp"
#include "fake_controller.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {
namespace master_failures_test {

using orvsim::Board;
using orvsim::Controller;

constexpr unsigned kChip = 0x50;

Board& open_on_controller() {
    Board& board = orvtest::install_board();
    std::vector<std::uint8_t> regs{0xA0, 0xA1, 0xA2, 0xA3};
    board.decoder(0).attach(kChip, std::make_shared<orvsim::RegisterChip>(regs));
    EXPECT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    return board;
}

struct Failure {
    const char* name;
    // Brings the module to the point of failure and arms the fault.
    std::function<void(Controller&)> setup;
    // The call that fails; its result.
    std::function<unsigned()> call;
    unsigned result;
    int error;
    const char* message;
    // Whether the bus is usable again once the fault is gone. A module that
    // was cut off mid-read or whose stop never finished is left as the
    // failure left it: no failure sends a stop or resets the controller.
    bool bus_clean_after = true;
};

ORVTEST_PRINT_BY_NAME(Failure);

std::vector<Failure> failures() {
    auto start_write = [](Controller&) { ASSERT_TRUE(i2cmaster_StartN(0, kChip, 0, 3)); };
    auto start_read = [](Controller&) { ASSERT_TRUE(i2cmaster_StartN(0, kChip, 1, 3)); };
    return {
        {"StartArbitrationLost", [](Controller& c) { c.fault_lose_arbitration(); },
         [] { return unsigned(i2cmaster_StartN(0, kChip, 0, 2)); }, 0, ERR_I2C_BUSLOST,
         "arbitration loss for I2C bus"},
        {"StartInSlaveState", [](Controller& c) { c.fault_not_master(true); },
         [] { return unsigned(i2cmaster_StartN(0, kChip, 0, 2)); }, 0, ERR_I2C_USAGE,
         "can't start a transaction in Slave state"},
        {"StartNotResponding", [](Controller& c) { c.fault_never_done(true); },
         [] { return unsigned(i2cmaster_StartN(0, kChip, 0, 2)); }, 0, ERR_I2C_BUS,
         "I2C0 module doesn't respond"},
        {"WriteArbitrationLost",
         [&](Controller& c) {
             start_write(c);
             c.fault_lose_arbitration();
         },
         [] { return unsigned(i2cmaster_WriteN(0, 0xFF)); }, 0, ERR_I2C_BUSLOST,
         "arbitration loss for I2C bus"},
        {"WriteNotMaster",
         [&](Controller& c) {
             start_write(c);
             c.fault_not_master(true);
         },
         [] { return unsigned(i2cmaster_WriteN(0, 0x01)); }, 0, ERR_I2C_BUS,
         "I2C0 module isn't in Master Mode"},
        {"WriteNotResponding",
         [&](Controller& c) {
             start_write(c);
             c.fault_never_done(true);
         },
         [] { return unsigned(i2cmaster_WriteN(0, 0x01)); }, 0, ERR_I2C_BUS,
         "I2C0 module doesn't respond"},
        {"ReadNotResponding",
         [&](Controller& c) {
             start_read(c);
             c.fault_never_done(true);
         },
         [] { return i2cmaster_ReadN(0); }, 0xFFFF, ERR_I2C_BUS, "I2C0 module doesn't respond",
         false},
        {"StopNotCompleted",
         [](Controller& c) {
             ASSERT_TRUE(i2cmaster_StartN(0, kChip, 0, 1));
             c.fault_stop_stuck(true);
         },
         [] { return unsigned(i2cmaster_WriteN(0, 0x01)); }, 0, ERR_I2C_BUS,
         "fail to stop the transaction", false},
        {"RepeatedStartNotAcknowledged",
         [](Controller&) {
             ASSERT_TRUE(i2cmaster_StartN(0, kChip, 0, 1));
             ASSERT_TRUE(i2cmaster_SetRestart(0, 0x60, 1));
         },
         [] { return unsigned(i2cmaster_WriteN(0, 0x01)); }, 0, ERR_I2C_NO_ACK,
         "receive no ACK after transmitting"},
    };
}

struct HardwareFailure : testing::TestWithParam<Failure> {};

TEST_P(HardwareFailure, LeavesTheModuleIdleWithNothingPending) {
    const Failure& f = GetParam();
    Board& board = open_on_controller();
    Controller& controller = board.controller(0);
    f.setup(controller);

    EXPECT_EQ(f.call(), f.result);
    EXPECT_EQ(orvkit_GetErrCode(), f.error);
    EXPECT_STREQ(orvkit_GetErrMsg(), f.message);

    // Count 0: the counted layer has nothing left to do and touches nothing.
    std::uint64_t accesses = board.port_access_count();
    EXPECT_TRUE(i2cmaster_WriteN(0, 0x33));
    EXPECT_EQ(i2cmaster_ReadN(0), 0u);
    EXPECT_EQ(board.port_access_count(), accesses);

    // Idle: a new start is not refused for the module's state.
    controller.fault_never_done(false);
    controller.fault_not_master(false);
    controller.fault_stop_stuck(false);
    err_SetMsg(1, "marker");
    bool started = i2cmaster_Start(0, kChip, 0);
    EXPECT_NE(orvkit_GetErrCode(), ERR_I2C_USAGE) << orvkit_GetErrMsg();
    if (f.bus_clean_after) {
        // No repeated start left over either: the write ends in a stop.
        ASSERT_TRUE(started) << orvkit_GetErrMsg();
        EXPECT_TRUE(i2cmaster_WriteLast(0, 0x02)) << orvkit_GetErrMsg();
        EXPECT_FALSE(controller.holding_bus());
    }
}

INSTANTIATE_TEST_SUITE_P(Controller, HardwareFailure, testing::ValuesIn(failures()),
                         [](const auto& info) { return std::string(info.param.name); });

// A module that never finishes is given up on only after 100,000 tests of its
// status and then more than 499 ms on the millisecond clock.
TEST(TwoPhaseWait, GivesUpAfterTheBusyPhaseAndHalfASecond) {
    Board& board = open_on_controller();
    board.controller(0).fault_never_done(true);
    board.clear_access_log();
    orvsim::Nanos began = board.now();

    EXPECT_FALSE(i2cmaster_Start(0, kChip, 0));

    std::uint16_t stat = std::uint16_t(board.controller(0).base_port() + I2CREG_STAT);
    std::size_t status_reads = 0;
    for (const auto& a : board.access_log())
        if (a.port == stat && a.dir == orvsim::Dir::in) ++status_reads;
    EXPECT_GT(status_reads, 100000u);
    EXPECT_GT(board.now() - began, 499 * orvsim::kMilli);
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_BUS);
    EXPECT_STREQ(orvkit_GetErrMsg(), "I2C0 module doesn't respond");
}

// Both error bits after one transmission: both are cleared, the error left
// is the missing acknowledge.
TEST(CheckAfterTransmission, BothErrorBitsLeaveNoAck) {
    Board& board = orvtest::install_board();
    orvtest::FakeController fake(board);
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    fake.stat_sticky[0] = I2CSTAT_MASTER | I2CSTAT_ARLOSS | I2CSTAT_ACKERR;
    board.clear_access_log();

    EXPECT_FALSE(i2cmaster_Start(0, kChip, 0));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_NO_ACK);
    std::vector<unsigned> clears;
    for (const auto& a : board.access_log())
        if (a.port == 0xFB01 && a.dir == orvsim::Dir::out) clears.push_back(a.value);
    EXPECT_EQ(clears, (std::vector<unsigned>{I2CSTAT_TXDONE, I2CSTAT_ARLOSS, I2CSTAT_ACKERR}));
}

// In high-speed mode a hardware start sends the master code 0x0E before the
// address; a repeated start does not, and neither does the software engine.
std::vector<unsigned> address_writes(const Board& board) {
    std::vector<unsigned> bytes;
    for (const auto& a : board.access_log())
        if (a.port == 0xFB03 && a.dir == orvsim::Dir::out) bytes.push_back(a.value);
    return bytes;
}

TEST(HighSpeedMode, MasterCodeOnlyBeforeAHardwareStart) {
    Board& board = open_on_controller();
    ASSERT_EQ(i2c_SetSpeed(0, I2CMODE_AUTO, 1000000), 1000000u);
    board.clear_access_log();

    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 0, 1)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_SetRestartN(0, 1, 1));
    ASSERT_TRUE(i2cmaster_WriteN(0, 0x01)) << orvkit_GetErrMsg();
    EXPECT_EQ(i2cmaster_ReadN(0), 0xA1u) << orvkit_GetErrMsg();

    EXPECT_EQ(address_writes(board), (std::vector<unsigned>{0x0E, kChip * 2, kChip * 2 + 1}));
}

TEST(HighSpeedMode, SoftwareEngineIgnoresTheSpeedMode) {
    Board& board = orvtest::install_board();
    auto chip = std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{0xA0});
    board.decoder(0).attach(kChip, chip);
    ASSERT_TRUE(i2c_InitSW(1, 5));
    ASSERT_EQ(i2c_SetSpeed(0, I2CMODE_HIGHSPEED, 1000000), 1000000u);
    ASSERT_TRUE(i2cmaster_Start(0, kChip, 0)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_WriteLast(0, 0x00));
    EXPECT_TRUE(address_writes(board).empty());
    EXPECT_EQ(chip->received(), (std::vector<std::uint8_t>{0x00}));
}

}  // namespace master_failures_test
}  // namespace
