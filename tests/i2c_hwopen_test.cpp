// SPDX-License-Identifier: MIT
// Opening the driver on the hardware controllers: where the register block
// goes, the interrupt routing, the reset and default configuration of I2C0,
// the pins handed to the controller, and a reset that never completes.
#include <algorithm>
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
namespace i2c_hwopen_test {

using orvsim::Dir;
using orvtest::FakeController;
using orvtest::PortOp;

constexpr std::uint32_t kD4 = 0x800038D4;  // configuration address of SB_I2C_CONFIG
constexpr std::uint32_t kCC = 0x800038CC;

std::uint32_t sb(orvsim::Board& board, std::uint8_t reg) {
    return board.chipset().sb(reg);
}

// --- where the block goes

struct BaseCase {
    const char* name;
    std::uint32_t d4_before;
    std::uint32_t base_arg;
    std::uint16_t base_used;
    std::uint32_t d4_after;  // with routing value 0x13 for I2C0 (low four bits: 3)
    std::size_t d4_writes;   // the base-address step writes only when it programs
};
ORVTEST_PRINT_BY_NAME(BaseCase);

class Init2Base : public ::testing::TestWithParam<BaseCase> {};

TEST_P(Init2Base, PlacesTheBlock) {
    const BaseCase& c = GetParam();
    orvsim::Profile p = orvsim::Profile::for_cpu(CPU_FAMILY2_A);
    p.sb_d4 = c.d4_before;
    orvsim::Board& board = orvtest::install_board(p);
    FakeController fake(board, c.base_used);
    board.clear_access_log();

    ASSERT_TRUE(i2c_Init2(c.base_arg, I2C_USEMODULE0, 0x13, 0)) << orvkit_GetErrMsg();

    EXPECT_EQ(sb(board, 0xD4), c.d4_after);
    EXPECT_EQ(orvtest::config_writes(board, kD4).size(), c.d4_writes);
    // I2C0 was reset and configured at the base in force, I2C1 not at all.
    EXPECT_EQ(fake.resets(0), 1);
    EXPECT_FALSE(orvtest::accesses(board, c.base_used, 8).empty());
    EXPECT_TRUE(orvtest::accesses(board, c.base_used + 8, 8).empty());
    if (c.base_used != 0xFB00) {
        EXPECT_TRUE(orvtest::accesses(board, 0xFB00, 16).empty());
    }
    // Later register operations go there too.
    board.clear_access_log();
    i2c_ReadStatREG(0);
    i2c_ReadStatREG(1);
    ASSERT_EQ(board.access_log().size(), 2u);
    EXPECT_EQ(board.access_log()[0].port, c.base_used + 1);
    EXPECT_EQ(board.access_log()[1].port, c.base_used + 9);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Init2Base,
    ::testing::Values(
        // Nothing programmed by the firmware: 0xFB00, enabled; bits 24-30 kept.
        BaseCase{"FirmwareNone", 0x7F000000, 0xFFFF, 0xFB00, 0xFF03FB00, 2},
        BaseCase{"FirmwareOnlyLowBits", 0x0000000F, 0xFFFF, 0xFB00, 0x8003FB00, 2},
        // The firmware's address is used and not rewritten by the base step.
        BaseCase{"FirmwareAddress", 0x8000E800, 0xFFFF, 0xE800, 0x8003E800, 1},
        BaseCase{"FirmwareAddressDisabled", 0x0000E800, 0xFFFF, 0xE800, 0x0003E800, 1},
        // An explicit base replaces whatever was there.
        BaseCase{"Explicit", 0x8000FB00, 0xD000, 0xD000, 0x8003D000, 2},
        BaseCase{"ExplicitDefault", 0x00000000, 0xFB00, 0xFB00, 0x8003FB00, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// --- which modules open

TEST(Init2, BothModuleBitsOpenOnlyI2C0AndRouteI2C1ToNothing) {
    orvsim::Profile p = orvsim::Profile::for_cpu(CPU_FAMILY2_A);
    p.sb_cc = 0x00000004;  // I2C1's pins on its controller, I2C0's on GPIO
    p.gpio3_dir = 0xC0;
    p.sb_d4 = 0x8FF0FB00;
    orvsim::Board& board = orvtest::install_board(p);
    FakeController fake(board);

    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0 | I2C_USEMODULE1, 0x13, 0x15))
        << orvkit_GetErrMsg();

    EXPECT_EQ(sb(board, 0xD4), 0x8F03FB00u);
    EXPECT_EQ(fake.resets(0), 1);
    EXPECT_EQ(fake.resets(1), 0);
    EXPECT_TRUE(orvtest::accesses(board, 0xFB08, 8).empty());
    // I2C0's pins to the controller only.
    EXPECT_EQ(sb(board, orvsim::pci::kPinFunction), 0x00000006u);
    EXPECT_EQ(board.gpio().dir(3), 0xC0);
    EXPECT_NE(i2c_SetSpeed(0, I2CMODE_AUTO, 100000), 0xFFFFFFFFu);
    EXPECT_EQ(i2c_SetSpeed(1, I2CMODE_AUTO, 100000), 0xFFFFFFFFu);
}

TEST(Init2, Module1AloneStillPlacesAndRoutesTheBlock) {
    orvsim::Profile p = orvsim::Profile::for_cpu(CPU_FAMILY2_A);
    p.sb_d4 = 0x00000000;
    orvsim::Board& board = orvtest::install_board(p);
    FakeController fake(board);
    const std::uint32_t cc = sb(board, orvsim::pci::kPinFunction);

    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE1, 3, 4));

    EXPECT_TRUE(i2c_InUse());
    EXPECT_EQ(sb(board, 0xD4), 0x8003FB00u);
    EXPECT_TRUE(orvtest::accesses(board, 0xFB00, 16).empty());
    EXPECT_EQ(sb(board, orvsim::pci::kPinFunction), cc);
    EXPECT_EQ(i2c_SetSpeed(0, I2CMODE_AUTO, 100000), 0xFFFFFFFFu);
}

// --- the state it leaves

struct Identity {
    const char* name;
    int cpu;
    int version;
};
ORVTEST_PRINT_BY_NAME(Identity);

class Init2Configures : public ::testing::TestWithParam<Identity> {};

// The default configuration of I2C0, access by access: reset, interrupts
// off, status cleared, noise filter and standard high-speed mode off (not on
// CPU_FAMILY2_A, which has neither), 100 kHz standard mode, own address 0x7F,
// acknowledge on. The pins go to the controller only after all of it.
TEST_P(Init2Configures, DefaultConfiguration) {
    const Identity& id = GetParam();
    const bool family2a = id.cpu == CPU_FAMILY2_A;
    orvsim::Profile p = orvsim::Profile::for_cpu(id.cpu);
    p.sb_cc = 0x00000000;
    orvsim::Board& board = orvtest::install_board(p);
    FakeController fake(board);
    fake.regs[0] = 0xFD;  // every interrupt enable and the not-acknowledge bit set
    fake.regs[7] = 0x4F;
    ASSERT_TRUE(orvkit_SetOVVer(id.version));
    board.clear_access_log();

    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();

    using orvtest::in;
    using orvtest::out;
    std::vector<PortOp> want = {
        in(0xFB07, 0x4F),  out(0xFB07, 0xCF),  // reset
        in(0xFB07, 0x4F),  in(0xFB07, 0x4F),   // finished at once; the deciding read
        in(0xFB00, 0xFD),  out(0xFB00, 0x01),  // interrupt enables off, NAK kept
        out(0xFB01, 0xFC),                     // clearable status bits
    };
    if (!family2a) {
        want.insert(want.end(), {in(0xFB07, 0x4F), out(0xFB07, 0x6F),    // noise filter off
                                 in(0xFB07, 0x6F), out(0xFB07, 0x7F)});  // standard HSM off
    }
    want.insert(want.end(), {
                                out(0xFB05, family2a ? 163 : 165), out(0xFB06, 0x01),  // 100 kHz
                                out(0xFB02, 0xFE),                    // own address 0x7F
                                in(0xFB00, 0x01), out(0xFB00, 0x00),  // acknowledge
                            });
    EXPECT_EQ(orvtest::accesses(board, 0xFB00, 16), want);

    // 0xCC: the pins go to GPIO before the reset and to the controller after
    // the last register access.
    const auto& log = board.access_log();
    std::size_t first_ctrl = log.size(), last_ctrl = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].port >= 0xFB00 && log[i].port < 0xFB10) {
            first_ctrl = std::min(first_ctrl, i);
            last_ctrl = i;
        }
    }
    std::vector<std::size_t> cc_writes;
    std::uint32_t latch = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].dir != Dir::out) continue;
        if (log[i].port == 0xCF8) latch = log[i].value;
        if (log[i].port == 0xCFC && latch == kCC) cc_writes.push_back(i);
    }
    ASSERT_EQ(cc_writes.size(), 2u);
    EXPECT_LT(cc_writes[0], first_ctrl);
    EXPECT_GT(cc_writes[1], last_ctrl);
    EXPECT_EQ(sb(board, orvsim::pci::kPinFunction), 0x00000002u);
}

// After the open I2C0 runs on its controller in standard mode: a start is a
// write of the address register with no master code before it, and the
// GPIO pins are left as they were.
TEST_P(Init2Configures, RunsI2C0OnTheControllerInStandardMode) {
    const Identity& id = GetParam();
    orvsim::Profile p = orvsim::Profile::for_cpu(id.cpu);
    p.sb_cc = 0x0000000C;
    p.gpio3_dir = 0x5A;
    p.gpio3_data = 0xB7;
    orvsim::Board& board = orvtest::install_board(p);
    FakeController fake(board);
    ASSERT_TRUE(orvkit_SetOVVer(id.version));

    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    EXPECT_TRUE(i2c_InUse());
    EXPECT_EQ(sb(board, orvsim::pci::kPinFunction), 0x0000000Eu);
    EXPECT_EQ(board.gpio().dir(3), 0x5A);
    EXPECT_EQ(board.gpio().data(3), 0xB7);

    board.clear_access_log();
    ASSERT_TRUE(i2cmaster_StartN(0, 0x50, 0, 1)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_WriteN(0, 0x42)) << orvkit_GetErrMsg();
    std::vector<std::uint32_t> addr, data;
    for (const PortOp& op : orvtest::accesses(board, 0xFB03, 1)) addr.push_back(op.value);
    for (const PortOp& op : orvtest::accesses(board, 0xFB04, 1)) data.push_back(op.value);
    EXPECT_EQ(addr, std::vector<std::uint32_t>{0xA0});
    EXPECT_EQ(data, std::vector<std::uint32_t>{0x42});
    EXPECT_TRUE(orvtest::accesses(board, 0x7B, 1).empty());
    EXPECT_TRUE(orvtest::accesses(board, 0x9B, 1).empty());
}

// A hardware open after a software-mode one (with high-speed mode chosen
// meanwhile) still leaves I2C0 on its controller in standard mode.
TEST(Init2, AfterASoftwareModeOpenRunsOnTheControllerInStandardMode) {
    orvsim::Board& board = orvtest::install_board();
    FakeController fake(board);
    ASSERT_TRUE(i2c_InitSW(I2CSW_STOP_RESTART, 10));
    ASSERT_EQ(i2c_SetSpeed(0, I2CMODE_HIGHSPEED, 1000000), 1000000u);
    i2c_Close();

    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    board.clear_access_log();
    ASSERT_TRUE(i2cmaster_Start(0, 0x50, 1)) << orvkit_GetErrMsg();
    std::vector<std::uint32_t> addr;
    for (const PortOp& op : orvtest::accesses(board, 0xFB03, 1)) addr.push_back(op.value);
    EXPECT_EQ(addr, std::vector<std::uint32_t>{0xA1});
    EXPECT_TRUE(orvtest::accesses(board, 0x9B, 1).empty());
}

INSTANTIATE_TEST_SUITE_P(Identities, Init2Configures,
                         ::testing::Values(Identity{"Family2A", CPU_FAMILY2_A, OV_100},
                                           Identity{"Family2D", CPU_FAMILY2_D, OV_110}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a reset that never completes

TEST(Init2ResetFails, ClosesAgainWithThePinsRestored) {
    orvsim::Profile p = orvsim::Profile::for_cpu(CPU_FAMILY2_A);
    p.sb_cc = 0x5A5A5A5A;
    p.gpio3_dir = 0xEF;
    p.gpio3_data = 0x5A;
    p.sb_d4 = 0x00000000;
    orvsim::Board& board = orvtest::install_board(p);
    FakeController fake(board);
    fake.reset_time = FakeController::kNever;
    const std::uint32_t cc = sb(board, orvsim::pci::kPinFunction);
    const std::uint8_t dir3 = board.gpio().dir(3), data3 = board.gpio().data(3);
    const orvsim::Nanos start = board.now();

    EXPECT_FALSE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 5, 0));

    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_RESET_FAILED);
    EXPECT_STREQ(orvkit_GetErrMsg(), "can't reset the I2C modules");
    EXPECT_GT(board.now() - start, 499 * orvsim::kMilli);
    EXPECT_FALSE(i2c_InUse());
    EXPECT_FALSE(io_InUse());  // the section was given back
    EXPECT_EQ(sb(board, orvsim::pci::kPinFunction), cc);
    EXPECT_EQ(board.gpio().dir(3), dir3);
    EXPECT_EQ(board.gpio().data(3), data3);
    // The block stays placed and routed.
    EXPECT_EQ(sb(board, 0xD4), 0x8005FB00u);
    // No configuration after the failed reset.
    std::vector<PortOp> ops = orvtest::accesses(board, 0xFB00, 16);
    for (const PortOp& op : ops) EXPECT_EQ(op.port, 0xFB07);

    // Closed for good: a later open that resets works.
    fake.reset_time = 0;
    EXPECT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 5, 0)) << orvkit_GetErrMsg();
}

}  // namespace i2c_hwopen_test
}  // namespace
