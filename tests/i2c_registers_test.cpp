// SPDX-License-Identifier: MIT
// The controller register layer: which port each operation reads or writes,
// with what value, and that the read-modify-writes touch only their bits.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvkit/common.h>
#include <orvkit/i2c_registers.h>
#include <orvkit/io.h>

#include "fake_controller.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {
namespace i2c_registers_test {

using orvsim::Dir;
using orvtest::FakeController;
using orvtest::PortOp;

constexpr long kVoid = -1;

// One register operation: registers preset (offset, value), the call, its
// result (kVoid for none) and the accesses it makes, as (offset, direction,
// value) relative to the module's base port.
struct RegCase {
    const char* name;
    std::vector<std::pair<int, std::uint8_t>> preset;
    std::function<long(int)> call;
    long result;
    std::vector<PortOp> ops;  // port field holds the register offset
};
ORVTEST_PRINT_BY_NAME(RegCase);

PortOp rd(int off, std::uint32_t v) {
    return {std::uint16_t(off), Dir::in, v};
}
PortOp wr(int off, std::uint32_t v) {
    return {std::uint16_t(off), Dir::out, v};
}

template <typename F>
std::function<long(int)> v(F f) {
    return [f](int m) {
        f(m);
        return kVoid;
    };
}

const std::vector<RegCase>& reg_cases() {
    static const std::vector<RegCase> cases = {
        {"ReadStatREG",
         {{1, 0xA5}},
         [](int m) { return long(i2c_ReadStatREG(m)); },
         0xA5,
         {rd(1, 0xA5)}},
        {"ReadDataREG",
         {{4, 0x3C}},
         [](int m) { return long(i2c_ReadDataREG(m)); },
         0x3C,
         {rd(4, 0x3C)}},
        {"IsMasterSet", {{1, 0x01}}, [](int m) { return long(i2c_IsMaster(m)); }, 1, {rd(1, 0x01)}},
        {"IsMasterClear",
         {{1, 0xFE}},
         [](int m) { return long(i2c_IsMaster(m)); },
         0,
         {rd(1, 0xFE)}},
        {"CheckBusBusySet",
         {{1, 0x02}},
         [](int m) { return long(i2c_CheckBusBusy(m)); },
         1,
         {rd(1, 0x02)}},
        {"CheckBusBusyClear",
         {{1, 0xFD}},
         [](int m) { return long(i2c_CheckBusBusy(m)); },
         0,
         {rd(1, 0xFD)}},
        {"CheckARLossSet",
         {{1, 0x08}},
         [](int m) { return long(i2cmaster_CheckARLoss(m)); },
         1,
         {rd(1, 0x08)}},
        {"CheckARLossClear",
         {{1, 0xF7}},
         [](int m) { return long(i2cmaster_CheckARLoss(m)); },
         0,
         {rd(1, 0xF7)}},
        {"CheckAckErrSet",
         {{1, 0x10}},
         [](int m) { return long(i2cmaster_CheckAckErr(m)); },
         1,
         {rd(1, 0x10)}},
        {"CheckAckErrClear",
         {{1, 0xEF}},
         [](int m) { return long(i2cmaster_CheckAckErr(m)); },
         0,
         {rd(1, 0xEF)}},
        {"CheckTXDoneSet",
         {{1, 0x20}},
         [](int m) { return long(i2c_CheckTXDone(m)); },
         1,
         {rd(1, 0x20)}},
        {"CheckTXDoneClear",
         {{1, 0xDF}},
         [](int m) { return long(i2c_CheckTXDone(m)); },
         0,
         {rd(1, 0xDF)}},
        {"CheckRXRdySet",
         {{1, 0x40}},
         [](int m) { return long(i2c_CheckRXRdy(m)); },
         1,
         {rd(1, 0x40)}},
        {"CheckRXRdyClear",
         {{1, 0xBF}},
         [](int m) { return long(i2c_CheckRXRdy(m)); },
         0,
         {rd(1, 0xBF)}},
        {"CheckSlaveWREQSet",
         {{1, 0x80}},
         [](int m) { return long(i2cslave_CheckSlaveWREQ(m)); },
         1,
         {rd(1, 0x80)}},
        {"CheckSlaveWREQClear",
         {{1, 0x7F}},
         [](int m) { return long(i2cslave_CheckSlaveWREQ(m)); },
         0,
         {rd(1, 0x7F)}},
        {"CheckStopBitSet",
         {{0, 0x02}},
         [](int m) { return long(i2cmaster_CheckStopBit(m)); },
         1,
         {rd(0, 0x02)}},
        {"CheckStopBitClear",
         {{0, 0xFD}},
         [](int m) { return long(i2cmaster_CheckStopBit(m)); },
         0,
         {rd(0, 0xFD)}},
        // Clears are one plain write each: the status register is never read.
        {"ClearARLoss", {{1, 0xFF}}, v(i2cmaster_ClearARLoss), kVoid, {wr(1, 0x08)}},
        {"ClearAckErr", {{1, 0xFF}}, v(i2cmaster_ClearAckErr), kVoid, {wr(1, 0x10)}},
        {"ClearTXDone", {{1, 0xFF}}, v(i2c_ClearTXDone), kVoid, {wr(1, 0x20)}},
        {"ClearRXRdy", {{1, 0xFF}}, v(i2c_ClearRXRdy), kVoid, {wr(1, 0x40)}},
        {"ClearSlaveWREQ", {{1, 0xFF}}, v(i2cslave_ClearSlaveWREQ), kVoid, {wr(1, 0x80)}},
        {"ClearSTATClearable",
         {{1, 0xFF}},
         v([](int m) { i2c_ClearSTAT(m, 0xFC); }),
         kVoid,
         {wr(1, 0xFC)}},
        {"ClearSTATMask",
         {{1, 0xFF}},
         v([](int m) { i2c_ClearSTAT(m, 0x5A); }),
         kVoid,
         {wr(1, 0x5A)}},
        // Read-modify-writes of the control register.
        {"SetStopBit", {{0, 0x41}}, v(i2cmaster_SetStopBit), kVoid, {rd(0, 0x41), wr(0, 0x43)}},
        {"EnableNAK", {{0, 0x42}}, v(i2cslave_EnableNAK), kVoid, {rd(0, 0x42), wr(0, 0x43)}},
        {"EnableACK", {{0, 0xFF}}, v(i2cslave_EnableACK), kVoid, {rd(0, 0xFF), wr(0, 0xFE)}},
        {"EnableINT",
         {{0, 0x41}},
         v([](int m) { i2c_EnableINT(m, 0x14); }),
         kVoid,
         {rd(0, 0x41), wr(0, 0x55)}},
        {"DisableINTAllKeepsNakAndStop",
         {{0, 0xFF}},
         v([](int m) { i2c_DisableINT(m, 0xFC); }),
         kVoid,
         {rd(0, 0xFF), wr(0, 0x03)}},
        {"DisableINTAllKeepsNakOnly",
         {{0, 0xFD}},
         v([](int m) { i2c_DisableINT(m, 0xFC); }),
         kVoid,
         {rd(0, 0xFD), wr(0, 0x01)}},
        {"DisableINTSome",
         {{0, 0xFF}},
         v([](int m) { i2c_DisableINT(m, 0x30); }),
         kVoid,
         {rd(0, 0xFF), wr(0, 0xCF)}},
        // Plain writes of addresses and data.
        {"SetAddrTop", {}, v([](int m) { i2cslave_SetAddr(m, 0x7F); }), kVoid, {wr(2, 0xFE)}},
        {"SetAddrTruncated", {}, v([](int m) { i2cslave_SetAddr(m, 0x80); }), kVoid, {wr(2, 0x00)}},
        {"SetAddr", {}, v([](int m) { i2cslave_SetAddr(m, 0x15); }), kVoid, {wr(2, 0x2A)}},
        {"WriteAddrREGRead",
         {},
         v([](int m) { i2cmaster_WriteAddrREG(m, 0x01, 1); }),
         kVoid,
         {wr(3, 0x03)}},
        {"WriteAddrREGWrite",
         {},
         v([](int m) { i2cmaster_WriteAddrREG(m, 0x50, 0); }),
         kVoid,
         {wr(3, 0xA0)}},
        {"WriteAddrREGTruncated",
         {},
         v([](int m) { i2cmaster_WriteAddrREG(m, 0xFF, 1); }),
         kVoid,
         {wr(3, 0xFF)}},
        {"WriteDataREG", {}, v([](int m) { i2c_WriteDataREG(m, 0xA5); }), kVoid, {wr(4, 0xA5)}},
        // Read-modify-writes of the extended control register (bit 7 reads 0:
        // no reset running).
        {"DisableStandardHSM",
         {{7, 0x4F}},
         v(i2c_DisableStandardHSM),
         kVoid,
         {rd(7, 0x4F), wr(7, 0x5F)}},
        {"EnableStandardHSM",
         {{7, 0x7F}},
         v(i2c_EnableStandardHSM),
         kVoid,
         {rd(7, 0x7F), wr(7, 0x6F)}},
        {"DisableNoiseFilter",
         {{7, 0x4F}},
         v(i2c_DisableNoiseFilter),
         kVoid,
         {rd(7, 0x4F), wr(7, 0x6F)}},
        {"EnableNoiseFilter",
         {{7, 0x7F}},
         v(i2c_EnableNoiseFilter),
         kVoid,
         {rd(7, 0x7F), wr(7, 0x5F)}},
    };
    return cases;
}

bool is_pci_port(std::uint16_t port) {
    return port == 0xCF8 || (port >= 0xCFC && port < 0xD00);
}

class RegisterOp : public ::testing::TestWithParam<std::tuple<RegCase, int>> {};

// On a processor other than CPU_FAMILY2_A every operation is exactly its
// accesses of the controller's ports; anything else it touches can only be
// the configuration space (the processor identity).
TEST_P(RegisterOp, AccessesOnlyItsRegister) {
    const auto& [c, m] = GetParam();
    orvsim::Board& board = orvtest::install_board(orvsim::Profile::for_cpu(CPU_FAMILY2_D));
    FakeController fake(board);
    fake.stat_sticky[0] = fake.stat_sticky[1] = 0;
    for (auto [off, value] : c.preset) fake.regs[8 * m + off] = value;
    board.clear_access_log();

    EXPECT_EQ(c.call(m), c.result);

    std::vector<PortOp> want;
    for (PortOp op : c.ops)
        want.push_back({std::uint16_t(0xFB00 + 8 * m + op.port), op.dir, op.value});
    EXPECT_EQ(orvtest::accesses(board, 0xFB00, 16), want);
    for (const orvsim::Access& a : board.access_log()) {
        if (a.port < 0xFB00 || a.port >= 0xFB10) {
            EXPECT_TRUE(is_pci_port(a.port)) << "stray access of port " << a.port;
        }
    }
    EXPECT_EQ(orvkit_GetErrCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, RegisterOp,
                         ::testing::Combine(::testing::ValuesIn(reg_cases()),
                                            ::testing::Values(0, 1)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_I2C" +
                                    std::to_string(std::get<1>(info.param));
                         });

// On CPU_FAMILY2_A the extended-control operations do nothing at all to the
// controller, while the reset still works through bit 7.
TEST(RegisterExtendedControl, NoAccessOnFamily2A) {
    orvsim::Board& board = orvtest::install_board(orvsim::Profile::for_cpu(CPU_FAMILY2_A));
    FakeController fake(board);
    fake.regs[7] = fake.regs[15] = 0x4F;
    board.clear_access_log();
    for (int m = 0; m < 2; ++m) {
        i2c_DisableStandardHSM(m);
        i2c_EnableStandardHSM(m);
        i2c_DisableNoiseFilter(m);
        i2c_EnableNoiseFilter(m);
    }
    EXPECT_TRUE(orvtest::accesses(board, 0xFB00, 16).empty());

    EXPECT_TRUE(i2c_Reset(1));
    EXPECT_EQ(fake.resets(1), 1);
    std::vector<PortOp> ops = orvtest::accesses(board, 0xFB00, 16);
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], orvtest::in(0xFB0F, 0x4F));
    EXPECT_EQ(ops[1], orvtest::out(0xFB0F, 0xCF));
}

// --- clock divisors

struct ClkCase {
    const char* name;
    int cpu;
    int mod;
    int mode;
    unsigned clk1, clk2;
    bool warns;
    unsigned want1, want2;  // register values written when it does not warn
};
ORVTEST_PRINT_BY_NAME(ClkCase);

class SetCLKREG : public ::testing::TestWithParam<ClkCase> {};

TEST_P(SetCLKREG, WritesDivisorsOrWarns) {
    const ClkCase& c = GetParam();
    orvsim::Board& board = orvtest::install_board(orvsim::Profile::for_cpu(c.cpu));
    std::string log = orvtest::temp_path("clkreg");
    ASSERT_TRUE(err_SetLogFile(log.c_str()));
    board.clear_access_log();

    i2c_SetCLKREG(c.mod, c.mode, std::uint8_t(c.clk1), std::uint8_t(c.clk2));
    err_CloseLogFile();

    std::vector<PortOp> want;
    std::uint16_t base = std::uint16_t(0xFB00 + 8 * c.mod);
    if (!c.warns) want = {orvtest::out(base + 5, c.want1), orvtest::out(base + 6, c.want2)};
    EXPECT_EQ(orvtest::accesses(board, 0xFB00, 16), want);
    EXPECT_EQ(orvtest::read_file(log),
              c.warns ? "WARNING: i2c_SetCLKREG() receives wrong clk divisors!\n" : "");
    EXPECT_EQ(orvkit_GetErrCode(), 0);  // a warning, not an error
    std::remove(log.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetCLKREG,
    ::testing::Values(ClkCase{"FirstBelow10", 23, 0, 0, 9, 1, true, 0, 0},
                      ClkCase{"FirstZero", 23, 0, 0, 0, 0, true, 0, 0},
                      ClkCase{"Smallest", 23, 0, 0, 10, 0x7F, false, 10, 0x7F},
                      ClkCase{"SmallestFamily2A", 21, 0, 0, 10, 0x7F, false, 8, 0x7F},
                      ClkCase{"CheckedBeforeFamily2AAdjust", 21, 0, 0, 9, 1, true, 0, 0},
                      ClkCase{"SecondTooLarge", 23, 0, 1, 200, 0x80, true, 0, 0},
                      ClkCase{"OnlyMode1IsFast", 23, 0, 2, 200, 0, false, 200, 0x00},
                      ClkCase{"FastModule1", 23, 1, 1, 255, 0x7F, false, 255, 0xFF},
                      ClkCase{"FastModule1Family2A", 21, 1, 1, 11, 0, false, 9, 0x80}),
    [](const auto& info) { return std::string(info.param.name); });

// --- module reset

class Reset : public ::testing::TestWithParam<int> {};

TEST_P(Reset, SucceedsTwentyMillisecondsAfterTheBitClears) {
    int m = GetParam();
    orvsim::Board& board = orvtest::install_board(orvsim::Profile::for_cpu(CPU_FAMILY2_D));
    FakeController fake(board);
    fake.regs[8 * m + 7] = 0x4F;
    fake.reset_time = 3 * orvsim::kMilli;
    board.clear_access_log();

    EXPECT_TRUE(i2c_Reset(m));

    std::uint16_t exctrl = std::uint16_t(0xFB07 + 8 * m);
    std::vector<PortOp> ops = orvtest::accesses(board, 0xFB00, 16);
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(ops[0], orvtest::in(exctrl, 0x4F));
    EXPECT_EQ(ops[1], orvtest::out(exctrl, 0xCF));  // bit 7 added, the others kept
    for (std::size_t i = 2; i < ops.size(); ++i) EXPECT_EQ(ops[i].port, exctrl);
    EXPECT_EQ(ops.back(), orvtest::in(exctrl, 0x4F));
    // The 20 ms wait follows the completed reset (whole-millisecond clock:
    // somewhat over 19 ms of virtual time).
    orvsim::Nanos after = board.now() - fake.reset_done_at(m);
    EXPECT_GT(after, 19 * orvsim::kMilli);
    EXPECT_LT(after, 22 * orvsim::kMilli);
    EXPECT_EQ(orvkit_GetErrCode(), 0);
}

TEST_P(Reset, GivesUpAfterHalfASecondWithoutTheDelay) {
    int m = GetParam();
    orvsim::Board& board = orvtest::install_board(orvsim::Profile::for_cpu(CPU_FAMILY2_A));
    FakeController fake(board);
    fake.reset_time = FakeController::kNever;
    board.clear_access_log();

    EXPECT_FALSE(i2c_Reset(m));

    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_BUS);
    EXPECT_STREQ(orvkit_GetErrMsg(), ("fail to reset I2C module " + std::to_string(m)).c_str());
    const auto& log = board.access_log();
    std::uint16_t exctrl = std::uint16_t(0xFB07 + 8 * m);
    auto write = std::find_if(log.begin(), log.end(), [&](const orvsim::Access& a) {
        return a.port == exctrl && a.dir == Dir::out;
    });
    ASSERT_NE(write, log.end());
    EXPECT_EQ(write->value & 0x80, 0x80u);
    EXPECT_EQ(log.back().port, exctrl);  // the deciding read is the last access
    EXPECT_EQ(log.back().dir, Dir::in);
    EXPECT_GT(log.back().time - write->time, 499 * orvsim::kMilli);
    EXPECT_LT(log.back().time - write->time, 505 * orvsim::kMilli);
    // No 20 ms delay after the failure.
    EXPECT_LT(board.now() - log.back().time, orvsim::kMilli);
}

INSTANTIATE_TEST_SUITE_P(Modules, Reset, ::testing::Values(0, 1),
                         [](const auto& info) { return "I2C" + std::to_string(info.param); });

// --- placing the block: south-bridge register 0xD4

std::uint32_t sb_d4(orvsim::Board& board) {
    return board.chipset().read(orvsim::pci::kSouthBridge, SB_I2C_CONFIG);
}

// The ports the status reads of both modules go to, i.e. the bases in force.
std::vector<std::uint16_t> status_ports(orvsim::Board& board) {
    board.clear_access_log();
    i2c_ReadStatREG(0);
    i2c_ReadStatREG(1);
    std::vector<std::uint16_t> ports;
    for (const orvsim::Access& a : board.access_log()) ports.push_back(a.port);
    return ports;
}

struct BaseCase {
    const char* name;
    std::uint32_t d4_before;
    std::uint32_t base;
    std::uint32_t d4_after;
    std::uint16_t stat0, stat1;
};
ORVTEST_PRINT_BY_NAME(BaseCase);

class SetBaseAddress : public ::testing::TestWithParam<BaseCase> {};

TEST_P(SetBaseAddress, ProgramsTheBlockAndMovesTheRegisters) {
    const BaseCase& c = GetParam();
    orvsim::Profile p = orvsim::Profile::for_cpu(CPU_FAMILY2_A);
    p.sb_d4 = c.d4_before;
    orvsim::Board& board = orvtest::install_board(p);
    board.clear_access_log();

    i2c_SetBaseAddress(c.base);

    EXPECT_EQ(sb_d4(board), c.d4_after);
    EXPECT_EQ(orvtest::config_writes(board, 0x800038D4).size(), 1u);
    EXPECT_EQ(status_ports(board), (std::vector<std::uint16_t>{c.stat0, c.stat1}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetBaseAddress,
    ::testing::Values(BaseCase{"Default", 0x7F5A1234, 0xFB00, 0xFF5AFB00, 0xFB01, 0xFB09},
                      BaseCase{"FromEmpty", 0x00000000, 0xE000, 0x8000E000, 0xE001, 0xE009},
                      // Bits 0-3 never reach the chipset, and the driver's
                      // registers are the ones the chipset decodes.
                      BaseCase{"Unaligned", 0x8012FFFF, 0xE00F, 0x8012E000, 0xE001, 0xE009}),
    [](const auto& info) { return std::string(info.param.name); });

struct DefaultBaseCase {
    const char* name;
    std::uint32_t d4;
    std::uint32_t result;
    std::uint16_t stat0, stat1;
};
ORVTEST_PRINT_BY_NAME(DefaultBaseCase);

class SetDefaultBaseAddress : public ::testing::TestWithParam<DefaultBaseCase> {};

TEST_P(SetDefaultBaseAddress, TakesTheFirmwaresBaseWithoutWriting) {
    const DefaultBaseCase& c = GetParam();
    orvsim::Profile p = orvsim::Profile::for_cpu(CPU_FAMILY2_A);
    p.sb_d4 = c.d4;
    orvsim::Board& board = orvtest::install_board(p);
    board.clear_access_log();

    EXPECT_EQ(i2c_SetDefaultBaseAddress(), c.result);

    EXPECT_EQ(sb_d4(board), c.d4);
    EXPECT_TRUE(orvtest::config_writes(board, 0x800038D4).empty());
    EXPECT_EQ(status_ports(board), (std::vector<std::uint16_t>{c.stat0, c.stat1}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetDefaultBaseAddress,
    ::testing::Values(DefaultBaseCase{"Programmed", 0x0000E805, 0xE800, 0xE801, 0xE809},
                      DefaultBaseCase{"None", 0x800F000F, 0, 0x0001, 0x0009},
                      DefaultBaseCase{"AllOnes", 0xFFFFFFFF, 0xFFF0, 0xFFF1, 0xFFF9}),
    [](const auto& info) { return std::string(info.param.name); });

struct IrqCase {
    const char* name;
    std::uint32_t d4_before;
    int irq0, irq1;
    std::uint32_t d4_after;
};
ORVTEST_PRINT_BY_NAME(IrqCase);

class SetIRQ : public ::testing::TestWithParam<IrqCase> {};

TEST_P(SetIRQ, WritesOnlyTheRoutingField) {
    const IrqCase& c = GetParam();
    orvsim::Profile p = orvsim::Profile::for_cpu(CPU_FAMILY2_A);
    p.sb_d4 = c.d4_before;
    orvsim::Board& board = orvtest::install_board(p);
    board.clear_access_log();

    i2c_SetIRQ(c.irq0, c.irq1);

    EXPECT_EQ(sb_d4(board), c.d4_after);
    EXPECT_EQ(orvtest::config_writes(board, 0x800038D4).size(), 1u);
    // The routing does not move the registers.
    EXPECT_EQ(status_ports(board), (std::vector<std::uint16_t>{0xFB01, 0xFB09}));
}

INSTANTIATE_TEST_SUITE_P(Table, SetIRQ,
                         ::testing::Values(IrqCase{"LowFourBits", 0x12345678, 0x13, 5, 0x12535678},
                                           IrqCase{"AllOnes", 0xFFFFFFFF, 0x13, 5, 0xFF53FFFF},
                                           IrqCase{"Negative", 0x8000FB00, -1, 0x10, 0x800FFB00}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace i2c_registers_test
}  // namespace
