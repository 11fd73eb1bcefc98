// SPDX-License-Identifier: MIT
// GPIO pins are push-pull: an output drives its data bit, 1 as well as 0, and
// only an input lets the line go. A pin pushing a line high while another
// driver pulls it low is a contention, which the board records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/io.h>

#include "bus.hpp"
#include "devices.hpp"
#include "i2c_slave.hpp"
#include "sensor.h"
#include "sim_board.hpp"
#include "syntax.hpp"
#include "print_name.hpp"

namespace {
namespace contention_test {

using orvsim::Board;
using orvsim::I2cBus;
using orvsim::Line;

constexpr std::uint16_t kData3 = 0x7B, kDir3 = 0x9B;

Board& board_with_fixed_costs() {
    Board& board = orvtest::install_board();
    board.costs = orvtest::fixed_costs();
    return board;
}

// Gives module 0's pins to GPIO, as the software-mode open does.
void pins_to_gpio(Board& board) {
    board.chipset().write(
        orvsim::pci::kSouthBridge, orvsim::pci::kPinFunction,
        board.chipset().sb(orvsim::pci::kPinFunction) & ~orvsim::pci::pin_function_bit(0));
}

TEST(PushPull, AnOutputDrivesItsDataBitHighAndOnlyAnInputReleases) {
    Board& board = board_with_fixed_costs();
    pins_to_gpio(board);
    I2cBus& bus = board.bus(0);
    I2cBus::DriverId other = bus.add_driver("other");
    bus.pull(other, Line::sda, true);

    // Output with data 1: the pin pushes SDA high against the other driver.
    board.port_out(kData3, 1, 0x20);
    board.port_out(kDir3, 1, 0x20);
    orvsim::Nanos began = board.now();
    ASSERT_EQ(bus.contentions().size(), 1u);
    const orvsim::Contention& c = bus.contentions()[0];
    EXPECT_EQ(c.start, began);
    EXPECT_EQ(c.line, Line::sda);
    EXPECT_EQ(c.high, std::vector<std::string>{"i2c0-gpio"});
    EXPECT_EQ(c.low, std::vector<std::string>{"other"});
    EXPECT_FALSE(c.end.has_value());
    EXPECT_FALSE(bus.level(Line::sda));

    // The other driver lets go: the pin alone drives the line high.
    board.advance(5000);
    bus.pull(other, Line::sda, false);
    EXPECT_EQ(bus.contentions()[0].end, std::optional<orvsim::Nanos>(began + 5000));
    EXPECT_TRUE(bus.level(Line::sda));
    // Still an output driving 1: a new pull low is a new contention.
    bus.pull(other, Line::sda, true);
    EXPECT_EQ(bus.contentions().size(), 2u);
    // As an input the pin drives nothing, whatever its data bit.
    board.port_out(kDir3, 1, 0x00);
    EXPECT_TRUE(bus.contentions()[1].end.has_value());
    bus.pull(other, Line::sda, false);
    bus.pull(other, Line::sda, true);
    EXPECT_EQ(bus.contentions().size(), 2u);
    // An output driving 0 pulls along with the other driver: no contention.
    board.port_out(kData3, 1, 0x00);
    board.port_out(kDir3, 1, 0x20);
    EXPECT_EQ(bus.contentions().size(), 2u);
    EXPECT_EQ(bus.contentions()[0].line, Line::sda);
}

TEST(PushPull, AnOutputHighAloneIsNoContentionAndPinsOnTheControllerDriveNothing) {
    Board& board = board_with_fixed_costs();
    I2cBus& bus = board.bus(0);
    I2cBus::DriverId other = bus.add_driver("other");
    // Pins still with the controller: the GPIO output does not reach the line.
    board.port_out(kData3, 1, 0x30);
    board.port_out(kDir3, 1, 0x30);
    bus.pull(other, Line::scl, true);
    EXPECT_TRUE(bus.contentions().empty());
    bus.pull(other, Line::scl, false);
    pins_to_gpio(board);
    EXPECT_TRUE(bus.level(Line::scl));
    EXPECT_TRUE(bus.contentions().empty());
    bus.pull(other, Line::scl, true);
    ASSERT_EQ(bus.contentions().size(), 1u);
    EXPECT_EQ(bus.contentions()[0].line, Line::scl);
}

// What the engine's own order (direction first, then data) makes of the
// console's read and the bus tool's commands, on the board's devices. These
// are facts about the engine on push-pull pins, kept here so that a change
// shows.
std::size_t contentions(Board& board) {
    return board.bus(0).contentions().size() + board.bus(1).contentions().size();
}

TEST(EngineContentions, ConsoleSensorRead) {
    Board& board = board_with_fixed_costs();
    auto sensor = std::make_shared<orvsim::UltrasonicSensor>();
    board.decoder(0).attach(orvsim::UltrasonicSensor::kAddress, sensor);
    ASSERT_TRUE(i2c_InitSW(I2CSW_STOP_RESTART, 100)) << orvkit_GetErrMsg();
    unsigned char value = 0;
    ASSERT_TRUE(i2c_SensorRead(1, 0x42, &value, 1)) << orvkit_GetErrMsg();
    i2c_CloseSW();
    EXPECT_EQ(contentions(board), 0u);
}

// The order does make one where a line that is released is taken low while
// someone else holds it low: between the direction write and the data write
// the pin drives its old data bit, 1.
TEST(EngineContentions, TakingAHeldLineLowPushesItHighForOneReadModifyWrite) {
    Board& board = board_with_fixed_costs();
    ASSERT_TRUE(i2c_InitSW(I2CSW_STOP_RESTART, 100)) << orvkit_GetErrMsg();
    orvsim::LineFault stuck(board.bus(0), Line::sda);
    // The engine samples SDA only at the acknowledge, which the stuck line
    // makes look given.
    EXPECT_TRUE(i2cmaster_Start(0, 0x50, 0));
    const auto& all = board.bus(0).contentions();
    ASSERT_FALSE(all.empty());
    const orvsim::Contention& c = all.front();
    EXPECT_EQ(c.line, Line::sda);
    EXPECT_EQ(c.high, std::vector<std::string>{"i2c0-gpio"});
    EXPECT_EQ(c.low, std::vector<std::string>{"sda-fault"});
    ASSERT_TRUE(c.end.has_value());
    // The data port's read and write follow the direction write.
    EXPECT_EQ(*c.end - c.start, 2 * board.costs.port_access);
    // The address byte 0xA0 takes SDA from released to low twice more (after
    // each of its two 1 bits).
    EXPECT_EQ(all.size(), 3u);
}

struct ToolCase {
    const char* name;
    std::vector<std::string> words;  // a transfer's messages; empty: detect 0x08-0x77
};
ORVTEST_PRINT_BY_NAME(ToolCase);

class EngineContentionsTool : public testing::TestWithParam<ToolCase> {};

TEST_P(EngineContentionsTool, BusToolCommand) {
    Board& board = board_with_fixed_costs();
    auto chip = std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{1, 2, 3, 4});
    board.decoder(0).attach(0x50, chip);
    board.decoder(0).attach(orvsim::UltrasonicSensor::kAddress,
                            std::make_shared<orvsim::UltrasonicSensor>());
    orvkit_i2c::BusOptions options;
    ASSERT_TRUE(orvkit_i2c::open_bus(options)) << orvkit_GetErrMsg();
    const ToolCase& c = GetParam();
    if (c.words.empty()) {
        for (unsigned a = 0x08; a <= 0x77; ++a) orvkit_i2c::probe(std::uint8_t(a));
    } else {
        std::string error, where;
        auto msgs = orvkit_i2c::parse_messages(c.words, error);
        ASSERT_TRUE(msgs) << error;
        EXPECT_TRUE(orvkit_i2c::run_transfer(*msgs, where)) << where << orvkit_GetErrMsg();
    }
    orvkit_i2c::close_bus();
    EXPECT_EQ(contentions(board), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EngineContentionsTool,
    testing::Values(ToolCase{"detect", {}}, ToolCase{"get", {"w1@0x50", "0x00", "r1"}},
                    ToolCase{"get_word", {"w1@0x50", "0x00", "r2"}},
                    ToolCase{"set", {"w3@0x50", "0x02", "0xAA", "0xBB"}},
                    ToolCase{"dump", {"w1@0x50", "0x00", "r256"}},
                    ToolCase{"transfer", {"w1@0x50", "0x01", "r2", "w2", "0x05", "0x06"}}),
    [](const testing::TestParamInfo<ToolCase>& i) { return std::string(i.param.name); });

}  // namespace contention_test
}  // namespace
