// SPDX-License-Identifier: MIT
// Bus speed selection: the divisors programmed for a requested frequency,
// the frequency reported, and the speed mode recorded, seen through the
// master code that a hardware start sends in high-speed mode.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/io.h>

#include "fake_controller.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {
namespace i2c_speed_test {

using orvtest::FakeController;
using orvtest::PortOp;

// The two identities the clock registers differ on: CPU_FAMILY2_A writes the
// first divisor less 2.
struct Identity {
    const char* name;
    int cpu;
    int version;
};
ORVTEST_PRINT_BY_NAME(Identity);

const Identity kIdentities[] = {{"Family2A", CPU_FAMILY2_A, OV_100},
                                {"Family2D", CPU_FAMILY2_D, OV_110}};

std::vector<PortOp> clock_writes(orvsim::Board& board, int m = 0) {
    return orvtest::accesses(board, std::uint16_t(0xFB05 + 8 * m), 2);
}

// The address bytes a hardware start puts in I2CREG_ADDR.
std::vector<std::uint32_t> start_address_bytes(orvsim::Board& board) {
    board.clear_access_log();
    EXPECT_TRUE(i2cmaster_Start(0, 0x50, 0)) << orvkit_GetErrMsg();
    std::vector<std::uint32_t> bytes;
    for (const PortOp& op : orvtest::accesses(board, 0xFB03, 1)) bytes.push_back(op.value);
    return bytes;
}

struct SpeedCase {
    const char* name;
    int mode;
    std::uint32_t request;
    unsigned inner;  // I2CREG_CLK1 before the CPU_FAMILY2_A adjustment
    unsigned clk2;
    std::uint32_t result;
    bool master_code;  // recorded mode is I2CMODE_HIGHSPEED
};
ORVTEST_PRINT_BY_NAME(SpeedCase);

const SpeedCase kSpeeds[] = {
    // Worked examples.
    {"Auto100k", I2CMODE_AUTO, 100000, 165, 0x01, 100000, false},
    {"Auto400k", I2CMODE_AUTO, 400000, 83, 0x80, 397590, false},
    {"Auto1M", I2CMODE_AUTO, 1000000, 33, 0x80, 1000000, true},
    {"Auto2M", I2CMODE_AUTO, 2000000, 17, 0x80, 1941176, true},
    {"AutoZero", I2CMODE_AUTO, 0, 255, 0x7F, 1011, false},
    // The slow end.
    {"Auto1Hz", I2CMODE_AUTO, 1, 255, 0x7F, 1011, false},
    {"Auto1012", I2CMODE_AUTO, 1012, 255, 0x7F, 1011, false},
    {"Auto1013", I2CMODE_AUTO, 1013, 254, 0x7F, 1015, false},
    // The fast end, and beyond what a 32-bit product of request and divisor holds.
    {"Auto3300000", I2CMODE_AUTO, 3300000, 10, 0x80, 3300000, true},
    {"Auto33554431", I2CMODE_AUTO, 33554431, 10, 0x80, 3300000, true},
    {"Auto33554432", I2CMODE_AUTO, 33554432, 10, 0x80, 3300000, true},
    {"Auto400000000", I2CMODE_AUTO, 400000000, 10, 0x80, 3300000, true},
    {"AutoMax", I2CMODE_AUTO, 0xFFFFFFFF, 10, 0x80, 3300000, true},
    // Thresholds of the automatic choice: both bounds belong to the lower mode.
    {"Auto100001", I2CMODE_AUTO, 100001, 165, 0x81, 100000, false},
    {"Auto400001", I2CMODE_AUTO, 400001, 83, 0x80, 397590, true},
    // An explicit mode is kept whatever the frequency.
    {"Standard400k", I2CMODE_STANDARD, 400000, 83, 0x00, 397590, false},
    {"Fast1M", I2CMODE_FAST, 1000000, 33, 0x80, 1000000, false},
    {"HighSpeed100k", I2CMODE_HIGHSPEED, 100000, 165, 0x81, 100000, true},
    {"Mode7", 7, 100000, 165, 0x81, 100000, false},
};

class SetSpeed : public ::testing::TestWithParam<std::tuple<SpeedCase, Identity>> {};

TEST_P(SetSpeed, ProgramsDivisorsAndRecordsTheMode) {
    const auto& [c, id] = GetParam();
    orvsim::Board& board = orvtest::install_board(orvsim::Profile::for_cpu(id.cpu));
    FakeController fake(board);
    ASSERT_TRUE(orvkit_SetOVVer(id.version));
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    board.clear_access_log();

    EXPECT_EQ(i2c_SetSpeed(0, c.mode, c.request), c.result);

    unsigned clk1 = c.inner - (id.cpu == CPU_FAMILY2_A ? 2 : 0);
    EXPECT_EQ(clock_writes(board),
              (std::vector<PortOp>{orvtest::out(0xFB05, clk1), orvtest::out(0xFB06, c.clk2)}));
    using Bytes = std::vector<std::uint32_t>;
    EXPECT_EQ(start_address_bytes(board), (c.master_code ? Bytes{0x0E, 0xA0} : Bytes{0xA0}));
    EXPECT_EQ(orvkit_GetErrCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, SetSpeed,
                         ::testing::Combine(::testing::ValuesIn(kSpeeds),
                                            ::testing::ValuesIn(kIdentities)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Speed selection does not care how the module runs: opened in software mode
// it still programs the controller's clock registers.
TEST(SetSpeedSoftwareMode, StillProgramsTheController) {
    orvsim::Board& board = orvtest::install_board(orvsim::Profile::for_cpu(CPU_FAMILY2_A));
    ASSERT_TRUE(i2c_InitSW(I2CSW_STOP_RESTART, 10));
    board.clear_access_log();

    EXPECT_EQ(i2c_SetSpeed(0, I2CMODE_AUTO, 400000), 397590u);
    EXPECT_EQ(clock_writes(board),
              (std::vector<PortOp>{orvtest::out(0xFB05, 81), orvtest::out(0xFB06, 0x80)}));
}

void expect_refused(std::uint32_t result) {
    EXPECT_EQ(result, 0xFFFFFFFFu);
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_USAGE);
    EXPECT_STREQ(orvkit_GetErrMsg(), "can only set I2C's speed when it is idle");
}

TEST(SetSpeedRefused, OnAClosedDriver) {
    orvsim::Board& board = orvtest::install_board();
    expect_refused(i2c_SetSpeed(0, I2CMODE_AUTO, 100000));
    EXPECT_TRUE(board.access_log().empty());
}

TEST(SetSpeedRefused, OnTheModuleThatStaysDisabled) {
    orvsim::Board& board = orvtest::install_board();
    FakeController fake(board);
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0 | I2C_USEMODULE1, 0, 0));
    board.clear_access_log();
    expect_refused(i2c_SetSpeed(1, I2CMODE_AUTO, 100000));
    EXPECT_TRUE(board.access_log().empty());
}

// During a transaction the call is refused and the divisors and mode set
// before stay in force.
TEST(SetSpeedRefused, DuringATransactionKeepsThePreviousSetting) {
    orvsim::Board& board = orvtest::install_board(orvsim::Profile::for_cpu(CPU_FAMILY2_D));
    FakeController fake(board);
    ASSERT_TRUE(orvkit_SetOVVer(OV_110));
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    ASSERT_EQ(i2c_SetSpeed(0, I2CMODE_AUTO, 1000000), 1000000u);
    ASSERT_EQ(start_address_bytes(board), (std::vector<std::uint32_t>{0x0E, 0xA0}));
    board.clear_access_log();

    expect_refused(i2c_SetSpeed(0, I2CMODE_STANDARD, 100000));
    EXPECT_TRUE(orvtest::accesses(board, 0xFB00, 16).empty());

    ASSERT_TRUE(i2cmaster_WriteLast(0, 0x12)) << orvkit_GetErrMsg();
    EXPECT_EQ(start_address_bytes(board), (std::vector<std::uint32_t>{0x0E, 0xA0}));
}

}  // namespace i2c_speed_test
}  // namespace
