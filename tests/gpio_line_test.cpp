// SPDX-License-Identifier: MIT
// A read of GPIO port 3's data register gives the level of the line each of
// an I2C module's pins sits on, for output pins as well as inputs: a pin
// driving high against a device that holds the line low reads 0. Pins that
// are with the controller, and the port's other bits, read as before:
// outputs their latch, inputs the pull-up.
#include <gtest/gtest.h>

#include <cstdint>

#include "board.hpp"
#include "devices.hpp"
#include "gpio.hpp"
#include "sim_board.hpp"

namespace {

using orvsim::Line;

struct Case {
    const char* name;
    std::uint8_t dir, data;   // written to ports 0x9B and 0x7B
    bool hold_scl, hold_sda;  // a device pulls the line low
    bool on_gpio;             // module 0's pins given to GPIO
    std::uint8_t want;        // port 0x7B as read
};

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

}  // namespace
