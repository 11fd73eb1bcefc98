// SPDX-License-Identifier: MIT
// The bus side of the virtual board, driven from the GPIO pins by a small
// bit-bang master of the tests' own: the slave decoder, the devices, the
// faults and the VCD trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "devices.hpp"
#include "i2c_decode.hpp"
#include "i2c_slave.hpp"
#include "sim_board.hpp"
#include "vcd.hpp"
#include "scratch_dir.hpp"

namespace {

using orvsim::Ack;
using orvsim::Board;
using orvsim::kMicro;
using orvsim::Line;
using orvsim::Nanos;

// Gives module m's two pins to GPIO port 3 (its bit in south-bridge 0xCC clear).
void give_pins_to_gpio(Board& board, int m) {
    std::uint32_t cc = board.chipset().sb(orvsim::pci::kPinFunction);
    board.chipset().write(orvsim::pci::kSouthBridge, orvsim::pci::kPinFunction,
                          cc & ~orvsim::pci::pin_function_bit(m));
}

// A master on GPIO port 3 that moves the pins the way the library's software
// engine does: direction port first, data port second, a wait per half bit.
class BitBang {
  public:
    BitBang(Board& board, int module, Nanos half) : board_(board), m_(module), half_(half) {}

    // Wait for SCL to come up after releasing it (for clock-stretching devices).
    bool follow_clock = false;

    void set(bool scl, bool sda) {
        int shift = 4 + 2 * m_;
        std::uint32_t mask = 3u << shift;
        std::uint32_t dir = ((scl ? 0u : 1u) | (sda ? 0u : 2u)) << shift;
        std::uint32_t d = board_.port_in(0x9B, 1);
        board_.port_out(0x9B, 1, (d & ~mask) | dir);
        std::uint32_t v = board_.port_in(0x7B, 1);
        board_.port_out(0x7B, 1, (v & ~mask) | ((sda ? 2u : 0u) | (scl ? 1u : 0u)) << shift);
        if (scl && follow_clock)
            for (int i = 0; i < 100000 && !(board_.port_in(0x7B, 1) >> (4 + 2 * m_) & 1); ++i) {
            }
    }
    bool sda() { return board_.port_in(0x7B, 1) >> (5 + 2 * m_) & 1; }
    void wait() { board_.advance(half_); }

    void start() {
        set(1, 1), wait();
        set(1, 0), wait();
        set(0, 0);
    }
    // A repeated start with no stop before it.
    void restart() {
        set(0, 0), wait();
        set(0, 1), wait();
        set(1, 1), wait();
        set(1, 0), wait();
        set(0, 0);
    }
    // Stop, one clock pulse on the free bus, start: what the sensor needs.
    void stop_clock_start() {
        set(0, 0), wait();
        set(1, 0), wait();
        set(1, 1), wait();
        set(0, 1), wait();
        set(1, 1), wait();
        set(1, 0), wait();
        set(0, 0);
    }
    // Stop and start without the pulse between.
    void stop_start() {
        set(0, 0), wait();
        set(1, 0), wait();
        set(1, 1), wait();
        set(1, 0), wait();
        set(0, 0);
    }
    void stop() {
        set(0, 0), wait();
        set(1, 0), wait();
        set(1, 1);
    }
    // Returns the acknowledge; after a NACK both lines stay released.
    bool write(std::uint8_t b) {
        for (int i = 7; i >= 0; --i) {
            bool v = b >> i & 1;
            set(0, v), wait();
            set(1, v), wait();
            set(0, v);
        }
        set(0, 1), wait();
        set(1, 1), wait();
        if (sda()) return false;
        set(0, 1);
        return true;
    }
    bool address(std::uint8_t a, bool read) { return write(std::uint8_t(a << 1 | (read ? 1 : 0))); }
    std::uint8_t read(bool last) {
        std::uint8_t r = 0;
        for (int i = 0; i < 8; ++i) {
            set(0, 1), wait();
            set(1, 1), wait();
            r = std::uint8_t(r << 1 | (sda() ? 1 : 0));
        }
        set(0, 1);
        set(0, last), wait();
        set(1, last), wait();
        set(0, last);
        return r;
    }

  private:
    Board& board_;
    int m_;
    Nanos half_;
};

Board& board_with_pins(int module = 0) {
    Board& board = orvtest::install_board();
    give_pins_to_gpio(board, module);
    return board;
}

// ------------------------------------------------------------ register chip

TEST(BusModel, RegisterChipWriteThenReadThroughPlainRepeatedStart) {
    for (int m : {0, 1}) {
        SCOPED_TRACE(m);
        Board& board = board_with_pins(m);
        auto chip =
            std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{0x5A, 0x6B}, 0x12);
        board.decoder(m).attach(0x50, chip);
        BitBang bb(board, m, 5 * kMicro);  // a register chip follows a fast clock too

        bb.start();
        EXPECT_TRUE(bb.address(0x50, false));
        EXPECT_TRUE(bb.write(0x10));
        EXPECT_TRUE(bb.write(0xA1));
        EXPECT_TRUE(bb.write(0xB2));
        bb.restart();
        EXPECT_TRUE(bb.address(0x50, true));
        std::uint8_t first = bb.read(false);
        std::uint8_t second = bb.read(true);
        bb.stop();

        EXPECT_EQ(chip->received(), (std::vector<std::uint8_t>{0x10, 0xA1, 0xB2}));
        EXPECT_EQ(chip->reg(0x10), 0xA1);
        EXPECT_EQ(chip->reg(0x11), 0xB2);
        // The read goes on from where the write left the pointer.
        EXPECT_EQ(first, 0x5A);
        EXPECT_EQ(second, 0x6B);
        EXPECT_EQ(chip->pointer(), 0x14);
        EXPECT_EQ(board.decoder(m).state(), orvsim::SlaveDecoder::State::idle);
        EXPECT_TRUE(board.bus(m).level(Line::scl));
        EXPECT_TRUE(board.bus(m).level(Line::sda));
    }
}

// A device detached after the bus has seen a start and a stop is let go: the
// decoder keeps no reference to it (its copy of the device list included).
TEST(BusModel, DetachedDeviceIsNotKeptAfterAStartAndAStop) {
    Board& board = board_with_pins();
    auto chip = std::make_shared<orvsim::RegisterChip>();
    std::weak_ptr<orvsim::RegisterChip> kept = chip;
    board.decoder(0).attach(0x50, chip);
    chip.reset();
    BitBang bus(board, 0, 5 * kMicro);
    bus.start();
    EXPECT_TRUE(bus.address(0x50, false));
    EXPECT_TRUE(bus.write(0x10));
    bus.stop();
    ASSERT_FALSE(kept.expired());
    board.decoder(0).detach(0x50);
    EXPECT_TRUE(kept.expired());
}

// ------------------------------------------------------------------ sensor

enum class Join { stop_clock_start, repeated, stop_start };

// One sensor read of register `reg` as the console does it. Gives the byte,
// or nothing when an address was not acknowledged (the transfer is then
// abandoned with both lines released, as the library does).
std::optional<std::uint8_t> sensor_read(BitBang& bb, Join join = Join::stop_clock_start,
                                        std::uint8_t reg = 0x42, bool* write_acked = nullptr) {
    bb.start();
    bool w = bb.address(0x01, false) && bb.write(reg);
    if (write_acked) *write_acked = w;
    if (!w) return std::nullopt;
    switch (join) {
        case Join::stop_clock_start:
            bb.stop_clock_start();
            break;
        case Join::repeated:
            bb.restart();
            break;
        case Join::stop_start:
            bb.stop_start();
            break;
    }
    if (!bb.address(0x01, true)) return std::nullopt;
    std::uint8_t b = bb.read(true);
    bb.stop();
    return b;
}

TEST(BusModel, SensorReadNeedsStopClockStartAndASlowClock) {
    enum Outcome { distance, read_refused, write_refused };
    struct Case {
        const char* name;
        Nanos half;
        Nanos port_cost;  // 0: phases are exactly `half` long
        Join join;
        Outcome outcome;
    };
    const Case cases[] = {
        {"console: 100 us per half bit", 100 * kMicro, 1000, Join::stop_clock_start, distance},
        {"about 9.6 kHz", 52 * kMicro, 0, Join::stop_clock_start, distance},
        {"phases of exactly 30 us", 30 * kMicro, 0, Join::stop_clock_start, distance},
        {"phases 1 ns under 30 us", 30 * kMicro - 1, 0, Join::stop_clock_start, write_refused},
        {"100 kHz", 5 * kMicro, 0, Join::stop_clock_start, write_refused},
        {"plain repeated start", 100 * kMicro, 1000, Join::repeated, read_refused},
        {"stop and start without the pulse", 100 * kMicro, 1000, Join::stop_start, read_refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board& board = board_with_pins();
        board.costs.port_access = c.port_cost;
        auto sensor = std::make_shared<orvsim::UltrasonicSensor>(std::vector<orvsim::Reading>{42});
        board.decoder(0).attach(orvsim::UltrasonicSensor::kAddress, sensor);
        BitBang bb(board, 0, c.half);

        bool write_acked = false;
        std::optional<std::uint8_t> got = sensor_read(bb, c.join, 0x42, &write_acked);
        switch (c.outcome) {
            case distance:
                EXPECT_EQ(got, std::optional<std::uint8_t>(42));
                EXPECT_EQ(sensor->measurements(), 1u);
                break;
            case read_refused:
                EXPECT_TRUE(write_acked);
                EXPECT_EQ(got, std::nullopt);
                // The sensor never saw a measurement read.
                EXPECT_EQ(sensor->measurements(), 0u);
                break;
            case write_refused:
                EXPECT_FALSE(write_acked);
                EXPECT_EQ(sensor->lost_transfers(), 1u);
                break;
        }
        EXPECT_EQ(sensor->lost_transfers() > 0, c.outcome == write_refused);
    }
}

TEST(BusModel, SensorDistanceListOnePerReadLastRepeats) {
    Board& board = board_with_pins();
    auto sensor = std::make_shared<orvsim::UltrasonicSensor>(
        std::vector<orvsim::Reading>{10, std::nullopt, 200, 255});
    board.decoder(0).attach(1, sensor);
    BitBang bb(board, 0, 100 * kMicro);

    std::vector<std::optional<std::uint8_t>> got;
    for (int i = 0; i < 5; ++i) got.push_back(sensor_read(bb));
    EXPECT_EQ(got, (std::vector<std::optional<std::uint8_t>>{10, std::nullopt, 200, 255, 255}));
    EXPECT_EQ(sensor->measurements(), 5u);
}

TEST(BusModel, SensorDefaultObjectDriftsSlowly) {
    Board& board = board_with_pins();
    board.decoder(0).attach(1, std::make_shared<orvsim::UltrasonicSensor>());
    BitBang bb(board, 0, 100 * kMicro);
    std::vector<std::optional<std::uint8_t>> got;
    for (int i = 0; i < 3; ++i) got.push_back(sensor_read(bb));
    EXPECT_EQ(got, (std::vector<std::optional<std::uint8_t>>{37, 38, 39}));
}

TEST(BusModel, SensorTextRegistersAutoIncrementAndTakeNoMeasurement) {
    Board& board = board_with_pins();
    auto sensor = std::make_shared<orvsim::UltrasonicSensor>();
    board.decoder(0).attach(1, sensor);
    BitBang bb(board, 0, 100 * kMicro);

    bb.start();
    ASSERT_TRUE(bb.address(1, false));
    ASSERT_TRUE(bb.write(0x08));
    bb.stop_clock_start();
    ASSERT_TRUE(bb.address(1, true));
    std::string text;
    for (int i = 0; i < 8; ++i) text += char(bb.read(i == 7));
    bb.stop();
    EXPECT_EQ(text, "SIMSONAR");
    EXPECT_EQ(sensor->measurements(), 0u);
    EXPECT_EQ(sensor->reg(orvsim::UltrasonicSensor::kCommand), 0x02);  // continuous
}

// ------------------------------------------------------------------ faults

TEST(BusModel, FaultsShowOnTheAcknowledges) {
    struct Case {
        const char* name;
        std::function<void(Board&, std::shared_ptr<orvsim::RegisterChip>)> setup;
        std::vector<bool> acks;  // address, then each byte until the first NACK
        std::vector<std::uint8_t> received;
    };
    using Chip = std::shared_ptr<orvsim::RegisterChip>;
    std::vector<std::unique_ptr<orvsim::LineFault>> faults;
    const Case cases[] = {
        {"no device at the address", [](Board&, Chip) {}, {false}, {}},
        {"NACK at the address byte",
         [](Board& b, Chip chip) {
             b.decoder(0).attach(0x50, std::make_shared<orvsim::NackAtByte>(chip, 0));
         },
         {false},
         {}},
        {"NACK at the second data byte",
         [](Board& b, Chip chip) {
             b.decoder(0).attach(0x50, std::make_shared<orvsim::NackAtByte>(chip, 2));
         },
         {true, true, false},
         {0x10}},
        // A stuck SDA reads as an acknowledge everywhere, but no device sees
        // a start.
        {"SDA held low",
         [&faults](Board& b, Chip chip) {
             b.decoder(0).attach(0x50, chip);
             faults.push_back(std::make_unique<orvsim::LineFault>(b.bus(0), Line::sda));
         },
         {true, true, true},
         {}},
        {"SCL held low",
         [&faults](Board& b, Chip chip) {
             b.decoder(0).attach(0x50, chip);
             faults.push_back(std::make_unique<orvsim::LineFault>(b.bus(0), Line::scl));
         },
         {false},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        faults.clear();
        Board& board = board_with_pins();
        auto chip = std::make_shared<orvsim::RegisterChip>();
        c.setup(board, chip);
        BitBang bb(board, 0, 10 * kMicro);

        std::vector<bool> acks;
        bb.start();
        acks.push_back(bb.address(0x50, false));
        for (std::uint8_t b : {0x10, 0x77})
            if (acks.back()) acks.push_back(bb.write(b));
        if (acks.back()) bb.stop();

        EXPECT_EQ(acks, c.acks);
        EXPECT_EQ(chip->received(), c.received);
    }
}

TEST(BusModel, PinsLeftOnTheControllerDoNotReachTheBus) {
    for (int m : {0, 1}) {
        SCOPED_TRACE(m);
        // Only the other module's pins go to GPIO.
        Board& board = board_with_pins(1 - m);
        auto chip = std::make_shared<orvsim::RegisterChip>();
        board.decoder(m).attach(0x50, chip);
        BitBang bb(board, m, 10 * kMicro);
        bb.start();
        EXPECT_FALSE(bb.address(0x50, false));
        EXPECT_TRUE(board.bus(m).history().empty());
        EXPECT_TRUE(chip->received().empty());
    }
}

// ------------------------------------------------------- clock stretching

// Takes its time over every written byte and every byte to send, holding
// SCL low meanwhile, as a controller in slave mode waits for its software.
class SlowDevice : public orvsim::I2cDevice {
  public:
    static constexpr Nanos kThink = 300 * kMicro;
    std::vector<std::uint8_t> got;
    Ack on_address(bool) override { return Ack::ack; }
    Ack on_write(std::uint8_t b) override {
        got.push_back(b);
        decoder()->board().schedule_in(kThink, [this] { decoder()->respond(true); });
        return Ack::hold;
    }
    std::optional<std::uint8_t> on_read() override {
        decoder()->board().schedule_in(kThink, [this] { decoder()->supply(0xC3); });
        return std::nullopt;
    }
};

Nanos longest_scl_low(const orvsim::I2cBus& bus) {
    Nanos longest = 0, fell = 0;
    for (const orvsim::LineChange& c : bus.history()) {
        if (c.line != Line::scl) continue;
        if (!c.level) fell = c.time;
        if (c.level) longest = std::max(longest, c.time - fell);
    }
    return longest;
}

TEST(BusModel, DeviceHoldsTheClockUntilItIsReady) {
    Board& board = board_with_pins();
    auto dev = std::make_shared<SlowDevice>();
    board.decoder(0).attach(0x20, dev);
    BitBang bb(board, 0, 10 * kMicro);
    bb.follow_clock = true;

    bb.start();
    ASSERT_TRUE(bb.address(0x20, false));
    EXPECT_TRUE(bb.write(0x99));
    bb.restart();
    ASSERT_TRUE(bb.address(0x20, true));
    EXPECT_EQ(bb.read(true), 0xC3);
    bb.stop();

    EXPECT_EQ(dev->got, std::vector<std::uint8_t>{0x99});
    EXPECT_GE(longest_scl_low(board.bus(0)), SlowDevice::kThink);
    EXPECT_FALSE(board.decoder(0).holding_clock());
}

// --------------------------------------------------------------- VCD trace

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Traffic on both modules: a register chip on I2C0 through a plain repeated
// start, the sensor on I2C1.
void traffic_on_both_modules(Board& board) {
    give_pins_to_gpio(board, 0);
    give_pins_to_gpio(board, 1);
    board.decoder(0).attach(
        0x50, std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{0x5A}, 0x11));
    board.decoder(1).attach(
        1, std::make_shared<orvsim::UltrasonicSensor>(std::vector<orvsim::Reading>{0x25}));
    BitBang bb0(board, 0, 20 * kMicro);
    bb0.start();
    bb0.address(0x50, false);
    bb0.write(0x10);
    bb0.write(0xAB);
    bb0.restart();
    bb0.address(0x50, true);
    bb0.read(true);
    bb0.stop();
    BitBang bb1(board, 1, 100 * kMicro);
    sensor_read(bb1);
}

TEST(BusModel, VcdTraceDecodesWithSigrok) {
    ORVTEST_SKIP_WITHOUT_I2C_DECODE();
    const std::vector<std::string> module0 = {
        "START",   "ADDR W 0x50", "ACK", "DATA 0x10", "ACK",  "DATA 0xab", "ACK",
        "RESTART", "ADDR R 0x50", "ACK", "DATA 0x5a", "NACK", "STOP"};
    const std::vector<std::string> module1 = {"START", "ADDR W 0x01", "ACK",   "DATA 0x42",
                                              "ACK",   "STOP",        "START", "ADDR R 0x01",
                                              "ACK",   "DATA 0x25",   "NACK",  "STOP"};
    // A trace begun after the traffic replays the lines' history.
    for (bool late : {false, true}) {
        SCOPED_TRACE(late ? "trace begun after the traffic" : "trace begun first");
        Board& board = orvtest::install_board();
        std::string path = orvtest::temp_dir() + "bus_model_" + (late ? "late" : "early") + ".vcd";
        if (!late) board.start_trace(path);
        traffic_on_both_modules(board);
        if (late) board.start_trace(path);
        board.advance(50 * kMicro);
        board.trace()->close();

        EXPECT_EQ(orvtest::i2c_decode(path, 0), module0);
        EXPECT_EQ(orvtest::i2c_decode(path, 1), module1);
    }
}

TEST(BusModel, VcdTraceFormat) {
    Board& board = orvtest::install_board();
    std::string path = orvtest::temp_dir() + "bus_model_format.vcd";
    board.start_trace(path);
    traffic_on_both_modules(board);
    Nanos end = board.now() + 50 * kMicro;
    board.advance(50 * kMicro);
    board.trace()->close();

    std::string vcd = file_text(path);
    EXPECT_NE(vcd.find("$timescale 1 ns $end"), std::string::npos);
    for (const char* var : {"$var wire 1 a i2c0_scl $end", "$var wire 1 b i2c0_sda $end",
                            "$var wire 1 c i2c1_scl $end", "$var wire 1 d i2c1_sda $end"})
        EXPECT_NE(vcd.find(var), std::string::npos) << var;
    std::string body = vcd.substr(vcd.find("$enddefinitions $end\n") + 21);
    EXPECT_EQ(body.substr(0, 15), "#0\n1a\n1b\n1c\n1d\n");
    // Timestamps only go forward, values are 0/1, and a closing timestamp
    // at the end of the trace follows the last change.
    std::istringstream lines(body);
    Nanos last = 0;
    std::string line, final_line;
    int changes = 0;
    while (std::getline(lines, line)) {
        if (line[0] == '#') {
            Nanos t = std::stoull(line.substr(1));
            EXPECT_GE(t, last);
            last = t;
        } else {
            ASSERT_EQ(line.size(), 2u) << line;
            EXPECT_TRUE(line[0] == '0' || line[0] == '1') << line;
            ++changes;
        }
        final_line = line;
    }
    EXPECT_EQ(final_line, "#" + std::to_string(end));
    EXPECT_EQ(changes, 4 + int(board.bus(0).history().size() + board.bus(1).history().size()));
}

}  // namespace
