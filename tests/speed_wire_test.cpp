// SPDX-License-Identifier: MIT
// The bus speed as the wires carry it: a hardware-mode open followed by
// master transactions against a register chip, decoded by sigrok from the
// board's trace, and the clock the controller actually runs measured from the
// line history and held against what i2c_SetSpeed reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "bus_traffic.hpp"
#include "devices.hpp"
#include "i2c_decode.hpp"
#include "sim_board.hpp"
#include "vcd.hpp"
#include "scratch_dir.hpp"
#include "print_name.hpp"

namespace {
namespace speed_wire_test {

using orvsim::Board;
using orvsim::Line;
using orvsim::LineChange;
using orvsim::Nanos;
using orvsim::RegisterChip;
using Events = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kChip = 0x50;

std::shared_ptr<RegisterChip> attach_chip(Board& board) {
    auto chip = std::make_shared<RegisterChip>();
    board.decoder(0).attach(kChip, chip);
    return chip;
}

// ----------------------------------------------------------- decoded

struct DecodedCase {
    const char* name;
    std::uint32_t request;
    std::uint32_t achieved;
};
ORVTEST_PRINT_BY_NAME(DecodedCase);

class DecodedAtSpeed : public testing::TestWithParam<DecodedCase> {};

// A counted write of a register and two data bytes ended by a stop, then the
// register read back: its number written, a repeated start, two bytes read,
// the last one not acknowledged.
TEST_P(DecodedAtSpeed, CountedWriteThenReadBackThroughRepeatedStart) {
    ORVTEST_SKIP_WITHOUT_I2C_DECODE();
    const DecodedCase& k = GetParam();
    Board& board = orvtest::install_board();
    auto chip = attach_chip(board);
    std::string path = orvtest::temp_dir() + "/speed_wire_" + k.name + ".vcd";
    board.start_trace(path);

    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    ASSERT_EQ(i2c_SetSpeed(0, I2CMODE_AUTO, k.request), k.achieved);

    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 0, 3)) << orvkit_GetErrMsg();
    for (unsigned b : {0x20u, 0x5Au, 0xC3u})
        EXPECT_TRUE(i2cmaster_WriteN(0, b)) << orvkit_GetErrMsg();

    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 0, 1)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_SetRestartN(0, 1, 2)) << orvkit_GetErrMsg();
    EXPECT_TRUE(i2cmaster_WriteN(0, 0x20)) << orvkit_GetErrMsg();
    unsigned first = i2cmaster_ReadN(0);
    unsigned second = i2cmaster_ReadN(0);
    board.trace()->close();

    EXPECT_EQ(first, 0x5Au);
    EXPECT_EQ(second, 0xC3u);
    EXPECT_EQ(orvkit_GetErrCode(), 0) << orvkit_GetErrMsg();
    EXPECT_EQ(chip->received(), (Bytes{0x20, 0x5A, 0xC3, 0x20}));
    EXPECT_EQ(chip->reg(0x20), 0x5A);
    EXPECT_EQ(chip->reg(0x21), 0xC3);

    EXPECT_EQ(
        orvtest::i2c_decode(path, 0),
        (Events{"START",     "ADDR W 0x50", "ACK",       "DATA 0x20", "ACK",         "DATA 0x5a",
                "ACK",       "DATA 0xc3",   "ACK",       "STOP",      "START",       "ADDR W 0x50",
                "ACK",       "DATA 0x20",   "ACK",       "RESTART",   "ADDR R 0x50", "ACK",
                "DATA 0x5a", "ACK",         "DATA 0xc3", "NACK",      "STOP"}));
}

INSTANTIATE_TEST_SUITE_P(Wires, DecodedAtSpeed,
                         testing::Values(DecodedCase{"Standard100k", 100000, 100000},
                                         DecodedCase{"Fast400k", 400000, 397590}),
                         [](const testing::TestParamInfo<DecodedCase>& i) {
                             return std::string(i.param.name);
                         });

// ---------------------------------------------------------- measured

// What the line history shows of one stretch of traffic.
struct Wire {
    std::vector<Bytes> transfers;  // bytes after each start or repeated start
    std::vector<Nanos> periods;    // SCL rising edge to the next, inside each byte
};

// Reads the history from `from` on: SDA falling while SCL is high begins a
// transfer, SDA rising while SCL is high ends one, and each SCL rise clocks a
// bit (eight data bits, then the acknowledge bit, which is not kept). Only
// rise-to-rise intervals between the pulses of one byte count as periods: the
// gap between two bytes is stretched while the library attends to the
// controller.
Wire read_wire(const std::vector<LineChange>& history, std::size_t from) {
    using Kind = orvtest::BusEvent::Kind;
    Wire w;
    for (const orvtest::BusEvent& e : orvtest::bus_events(history, from)) {
        if (e.kind == Kind::start || e.kind == Kind::repeated_start) w.transfers.emplace_back();
        if (e.kind == Kind::byte) w.transfers.back().push_back(e.value);
        for (unsigned k = 1; k < e.rises; ++k) w.periods.push_back(e.rise_at[k] - e.rise_at[k - 1]);
    }
    return w;
}

struct MeasuredCase {
    const char* name;
    std::uint32_t request;
    std::uint32_t achieved;
    bool master_code;  // above 400 kHz: high-speed mode
};
ORVTEST_PRINT_BY_NAME(MeasuredCase);

class MeasuredAtSpeed : public testing::TestWithParam<MeasuredCase> {};

// The clock on the wire is the one i2c_SetSpeed reports. In high-speed mode
// the high-speed master code 0x0E goes out first, unacknowledged, and the
// address follows it through a repeated start.
TEST_P(MeasuredAtSpeed, SclPeriodMatchesTheReportedFrequency) {
    const MeasuredCase& k = GetParam();
    Board& board = orvtest::install_board();
    auto chip = attach_chip(board);
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    ASSERT_EQ(i2c_SetSpeed(0, I2CMODE_AUTO, k.request), k.achieved);

    std::size_t from = board.bus(0).history().size();
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 0, 3)) << orvkit_GetErrMsg();
    for (unsigned b : {0x10u, 0x55u, 0xAAu})
        EXPECT_TRUE(i2cmaster_WriteN(0, b)) << orvkit_GetErrMsg();
    EXPECT_EQ(chip->received(), (Bytes{0x10, 0x55, 0xAA}));

    Wire w = read_wire(board.bus(0).history(), from);
    std::vector<Bytes> want;
    if (k.master_code) want.push_back({0x0E});
    want.push_back({kChip << 1, 0x10, 0x55, 0xAA});
    EXPECT_EQ(w.transfers, want);

    // Eight periods per byte on the wire.
    ASSERT_EQ(w.periods.size(), 8 * (want.size() == 2 ? 5u : 4u));
    double sum = 0;
    for (Nanos p : w.periods) sum += double(p);
    double hz = 1e9 / (sum / double(w.periods.size()));
    auto [lo, hi] = std::minmax_element(w.periods.begin(), w.periods.end());
    std::printf("requested %u Hz: reported %u Hz, measured %.1f Hz (periods %llu..%llu ns)\n",
                k.request, k.achieved, hz, (unsigned long long)*lo, (unsigned long long)*hi);
    EXPECT_NEAR(hz, double(k.achieved), double(k.achieved) * 0.001);
    // No single period strays from the average by more than a nanosecond's rounding.
    EXPECT_LE(double(*hi - *lo), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Wires, MeasuredAtSpeed,
                         testing::Values(MeasuredCase{"Standard100k", 100000, 100000, false},
                                         MeasuredCase{"Fast400k", 400000, 397590, false},
                                         MeasuredCase{"High1M", 1000000, 1000000, true},
                                         MeasuredCase{"High2M", 2000000, 1941176, true},
                                         MeasuredCase{"Fastest3M3", 3300000, 3300000, true},
                                         MeasuredCase{"Slowest1013", 1013, 1015, false}),
                         [](const testing::TestParamInfo<MeasuredCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace speed_wire_test
}  // namespace
