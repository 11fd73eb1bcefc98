// SPDX-License-Identifier: MIT
// Speed selection at the edges: requests whose first quotient falls to 9 or
// below (clamped to the smallest inner divisor, 10) or whose nearest inner
// divisor is 255, and the states other than idle in which the call is
// refused, slave states and every master state, with the state and the
// divisors left as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/i2c_registers.h>

#include "fake_controller.hpp"
#include "i2c_private.h"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {
namespace speed_edges_test {

using orvtest::FakeController;
using orvtest::PortOp;

struct Clamp {
    const char* name;
    std::uint32_t request;
    unsigned inner, clk2;
    std::uint32_t result;
};

ORVTEST_PRINT_BY_NAME(Clamp);

class SpeedClamp : public testing::TestWithParam<Clamp> {};

TEST_P(SpeedClamp, ProgramsTheClampedDivisors) {
    const Clamp& c = GetParam();
    orvsim::Board& board = orvtest::install_board(orvsim::Profile::for_cpu(CPU_FAMILY2_D));
    FakeController fake(board);
    ASSERT_TRUE(orvkit_SetOVVer(OV_110));
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    board.clear_access_log();
    EXPECT_EQ(i2c_SetSpeed(0, I2CMODE_AUTO, c.request), c.result);
    EXPECT_EQ(orvtest::accesses(board, 0xFB05, 2),
              (std::vector<PortOp>{orvtest::out(0xFB05, c.inner), orvtest::out(0xFB06, c.clk2)}));
}

const Clamp kClamps[] = {
    // 33 MHz / request is 9 (or 8, 2): the inner divisor is clamped to 10.
    {"Quotient9Low", 3300001, 10, 0x80, 3300000},
    {"Quotient9", 3500000, 10, 0x80, 3300000},
    {"Quotient9High", 3666666, 10, 0x80, 3300000},
    {"Quotient8", 3666667, 10, 0x80, 3300000},
    {"Quotient2", 16500000, 10, 0x80, 3300000},
    // Just above the slowest clock: 254 x 128 against 255 x 128.
    {"Between254And255", 1013, 254, 0x7F, 1015},
    {"NearerTo255", 1012, 255, 0x7F, 1011},
    // Inner 255 is best with an outer divisor below 128.
    {"Inner255Outer64", 2022, 255, 0x3F, 2022},
};

INSTANTIATE_TEST_SUITE_P(Requests, SpeedClamp, testing::ValuesIn(kClamps),
                         [](const auto& info) { return std::string(info.param.name); });

struct StateCase {
    const char* name;
    std::uint8_t status;  // what the stand-in's status register keeps set
    std::function<void()> enter;
    int state;
};

ORVTEST_PRINT_BY_NAME(StateCase);

class SpeedRefused : public testing::TestWithParam<StateCase> {};

TEST_P(SpeedRefused, InEveryStateButIdle) {
    const StateCase& c = GetParam();
    orvsim::Board& board = orvtest::install_board(orvsim::Profile::for_cpu(CPU_FAMILY2_D));
    FakeController fake(board);
    ASSERT_TRUE(orvkit_SetOVVer(OV_110));
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    fake.stat_sticky[0] = c.status;
    c.enter();
    ASSERT_EQ(I2C_module[0].action, c.state);
    board.clear_access_log();

    EXPECT_EQ(i2c_SetSpeed(0, I2CMODE_AUTO, 400000), 0xFFFFFFFFu);
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_USAGE);
    EXPECT_STREQ(orvkit_GetErrMsg(), "can only set I2C's speed when it is idle");
    EXPECT_TRUE(orvtest::accesses(board, 0xFB00, 16).empty());
    EXPECT_EQ(I2C_module[0].action, c.state);
    EXPECT_EQ(I2C_module[0].speedMode, I2CMODE_STANDARD);
}

constexpr std::uint8_t kMaster = I2CSTAT_MASTER, kReady = I2CSTAT_MASTER | I2CSTAT_RXRDY;

const StateCase kStates[] = {
    {"MasterWrite", kMaster, [] { i2cmaster_Start(0, 0x50, 0); }, I2CACT_MASTER_WRITE},
    {"MasterRead", kMaster, [] { i2cmaster_Start(0, 0x50, 1); }, I2CACT_MASTER_READ},
    {"MasterReading", kReady,
     [] {
         i2cmaster_StartN(0, 0x50, 1, 3);
         i2cmaster_ReadN(0);
     },
     I2CACT_MASTER_READING},
    {"MasterLastRead", kReady,
     [] {
         i2cmaster_StartN(0, 0x50, 1, 2);
         i2cmaster_ReadN(0);
     },
     I2CACT_MASTER_LASTREAD},
    // A module another master has addressed: slave listening, a byte
    // received, a byte asked for.
    {"SlaveIdle", 0, [] { i2cslave_Listen(0); }, I2CACT_SLAVE_IDLE},
    {"SlaveReceived", I2CSTAT_RXRDY,
     [] {
         i2cslave_Listen(0);
         i2cslave_Listen(0);
     },
     I2CACT_SLAVE_RXREADY},
    {"SlaveAsked", I2CSTAT_SLAVEWREQ,
     [] {
         i2cslave_Listen(0);
         i2cslave_Listen(0);
     },
     I2CACT_SLAVE_WREQ},
};

INSTANTIATE_TEST_SUITE_P(States, SpeedRefused, testing::ValuesIn(kStates),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace speed_edges_test
}  // namespace
