// SPDX-License-Identifier: MIT
// The virtual board at three edges: the line history switched off and on
// again, the ultrasonic sensor's checks of the clock's low and high phases
// (each on its own, from the latest start, one loss counted per transfer),
// and the order of events that fall due at the same time (the order they
// were scheduled in, also for one scheduled while they run).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "board.hpp"
#include "devices.hpp"
#include "i2c_bus.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {

using orvsim::kMicro;
using orvsim::Line;
using orvsim::Nanos;

TEST(LineHistoryOffAndOn, RecordsAgainButStaysIncomplete) {
    orvsim::Board& board = orvtest::install_board();
    orvsim::I2cBus& bus = board.bus(0);
    auto id = bus.add_driver("test");
    bus.pull(id, Line::sda, true);
    board.keep_line_history(false);
    bus.pull(id, Line::sda, false);
    EXPECT_TRUE(bus.history().empty());
    board.keep_line_history(true);
    board.advance(5);
    bus.pull(id, Line::scl, true);
    ASSERT_EQ(bus.history().size(), 1u);
    EXPECT_EQ(bus.history()[0].line, Line::scl);
    EXPECT_FALSE(bus.history()[0].level);
    EXPECT_EQ(bus.history()[0].time, board.now());
    // Changes went unrecorded while it was off: the history is not whole.
    EXPECT_FALSE(bus.history_complete());
    // Switched on while on: nothing is lost.
    board.keep_line_history(true);
    EXPECT_EQ(bus.history().size(), 1u);
    // Off and on with nothing in between still drops what was kept.
    board.keep_line_history(false);
    board.keep_line_history(true);
    EXPECT_TRUE(bus.history().empty());
    EXPECT_FALSE(bus.history_complete());
}

// What is dropped counts as much as what goes unrecorded: a history with
// changes in it switched off and on again is not whole, and neither is one
// switched off before its first change and then changed.
TEST(LineHistoryOffAndOn, DroppedChangesMakeItIncomplete) {
    orvsim::Board& board = orvtest::install_board();
    orvsim::I2cBus& bus = board.bus(0);
    auto id = bus.add_driver("test");
    bus.pull(id, Line::sda, true);
    ASSERT_TRUE(bus.history_complete());
    board.keep_line_history(false);
    board.keep_line_history(true);
    EXPECT_FALSE(bus.history_complete());
}

TEST(LineHistoryOffAndOn, ChangesWhileOffMakeItIncomplete) {
    orvsim::Board& board = orvtest::install_board();
    orvsim::I2cBus& bus = board.bus(0);
    auto id = bus.add_driver("test");
    board.keep_line_history(false);
    EXPECT_TRUE(bus.history_complete());  // nothing has changed yet
    bus.pull(id, Line::sda, true);
    board.keep_line_history(true);
    EXPECT_TRUE(bus.history().empty());
    EXPECT_FALSE(bus.history_complete());
}

TEST(LineHistoryOffAndOn, OnFromTheStartIsComplete) {
    orvsim::Board& board = orvtest::install_board();
    orvsim::I2cBus& bus = board.bus(0);
    auto id = bus.add_driver("test");
    board.keep_line_history(true);
    bus.pull(id, Line::sda, true);
    bus.pull(id, Line::sda, false);
    EXPECT_EQ(bus.history().size(), 2u);
    EXPECT_TRUE(bus.history_complete());
}

// Drives the lines of module 0 as a master with low and high phases of the
// given lengths.
struct Master {
    orvsim::Board& board;
    orvsim::I2cBus& bus;
    orvsim::I2cBus::DriverId id;
    Nanos low, high;
    Master(orvsim::Board& b, Nanos lo, Nanos hi)
        : board(b), bus(b.bus(0)), id(bus.add_driver("master")), low(lo), high(hi) {}
    void scl(bool up) { bus.pull(id, Line::scl, !up); }
    void sda(bool up) { bus.pull(id, Line::sda, !up); }
    void start() {
        sda(true);
        scl(true);
        board.advance(100 * kMicro);
        sda(false);
        board.advance(100 * kMicro);
        scl(false);
    }
    bool clock(bool bit) {
        sda(bit);
        board.advance(low);
        scl(true);
        bool line = bus.level(Line::sda);
        board.advance(high);
        scl(false);
        return line;
    }
    bool byte(std::uint8_t v) {
        for (int b = 7; b >= 0; --b) clock((v >> b) & 1);
        return !clock(true);  // acknowledged: the device pulls SDA low
    }
    void stop() {
        sda(false);
        board.advance(100 * kMicro);
        scl(true);
        board.advance(100 * kMicro);
        sda(true);
        board.advance(100 * kMicro);
    }
};

struct PhaseCase {
    const char* name;
    Nanos low, high;
    bool acked;
};

ORVTEST_PRINT_BY_NAME(PhaseCase);

class SensorPhases : public testing::TestWithParam<PhaseCase> {};

TEST_P(SensorPhases, EachPhaseOnItsOwnAgainst30Microseconds) {
    const PhaseCase& c = GetParam();
    orvsim::Board& board = orvtest::install_board();
    auto sensor = std::make_shared<orvsim::UltrasonicSensor>();
    board.decoder(0).attach(orvsim::UltrasonicSensor::kAddress, sensor);
    Master m(board, c.low, c.high);
    m.start();
    EXPECT_EQ(m.byte(0x02), c.acked);
    EXPECT_EQ(m.byte(0x41), c.acked);  // the write goes on in the same transfer
    m.stop();
    // One transfer lost, however many of its bytes were refused.
    EXPECT_EQ(sensor->lost_transfers(), c.acked ? 0u : 1u);
}

const PhaseCase kPhases[] = {
    {"BothAt30", 30 * kMicro, 30 * kMicro, true},
    {"BothLong", 100 * kMicro, 100 * kMicro, true},
    {"LowShort", 30 * kMicro - 1, 100 * kMicro, false},
    {"HighShort", 100 * kMicro, 30 * kMicro - 1, false},
};

INSTANTIATE_TEST_SUITE_P(Clock, SensorPhases, testing::ValuesIn(kPhases),
                         [](const auto& info) { return std::string(info.param.name); });

// A transfer lost to a fast clock is lost until the next start: the next
// one, at a slow clock, is answered.
TEST(SensorPhases, ALossLastsUntilTheNextStart) {
    orvsim::Board& board = orvtest::install_board();
    auto sensor = std::make_shared<orvsim::UltrasonicSensor>();
    board.decoder(0).attach(orvsim::UltrasonicSensor::kAddress, sensor);
    Master fast(board, 5 * kMicro, 5 * kMicro);
    fast.start();
    EXPECT_FALSE(fast.byte(0x02));
    fast.stop();
    fast.low = fast.high = 100 * kMicro;
    fast.start();
    EXPECT_TRUE(fast.byte(0x02));
    fast.stop();
    EXPECT_EQ(sensor->lost_transfers(), 1u);
}

TEST(EventsAtTheSameTime, RunInTheOrderTheyWereScheduled) {
    orvsim::Board& board = orvtest::install_board();
    std::vector<int> ran;
    Nanos t = board.now() + 100;
    board.schedule_at(t, [&] {
        ran.push_back(1);
        // Due now too: after those already waiting for this instant.
        board.schedule_in(0, [&] { ran.push_back(5); });
    });
    board.schedule_at(t, [&] { ran.push_back(2); });
    board.schedule_at(t + 1, [&] { ran.push_back(6); });
    board.schedule_at(t, [&] { ran.push_back(3); });
    board.schedule_at(t, [&] { ran.push_back(4); });
    board.advance(200);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
