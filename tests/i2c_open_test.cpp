// SPDX-License-Identifier: MIT
// Opening and closing the driver in software mode: the hand-over of each
// module's pins and its exact restore, the refusals, and the reset pin.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/io.h>

#include "fake_controller.hpp"
#include "i2c_slave.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {
namespace i2c_open_test {

using orvsim::Dir;
using orvtest::FakeController;
using orvtest::PortOp;

// What the driver hands over and must give back: south-bridge register 0xCC
// and GPIO port 3.
struct Pins {
    std::uint32_t cc;
    std::uint8_t dir3, data3;
    bool operator==(const Pins& o) const {
        return cc == o.cc && dir3 == o.dir3 && data3 == o.data3;
    }
};

std::ostream& operator<<(std::ostream& os, const Pins& p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{0xCC=0x%08X 0x9B=0x%02X 0x7B=0x%02X}", unsigned(p.cc),
                  unsigned(p.dir3), unsigned(p.data3));
    return os << buf;
}

Pins pins(orvsim::Board& board) {
    return {board.chipset().sb(orvsim::pci::kPinFunction), board.gpio().dir(3),
            board.gpio().data(3)};
}

orvsim::Profile profile_with(std::uint32_t cc, std::uint8_t dir3, std::uint8_t data3,
                             int cpu = CPU_FAMILY2_A) {
    orvsim::Profile p = orvsim::Profile::for_cpu(cpu);
    p.sb_cc = cc;
    p.gpio3_dir = dir3;
    p.gpio3_data = data3;
    return p;
}

// Acknowledges its address and every byte written to it.
class AckAll : public orvsim::I2cDevice {
  public:
    orvsim::Ack on_address(bool) override { return orvsim::Ack::ack; }
    orvsim::Ack on_write(std::uint8_t) override { return orvsim::Ack::ack; }
};

enum class Opener { software, hardware };

bool open_driver(Opener how) {
    return how == Opener::software ? i2c_InitSW(I2CSW_STOP_RESTART, 10)
                                   : i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0);
}

const char* name_of(Opener how) {
    return how == Opener::software ? "Software" : "Hardware";
}
void PrintTo(Opener how, std::ostream* os) {
    *os << name_of(how);
}

// --- the exact restore

// Power-up states of the pins. Every bit that is not module 0's is an
// output (or reads back what its latch holds), so a read-modify-write that
// keeps it shows as an unchanged register.
struct Canary {
    const char* name;
    std::uint32_t cc;
    std::uint8_t dir3, data3;
};
ORVTEST_PRINT_BY_NAME(Canary);

const Canary kCanaries[] = {
    // Module 0's pins on the controller, SCL an output driving low, SDA an input.
    {"OnController", 0xA5A5A5A7, 0xDF, 0xA5},
    // Module 0's pins already on GPIO, SCL an input, SDA an output driving low.
    {"OnGpio", 0x5A5A5A58, 0xEF, 0x5A},
    {"AllSet", 0xFFFFFFFF, 0xFF, 0xFF},
    {"AllClear", 0x00000000, 0x00, 0xFF},
};

class Restore : public ::testing::TestWithParam<std::tuple<Canary, Opener>> {};

TEST_P(Restore, CloseGivesBackExactlyWhatOpenFound) {
    const auto& [c, how] = GetParam();
    orvsim::Board& board = orvtest::install_board(profile_with(c.cc, c.dir3, c.data3));
    FakeController fake(board);
    const Pins before = pins(board);

    ASSERT_TRUE(open_driver(how)) << orvkit_GetErrMsg();
    if (how == Opener::software) {
        // Pins to GPIO, both lines released, data latch untouched.
        EXPECT_EQ(pins(board), (Pins{c.cc & ~orvsim::pci::pin_function_bit(0),
                                     std::uint8_t(c.dir3 & ~0x30), c.data3}));
    } else {
        // Pins to the controller, GPIO as found.
        EXPECT_EQ(pins(board), (Pins{c.cc | orvsim::pci::pin_function_bit(0), c.dir3, c.data3}));
    }

    i2c_Close();
    EXPECT_EQ(pins(board), before);
    EXPECT_FALSE(i2c_InUse());
    EXPECT_FALSE(io_InUse());
}

INSTANTIATE_TEST_SUITE_P(Table, Restore,
                         ::testing::Combine(::testing::ValuesIn(kCanaries),
                                            ::testing::Values(Opener::software, Opener::hardware)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    name_of(std::get<1>(info.param));
                         });

// --- which modules open

TEST(InitSW, OpensI2C0AndLeavesI2C1Alone) {
    orvsim::Board& board = orvtest::install_board(profile_with(0x00000006, 0xF0, 0xFF));

    ASSERT_TRUE(i2c_InitSW(I2CSW_STOP_RESTART, 100));
    EXPECT_TRUE(i2c_InUse());
    EXPECT_TRUE(io_InUse());
    // Only module 0's bits were handed over.
    EXPECT_EQ(pins(board), (Pins{0x00000004, 0xC0, 0xFF}));

    // I2C0 is idle: its speed may be set. I2C1 is disabled.
    EXPECT_EQ(i2c_SetSpeed(0, I2CMODE_AUTO, 100000), 100000u);
    EXPECT_EQ(i2c_SetSpeed(1, I2CMODE_AUTO, 100000), 0xFFFFFFFFu);
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_USAGE);
    EXPECT_STREQ(orvkit_GetErrMsg(), "can only set I2C's speed when it is idle");
    EXPECT_FALSE(i2cmaster_Start(1, 0x50, 0));
    EXPECT_STREQ(orvkit_GetErrMsg(), "can't start a transaction because I2C1 isn't idle");
}

TEST(InitSW, RunsI2C0OnTheSoftwareEngine) {
    orvsim::Board& board = orvtest::install_board();
    FakeController fake(board);
    board.decoder(0).attach(0x50, std::make_shared<AckAll>());
    ASSERT_TRUE(i2c_InitSW(I2CSW_STOP_RESTART, 10));
    board.clear_access_log();

    EXPECT_TRUE(i2cmaster_StartN(0, 0x50, 0, 1)) << orvkit_GetErrMsg();
    EXPECT_TRUE(i2cmaster_WriteN(0, 0x42)) << orvkit_GetErrMsg();
    EXPECT_TRUE(orvtest::accesses(board, 0xFB00, 16).empty());  // no controller register
    EXPECT_FALSE(orvtest::accesses(board, 0x9B, 1).empty());    // the pins did the work
}

TEST(InitSW2, Module1AloneOpensNothingButHoldsTheSection) {
    orvsim::Board& board = orvtest::install_board(profile_with(0x00000006, 0xF0, 0xAF));
    const Pins before = pins(board);

    ASSERT_TRUE(i2c_InitSW2(I2C_USEMODULE1, I2CSW_STOP_RESTART, 10, I2CSW_STOP_RESTART, 10));
    EXPECT_TRUE(i2c_InUse());
    EXPECT_TRUE(io_InUse());
    EXPECT_EQ(pins(board), before);
    for (int m = 0; m < 2; ++m) {
        EXPECT_FALSE(i2cmaster_Start(m, 0x50, 0));
        EXPECT_EQ(orvkit_GetErrMsg(),
                  "can't start a transaction because I2C" + std::to_string(m) + " isn't idle");
    }

    i2c_Close();
    EXPECT_FALSE(i2c_InUse());
    EXPECT_FALSE(io_InUse());
    EXPECT_EQ(pins(board), before);
}

// --- refusals

struct SecondOpen {
    const char* name;
    bool (*open)();
};
ORVTEST_PRINT_BY_NAME(SecondOpen);

const SecondOpen kSecondOpens[] = {
    {"InitSW", [] { return i2c_InitSW(I2CSW_STOP_RESTART, 100); }},
    {"InitSW2",
     [] { return i2c_InitSW2(I2C_USEMODULE0 | I2C_USEMODULE1, 1, 5, I2CSW_STOP_RESTART, 5); }},
    {"Init2", [] { return i2c_Init2(0xE000, I2C_USEMODULE0, 3, 0); }},
};

class AlreadyOpen : public ::testing::TestWithParam<std::tuple<Opener, SecondOpen>> {};

TEST_P(AlreadyOpen, SecondOpenIsRefusedAndDisturbsNothing) {
    const auto& [first, second] = GetParam();
    orvsim::Board& board = orvtest::install_board(profile_with(0x0000000E, 0x3C, 0xC3));
    FakeController fake(board);
    const Pins before = pins(board);
    const std::uint32_t d4_before = board.chipset().sb(0xD4);
    ASSERT_TRUE(open_driver(first));
    const Pins opened = pins(board);
    const std::uint32_t d4_opened = board.chipset().sb(0xD4);
    board.clear_access_log();

    EXPECT_FALSE(second.open());
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_ALREADY_OPEN);
    EXPECT_STREQ(orvkit_GetErrMsg(), "I2C lib was already opened");
    EXPECT_TRUE(board.access_log().empty());
    EXPECT_EQ(pins(board), opened);
    EXPECT_EQ(board.chipset().sb(0xD4), d4_opened);
    EXPECT_TRUE(i2c_InUse());
    // I2C0 is still open and idle.
    EXPECT_NE(i2c_SetSpeed(0, I2CMODE_AUTO, 100000), 0xFFFFFFFFu);

    // The first open's records are the ones put back.
    i2c_Close();
    EXPECT_EQ(pins(board), before);
    EXPECT_FALSE(i2c_InUse());
    EXPECT_FALSE(io_InUse());
    if (first == Opener::software) {
        EXPECT_EQ(board.chipset().sb(0xD4), d4_before);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AlreadyOpen,
                         ::testing::Combine(::testing::Values(Opener::software, Opener::hardware),
                                            ::testing::ValuesIn(kSecondOpens)),
                         [](const auto& info) {
                             return std::string(name_of(std::get<0>(info.param))) + "Then" +
                                    std::get<1>(info.param).name;
                         });

struct FailingOpen {
    const char* name;
    orvsim::Profile profile;
    int version;
    Opener how;
    int code;
    const char* message;
    int good_version;  // a version that fits the processor (0: none does)
};
ORVTEST_PRINT_BY_NAME(FailingOpen);

class OpenFails : public ::testing::TestWithParam<FailingOpen> {};

TEST_P(OpenFails, LeavesTheDriverClosedAndThePinsAlone) {
    const FailingOpen& c = GetParam();
    orvsim::Profile p = c.profile;
    p.sb_cc = 0x0000000E;
    p.gpio3_dir = 0x3C;
    p.gpio3_data = 0xC3;
    p.sb_d4 = 0x00000000;
    orvsim::Board& board = orvtest::install_board(p);
    FakeController fake(board);
    ASSERT_TRUE(orvkit_SetOVVer(c.version));
    const Pins before = pins(board);
    board.clear_access_log();

    EXPECT_FALSE(open_driver(c.how));
    EXPECT_EQ(orvkit_GetErrCode(), c.code);
    EXPECT_STREQ(orvkit_GetErrMsg(), c.message);
    EXPECT_FALSE(i2c_InUse());
    EXPECT_FALSE(io_InUse());
    EXPECT_EQ(pins(board), before);
    EXPECT_EQ(board.chipset().sb(0xD4), 0u);
    for (const orvsim::Access& a : board.access_log()) {
        EXPECT_FALSE(a.dir == Dir::out && a.port != 0xCF8) << "wrote port " << a.port;
    }

    // The driver was left closed: a fitting version opens it.
    if (c.good_version) {
        ASSERT_TRUE(orvkit_SetOVVer(c.good_version));
        EXPECT_TRUE(open_driver(c.how)) << orvkit_GetErrMsg();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFails,
    ::testing::Values(
        FailingOpen{"UnsupportedSoftware", orvsim::Profile::unsupported(), OV_100, Opener::software,
                    ERR_IO_BAD_CPU, "unrecognized CPU", 0},
        FailingOpen{"UnsupportedHardware", orvsim::Profile::unsupported(), OV_100, Opener::hardware,
                    ERR_IO_BAD_CPU, "unrecognized CPU", 0},
        FailingOpen{"Family2DOnBoard100", orvsim::Profile::for_cpu(CPU_FAMILY2_D), OV_100,
                    Opener::software, ERR_OV_MISMATCH, "unmatched Orvane version", OV_110},
        FailingOpen{"Family2AOnBoard110", orvsim::Profile::for_cpu(CPU_FAMILY2_A), OV_110,
                    Opener::hardware, ERR_OV_MISMATCH, "unmatched Orvane version", OV_100},
        FailingOpen{"Family2COnBoard101", orvsim::Profile::for_cpu(CPU_FAMILY2_C), OV_101,
                    Opener::software, ERR_OV_MISMATCH, "unmatched Orvane version", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- close

TEST(Close, DoesNothingWhenClosed) {
    orvsim::Board& board = orvtest::install_board();
    const Pins before = pins(board);

    i2c_Close();
    i2c_CloseSW();
    EXPECT_TRUE(board.access_log().empty());

    ASSERT_TRUE(i2c_InitSW(I2CSW_STOP_RESTART, 10));
    i2c_CloseSW();
    EXPECT_FALSE(i2c_InUse());
    EXPECT_EQ(pins(board), before);
    board.clear_access_log();
    i2c_Close();  // the second close
    EXPECT_TRUE(board.access_log().empty());
    EXPECT_EQ(orvkit_GetErrCode(), 0);

    // And the driver opens again.
    EXPECT_TRUE(i2c_InitSW(I2CSW_STOP_RESTART, 10));
}

class CloseMidTransaction : public ::testing::TestWithParam<Opener> {};

// A module in the middle of a write gets its pins back as found, with no
// stop condition sent and no controller register touched: close makes only
// the restore's accesses, direction then data then pin function.
TEST_P(CloseMidTransaction, RestoresWithoutEndingTheTransfer) {
    Opener how = GetParam();
    orvsim::Board& board = orvtest::install_board(profile_with(0x00000006, 0xDF, 0xA5));
    FakeController fake(board);
    board.decoder(0).attach(0x50, std::make_shared<AckAll>());
    const Pins before = pins(board);
    ASSERT_TRUE(open_driver(how));
    ASSERT_TRUE(i2cmaster_StartN(0, 0x50, 0, 3)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_WriteN(0, 0x11)) << orvkit_GetErrMsg();
    board.clear_access_log();

    i2c_Close();

    std::vector<PortOp> gpio;
    for (const orvsim::Access& a : board.access_log())
        if (a.port == 0x9B || a.port == 0x7B) gpio.push_back({a.port, a.dir, a.value});
    ASSERT_EQ(gpio.size(), 4u);
    EXPECT_EQ(gpio[0].port, 0x9B);
    EXPECT_EQ(gpio[0].dir, Dir::in);
    EXPECT_EQ(gpio[1], orvtest::out(0x9B, 0xDF));
    EXPECT_EQ(gpio[2].port, 0x7B);
    EXPECT_EQ(gpio[2].dir, Dir::in);
    EXPECT_EQ(gpio[3], orvtest::out(0x7B, 0xA5));
    EXPECT_TRUE(orvtest::accesses(board, 0xFB00, 16).empty());
    // The pin function comes last.
    const auto& log = board.access_log();
    std::size_t last_gpio = 0, last_cc = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].port == 0x9B || log[i].port == 0x7B) last_gpio = i;
        if (log[i].port == 0xCFC && log[i].dir == Dir::out) last_cc = i;
    }
    EXPECT_GT(last_cc, last_gpio);
    EXPECT_EQ(pins(board), before);

    // The module is disabled: the transaction cannot go on.
    EXPECT_FALSE(i2cmaster_WriteN(0, 0x22));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_USAGE);
    EXPECT_STREQ(orvkit_GetErrMsg(), "must start a correct transaction before writing data");
}

INSTANTIATE_TEST_SUITE_P(Modes, CloseMidTransaction,
                         ::testing::Values(Opener::software, Opener::hardware),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// --- the reset pin (GPIO port 2 bit 7)

struct ResetPinCase {
    const char* name;
    int cpu;
    int version;
    bool set;     // i2c_SetResetPin, else i2c_ClearResetPin
    bool drives;  // the version has the pin
};
ORVTEST_PRINT_BY_NAME(ResetPinCase);

class ResetPin : public ::testing::TestWithParam<ResetPinCase> {};

TEST_P(ResetPin, DrivesBit7OnlyOnBoardsThatHaveIt) {
    const ResetPinCase& c = GetParam();
    orvsim::Profile p = orvsim::Profile::for_cpu(c.cpu);
    p.gpio2_dir = 0x35;
    p.gpio2_data = 0xDA;  // input bits read back as their pull-ups
    orvsim::Board& board = orvtest::install_board(p);
    ASSERT_TRUE(orvkit_SetOVVer(c.version));
    board.clear_access_log();

    c.set ? i2c_SetResetPin() : i2c_ClearResetPin();

    if (!c.drives) {
        EXPECT_TRUE(board.access_log().empty());
        EXPECT_EQ(board.gpio().dir(2), 0x35);
        EXPECT_EQ(board.gpio().data(2), 0xDA);
        return;
    }
    std::uint8_t data = c.set ? 0xDA : 0x5A;
    EXPECT_EQ(orvtest::accesses(board, 0x7A, 0x9B - 0x7A),
              (std::vector<PortOp>{orvtest::in(0x9A, 0x35), orvtest::out(0x9A, 0xB5),
                                   orvtest::in(0x7A, 0xDA), orvtest::out(0x7A, data)}));
    EXPECT_EQ(board.gpio().dir(2), 0xB5);
    EXPECT_EQ(board.gpio().data(2), data);
    EXPECT_EQ(board.gpio().reset_pin_high(), c.set);
    EXPECT_FALSE(i2c_InUse());  // the driver need not be open
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResetPin,
    ::testing::Values(ResetPinCase{"Set110", CPU_FAMILY2_D, OV_110, true, true},
                      ResetPinCase{"Clear110", CPU_FAMILY2_D, OV_110, false, true},
                      ResetPinCase{"Set050", CPU_FAMILY2_D, OV_050, true, true},
                      ResetPinCase{"Clear050", CPU_FAMILY2_D, OV_050, false, true},
                      ResetPinCase{"Set100", CPU_FAMILY2_A, OV_100, true, false},
                      ResetPinCase{"Clear100", CPU_FAMILY2_A, OV_100, false, false},
                      ResetPinCase{"Set101", CPU_FAMILY2_D, OV_101, true, false},
                      ResetPinCase{"Clear097", CPU_FAMILY2_A, OV_097, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace i2c_open_test
}  // namespace
