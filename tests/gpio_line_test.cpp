// SPDX-License-Identifier: MIT
// A read of GPIO port 3's data register gives the level of the line each of
// an I2C module's pins sits on, for output pins as well as inputs: a pin
// driving high against a device that holds the line low reads 0. Pins that
// are with the controller, and the port's other bits, read as before:
// outputs their latch, inputs the pull-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "board.hpp"
#include "devices.hpp"
#include "gpio.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {

using orvsim::Line;

struct Case {
    const char* name;
    std::uint8_t dir, data;   // written to ports 0x9B and 0x7B
    bool hold_scl, hold_sda;  // a device pulls the line low
    bool on_gpio;             // module 0's pins given to GPIO
    std::uint8_t want;        // port 0x7B as read
};
// Printed as its name: GoogleTest would otherwise print the bytes, padding
// and pointer included, into the test's listed name at every build.
ORVTEST_PRINT_BY_NAME(Case);

class Port3Reads : public testing::TestWithParam<Case> {};

TEST_P(Port3Reads, TheLineLevelOfEachPin) {
    const Case& c = GetParam();
    orvsim::Profile p;
    p.sb_cc = c.on_gpio ? 0x4 : 0x6;
    orvsim::Board& board = orvtest::install_board(p);
    orvsim::LineFault scl(board, 0, Line::scl, c.hold_scl);
    orvsim::LineFault sda(board, 0, Line::sda, c.hold_sda);
    board.port_out(orvsim::gpio::kDir3, 1, c.dir);
    board.port_out(orvsim::gpio::kData3, 1, c.data);
    EXPECT_EQ(board.port_in(orvsim::gpio::kData3, 1), c.want);
}

const Case kCases[] = {
    // Outputs driving high against a line held low read 0, the free one 1.
    {"OutputsHighSdaHeld", 0x30, 0x30, false, true, true, 0xDF},
    {"OutputsHighSclHeld", 0x30, 0x30, true, false, true, 0xEF},
    {"OutputsHighBothHeld", 0x30, 0x30, true, true, true, 0xCF},
    {"OutputsHighFree", 0x30, 0x30, false, false, true, 0xFF},
    // An output driving low reads 0 on a free bus: the line follows it.
    {"OutputsLow", 0x30, 0x00, false, false, true, 0xCF},
    // Inputs show the line, as they always did.
    {"InputsSdaHeld", 0x00, 0x30, false, true, true, 0xDF},
    // The port's other output bits read their latch.
    {"OtherOutputsLatch", 0x0F, 0x05, false, true, true, 0xD5},
    // With the pins on the controller, a GPIO output reads its latch.
    {"PinsWithTheController", 0x30, 0x30, false, true, false, 0xFF},
};

INSTANTIATE_TEST_SUITE_P(Gpio, Port3Reads, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

// GPIO port 2 has no I2C line on it: outputs read back their latch, inputs
// the board's pull-up (the reset pin, bit 7, among them).
struct Port2Case {
    const char* name;
    std::uint8_t dir, data;  // written to ports 0x9A and 0x7A
    std::uint8_t want;       // port 0x7A as read
};
ORVTEST_PRINT_BY_NAME(Port2Case);

class Port2Reads : public testing::TestWithParam<Port2Case> {};

TEST_P(Port2Reads, OutputsTheirLatchInputsThePullUp) {
    const Port2Case& c = GetParam();
    orvsim::Board& board = orvtest::install_board(orvsim::Profile{});
    board.port_out(orvsim::gpio::kDir2, 1, c.dir);
    board.port_out(orvsim::gpio::kData2, 1, c.data);
    EXPECT_EQ(board.port_in(orvsim::gpio::kData2, 1), c.want);
}

const Port2Case kPort2Cases[] = {
    {"AllInputs", 0x00, 0x00, 0xFF},
    {"ResetPinOutputLow", 0x80, 0x00, 0x7F},
    {"ResetPinInput", 0x7F, 0x00, 0x80},
    {"MixedOutputs", 0x0F, 0x05, 0xF5},
};

INSTANTIATE_TEST_SUITE_P(Gpio, Port2Reads, testing::ValuesIn(kPort2Cases),
                         [](const testing::TestParamInfo<Port2Case>& i) { return i.param.name; });

}  // namespace
