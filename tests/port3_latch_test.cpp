// SPDX-License-Identifier: MIT
// The GPIO latch limit. A read of the data port gives, for an input pin,
// the level on the pin and not its output latch; every pin change of the
// software engine is a read-modify-write of port 3, so it writes the pin
// levels of all other input pins of the port back into their latches. The
// open records its own pins' data bits the same way, and the close writes
// those levels back. No port access reads a latch of an input pin, so the
// library cannot keep what it cannot see: these tests pin the limit down, and
// show what a program that shares the port does about it (README, "Sharing
// GPIO port 3").
#include <gtest/gtest.h>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include <memory>
#include <string>
#include <vector>

#include "devices.hpp"
#include "gpio.hpp"
#include "i2c_slave.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {
namespace port3_latch_test {

using orvsim::Board;

constexpr std::uint8_t kOtherPin = 0x01;   // another user's pin: input, latched 0
constexpr std::uint8_t kI2c1Pins = 0xC0;   // I2C1's pins: inputs, latched 0
constexpr std::uint8_t kOwnPins = 0x30;    // I2C0's pins: inputs, latched 0
constexpr std::uint8_t kOutputPin = 0x04;  // another user's output, driving 0

Board& board_with_latches() {
    orvsim::Profile p = orvsim::Profile::for_cpu(21);
    p.gpio3_dir = kOutputPin;  // every pin an input but bit 2
    p.gpio3_data = 0x0A;       // bits 1 and 3 latched 1, all others 0
    Board& board = orvtest::install_board(p);
    board.costs = orvtest::fixed_costs();
    board.decoder(0).attach(
        0x50, std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{0x5A}));
    return board;
}

void one_transaction() {
    ASSERT_TRUE(i2c_InitSW(1, 5)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_StartN(0, 0x50, 1, 1)) << orvkit_GetErrMsg();
    ASSERT_EQ(i2cmaster_ReadN(0), 0x5Au) << orvkit_GetErrMsg();
    i2c_Close();
}

TEST(Port3Latch, ReadModifyWritesPutPinLevelsIntoTheLatchesOfInputs) {
    Board& board = board_with_latches();
    one_transaction();
    orvsim::Gpio& gpio = board.gpio();

    // Directions are registers that read back as written: all kept.
    EXPECT_EQ(gpio.dir(3), kOutputPin);
    // The output's latch reads back as written: kept at 0.
    EXPECT_EQ(gpio.data(3) & kOutputPin, 0);
    // Inputs latched 1 stay 1 (their pins read 1 through the pull-ups)...
    EXPECT_EQ(gpio.data(3) & 0x0A, 0x0A);
    // ...and inputs latched 0 come back as 1: another user's pin, I2C1's
    // pins, and I2C0's own (recorded at the open as the level the pins
    // read, and put back as that).
    EXPECT_EQ(gpio.data(3) & kOtherPin, kOtherPin);
    EXPECT_EQ(gpio.data(3) & kI2c1Pins, kI2c1Pins);
    EXPECT_EQ(gpio.data(3) & kOwnPins, kOwnPins);
}

// What it means for the other user: a pin latched 0 while it was an input,
// then made an output, drives 1.
TEST(Port3Latch, AnOutputEnabledLaterDrivesTheLevelTheLibraryWrote) {
    Board& board = board_with_latches();
    one_transaction();
    board.port_out(orvsim::gpio::kDir3, 1, board.port_in(orvsim::gpio::kDir3, 1) | kOtherPin);
    EXPECT_EQ(board.port_in(orvsim::gpio::kData3, 1) & kOtherPin, kOtherPin)
        << "the pin drives 1, not the 0 it was latched to";
}

// The remedy: write the latch right before enabling the output (data first,
// then direction), not once long before. Then the I2C traffic in between
// does not matter.
TEST(Port3Latch, WritingTheLatchBeforeEnablingTheOutputDrivesTheIntendedLevel) {
    Board& board = board_with_latches();
    one_transaction();
    board.port_out(orvsim::gpio::kData3, 1, board.port_in(orvsim::gpio::kData3, 1) & ~kOtherPin);
    board.port_out(orvsim::gpio::kDir3, 1, board.port_in(orvsim::gpio::kDir3, 1) | kOtherPin);
    EXPECT_EQ(board.port_in(orvsim::gpio::kData3, 1) & kOtherPin, 0);
}

// A latch in contention. A read of the data port gives the line's level for
// an output pin too: I2C1's pin, a GPIO output driving 1 while a device holds
// its line low, is latched 0 by the first read-modify-write of an I2C0
// transfer and drives the line low after the device lets go (a limit of the
// port). I2C0's own data pin, an output driving 1 while a device held the
// line at the open, is put back by the close driving 1 again, in software and
// in hardware mode: it does not hold the bus line low once the device lets go.
struct ContentionCase {
    const char* name;
    bool hardware;
};

ORVTEST_PRINT_BY_NAME(ContentionCase);

class LatchInContention : public testing::TestWithParam<ContentionCase> {};

TEST_P(LatchInContention, TheOwnPinIsPutBackDrivingOneAndAnotherOutputTakesTheLineLevel) {
    orvsim::Profile p = orvsim::Profile::for_cpu(21);
    p.sb_cc = 0x0;        // both modules' pins on GPIO
    p.gpio3_dir = 0xA0;   // I2C0's data pin and I2C1's data pin outputs
    p.gpio3_data = 0xFF;  // driving 1
    Board& board = orvtest::install_board(p);
    board.costs = orvtest::fixed_costs();
    board.decoder(0).attach(
        0x50, std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{0x5A}));
    auto held0 = std::make_unique<orvsim::LineFault>(board, 0, orvsim::Line::sda);
    auto held1 = std::make_unique<orvsim::LineFault>(board, 1, orvsim::Line::sda);
    if (GetParam().hardware)
        ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    else
        ASSERT_TRUE(i2c_InitSW(1, 5)) << orvkit_GetErrMsg();
    held0.reset();  // the device on I2C0 lets go
    ASSERT_TRUE(i2cmaster_StartN(0, 0x50, 1, 1)) << orvkit_GetErrMsg();
    ASSERT_EQ(i2cmaster_ReadN(0), 0x5Au) << orvkit_GetErrMsg();
    i2c_Close();
    held1.reset();  // and the one on I2C1

    orvsim::Gpio& gpio = board.gpio();
    EXPECT_EQ(gpio.dir(3), 0xA0);
    EXPECT_EQ(board.chipset().sb(orvsim::pci::kPinFunction) & orvsim::pci::kPinFunctionMask, 0u);
    // I2C0's data pin drives 1 again and its line is free.
    EXPECT_EQ(gpio.data(3) & 0x20, 0x20);
    EXPECT_TRUE(board.bus(0).level(orvsim::Line::sda));
    EXPECT_TRUE(board.bus(0).level(orvsim::Line::scl));
    // I2C1's data pin took the level its line showed and holds it low.
    EXPECT_EQ(gpio.data(3) & 0x80, 0);
    EXPECT_FALSE(board.bus(1).level(orvsim::Line::sda));
}

INSTANTIATE_TEST_SUITE_P(Modes, LatchInContention,
                         testing::Values(ContentionCase{"Software", false},
                                         ContentionCase{"Hardware", true}),
                         [](const testing::TestParamInfo<ContentionCase>& i) {
                             return std::string(i.param.name);
                         });

// The reset pin of board versions 50 and 110 is driven the same way on
// port 2: its read-modify-write puts the levels of port 2's input pins into
// their latches.
TEST(Port3Latch, TheResetPinDoesTheSameToPort2) {
    orvsim::Profile p = orvsim::Profile::for_cpu(23);
    p.gpio2_dir = 0x00;
    p.gpio2_data = 0x00;  // every pin an input, latched 0
    Board& board = orvtest::install_board(p);
    ASSERT_TRUE(orvkit_SetOVVer(OV_050));
    i2c_SetResetPin();
    EXPECT_EQ(board.gpio().dir(2), 0x80);
    EXPECT_EQ(board.gpio().data(2), 0xFF) << "inputs latched 0 now latched 1";
}

}  // namespace port3_latch_test
}  // namespace
