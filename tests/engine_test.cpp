// SPDX-License-Identifier: MIT
// The software bus engine at the level of its bus steps: what it puts on the
// wires, in which order it writes the ports, and that a module's steps touch
// only its own two bits of GPIO port 3.
#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "i2c_private.h"  // the engine's steps are private to the driver

#include <gtest/gtest.h>

#include <vector>

#include "devices.hpp"
#include "sim_board.hpp"

namespace {
namespace engine_test {

using orvsim::Board;
using orvsim::Dir;
using orvsim::Line;
using orvsim::LineChange;

// A board whose pins of both modules are GPIO pins, released, with the
// engine's step at `delay` microseconds for both modules.
Board& engine_board(int mode = 1, uint32_t delay = 5, orvsim::Profile p = orvsim::Profile()) {
    p.sb_cc = 0;  // both modules' pins on GPIO
    Board& board = orvtest::install_board(p);
    for (int m = 0; m < 2; ++m) {
        I2C_module[m].swMode = mode;
        I2C_module[m].swDelay = delay;
    }
    return board;
}

using orvtest::stops_since;

TEST(Engine, AddressByteKeepsSevenBitsAndSendsMostSignificantFirst) {
    Board& board = engine_board();
    auto chip = std::make_shared<orvsim::RegisterChip>();
    board.decoder(0).attach(0x01, chip);
    // Address 0x81 loses its bit 7: the byte on the bus is 0x02, chip 0x01's.
    ASSERT_TRUE(i2csw_Start(0, 0x81, 0, false)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2csw_Write(0, 0x07));
    ASSERT_TRUE(i2csw_Write(0, 0xA5));
    i2csw_Stop(0);
    EXPECT_EQ(chip->received(), (std::vector<std::uint8_t>{0x07, 0xA5}));
    EXPECT_EQ(chip->reg(0x07), 0xA5);
}

TEST(Engine, MissingAcknowledgeLeavesBothLinesReleasedWithoutAStop) {
    Board& board = engine_board();
    std::size_t before = board.bus(0).history().size();
    EXPECT_FALSE(i2csw_Start(0, 0x60, 0, false));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_NO_ACK);
    EXPECT_STREQ(orvkit_GetErrMsg(), "receive no ACK after transmitting");
    EXPECT_TRUE(board.bus(0).level(Line::scl));
    EXPECT_TRUE(board.bus(0).level(Line::sda));
    EXPECT_EQ(board.gpio().dir(3) & 0x30, 0);
    EXPECT_EQ(stops_since(board.bus(0), before), 0);
}

// Only mode 32 puts a stop (and a clock pulse) before the repeated start.
struct RestartCase {
    int mode;
    int stops;
    bool sensor_answers;
};
void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << "mode" << c.mode;
}

struct RepeatedStart : testing::TestWithParam<RestartCase> {};

TEST_P(RepeatedStart, StopOnlyInMode32) {
    auto [mode, stops, sensor_answers] = GetParam();
    Board& board = engine_board(mode, 100);
    board.decoder(0).attach(
        1, std::make_shared<orvsim::UltrasonicSensor>(std::vector<orvsim::Reading>{0x25}));
    ASSERT_TRUE(i2csw_Start(0, 1, 0, false));
    ASSERT_TRUE(i2csw_Write(0, 0x42));
    std::size_t before = board.bus(0).history().size();
    EXPECT_EQ(i2csw_Start(0, 1, 1, true), sensor_answers);
    EXPECT_EQ(stops_since(board.bus(0), before), stops);
}

INSTANTIATE_TEST_SUITE_P(Modes, RepeatedStart,
                         testing::Values(RestartCase{1, 0, false}, RestartCase{2, 0, false},
                                         RestartCase{31, 0, false}, RestartCase{33, 0, false},
                                         RestartCase{32, 1, true}),
                         [](const auto& info) { return "mode" + std::to_string(info.param.mode); });

struct PinCase {
    int scl, sda;
    std::uint8_t dir_bits, data_bits;  // module 0's bits 4-5 after the call
};
void PrintTo(const PinCase& c, std::ostream* os) {
    *os << "Scl" << c.scl << "Sda" << c.sda;
}

struct SetPins : testing::TestWithParam<PinCase> {};

// Direction first, then data, each a read-modify-write of the module's bits.
TEST_P(SetPins, WritesDirectionBeforeData) {
    PinCase c = GetParam();
    orvsim::Profile p;
    p.gpio3_dir = 0x0C;
    p.gpio3_data = 0xC5;
    Board& board = engine_board(1, 5, p);
    board.clear_access_log();
    set_pins(0, c.scl, c.sda);

    const auto& log = board.access_log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(log[0].port == 0x9B && log[0].dir == Dir::in);
    EXPECT_TRUE(log[1].port == 0x9B && log[1].dir == Dir::out);
    EXPECT_TRUE(log[2].port == 0x7B && log[2].dir == Dir::in);
    EXPECT_TRUE(log[3].port == 0x7B && log[3].dir == Dir::out);
    EXPECT_EQ(log[1].value, 0x0Cu | c.dir_bits);
    EXPECT_EQ(log[3].value & ~0x30u, log[2].value & ~0x30u);
    EXPECT_EQ(log[3].value & 0x30u, c.data_bits);
}

INSTANTIATE_TEST_SUITE_P(States, SetPins,
                         testing::Values(PinCase{0, 0, 0x30, 0x00}, PinCase{1, 1, 0x00, 0x30},
                                         PinCase{0, 1, 0x10, 0x20}, PinCase{1, 0, 0x20, 0x10}));

// A whole byte on I2C1 changes only bits 6 and 7 of both ports; the other
// bits are written back as read.
TEST(Engine, ModuleOneTouchesOnlyItsOwnBits) {
    orvsim::Profile p;
    p.gpio3_dir = 0x2A;
    p.gpio3_data = 0x15;
    Board& board = engine_board(1, 5, p);
    auto chip = std::make_shared<orvsim::RegisterChip>();
    board.decoder(1).attach(0x50, chip);
    board.clear_access_log();
    std::size_t i2c0_changes = board.bus(0).history().size();
    ASSERT_TRUE(i2csw_Start(1, 0x50, 0, false)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2csw_Write(1, 0x3C));
    i2csw_Stop(1);

    EXPECT_EQ(chip->received(), (std::vector<std::uint8_t>{0x3C}));
    for (const auto& a : board.access_log()) {
        if (a.dir != Dir::out) continue;
        if (a.port == 0x9B) {
            EXPECT_EQ(a.value & 0x3F, 0x2Au);
        }
        if (a.port == 0x7B) {
            EXPECT_EQ(a.value & 0x3F, 0x15u);
        }
    }
    EXPECT_EQ(board.bus(0).history().size(), i2c0_changes);  // I2C0's lines never moved
}

// With a step of 0 every wait returns at once: a byte costs its port
// accesses and two counter reads per wait, nothing more.
TEST(Engine, DelayZeroRunsAsFastAsThePortsAllow) {
    Board& board = engine_board(1, 0);
    board.decoder(0).attach(0x50, std::make_shared<orvsim::RegisterChip>());
    ASSERT_TRUE(i2csw_Start(0, 0x50, 0, false));
    std::uint64_t accesses = board.port_access_count();
    std::uint64_t reads = board.tsc_reads();
    orvsim::Nanos began = board.now();
    ASSERT_TRUE(i2csw_Write(0, 0x00));
    // 27 steps of 4 accesses and the acknowledge sample; 18 waits.
    EXPECT_EQ(board.port_access_count() - accesses, 27u * 4 + 1);
    EXPECT_EQ(board.tsc_reads() - reads, 18u * 2);
    EXPECT_EQ(board.now() - began,
              (27 * 4 + 1) * board.costs.port_access + 18 * 2 * board.costs.tsc_read);
}

}  // namespace engine_test
}  // namespace
