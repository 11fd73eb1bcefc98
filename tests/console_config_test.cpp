// SPDX-License-Identifier: MIT
// The default board's configuration words (ORVKIT_SIM).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devices.hpp"
#include "i2c_slave.hpp"
#include "sim_config.hpp"

namespace {
namespace console_config_test {

using orvsim::ConfigError;
using orvsim::parse_sim_config;
using orvsim::SimConfig;
using Distances = std::vector<std::optional<std::uint8_t>>;
// Lets an expected list spell an unanswered entry as the configuration word does: Distances{0, x}
// is a zero followed by an empty optional, so 0 stays distinct from no value.
constexpr std::nullopt_t x = std::nullopt;

// Text of nothing but blanks, tabs and newlines holds no words, so parsing succeeds and every
// field checked here keeps its default.
TEST(SimConfig, NothingGivenIsThePlainBoard) {
    for (const char* text : {"", "   ", "\t \n"}) {
        SimConfig c = parse_sim_config(text);
        EXPECT_TRUE(c.distances.empty()) << text;
        EXPECT_TRUE(c.sensor);
        EXPECT_EQ(c.cpu, 21);
        EXPECT_EQ(c.trace, "");
        EXPECT_EQ(c.report, "");
    }
}

TEST(SimConfig, ReadsEveryKeyInAnyOrderAndSpacing) {
    // Leading and trailing blanks, a tab and a run of spaces all separate words. The list mixes
    // both ends of the byte range with x in either case.
    SimConfig c =
        parse_sim_config("  report=out/r.txt\tdistance=0,37,x,255,X   cpu=23 trace=bus.vcd ");
    EXPECT_EQ(c.distances, (Distances{0, 37, x, 255, x}));
    // No sensor word was given, so the default must survive the other keys being set.
    EXPECT_TRUE(c.sensor);
    EXPECT_EQ(c.cpu, 23);
    EXPECT_EQ(c.trace, "bus.vcd");
    EXPECT_EQ(c.report, "out/r.txt");

    EXPECT_FALSE(parse_sim_config("sensor=absent").sensor);
    EXPECT_TRUE(parse_sim_config("sensor=present distance=5").sensor);
}

// The same eight identities are listed in the message expected for cpu=25 below; a change to the
// set has to reach both places.
TEST(SimConfig, TakesEveryProcessorIdentityOfTheTable) {
    for (int cpu : {0, 10, 21, 22, 23, 24, 30, 33})
        EXPECT_EQ(parse_sim_config("cpu=" + std::to_string(cpu)).cpu, cpu);
}

TEST(SimConfig, PutsTheSensorAndEveryChipOnTheBus) {
    // The digits after the colon fill registers from 0 on, two per byte: "dead" gives 0xde in
    // register 0 and 0xad in register 1. The second chip has no contents and must still be
    // attached.
    auto board = orvsim::make_board(parse_sim_config("chip=0x50:dead chip=0x51 distance=9"));
    // The cast gives null both for an empty address and for a device of another type, so the
    // assertion after it covers the two cases and guards the later dereference.
    auto sensor = std::dynamic_pointer_cast<orvsim::UltrasonicSensor>(board->decoder(0).device(1));
    ASSERT_NE(sensor, nullptr);
    auto chip = std::dynamic_pointer_cast<orvsim::RegisterChip>(board->decoder(0).device(0x50));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->reg(0), 0xde);
    EXPECT_EQ(chip->reg(1), 0xad);
    EXPECT_NE(board->decoder(0).device(0x51), nullptr);

    EXPECT_EQ(orvsim::make_board(parse_sim_config("sensor=absent"))->decoder(0).device(1), nullptr);
    EXPECT_EQ(orvsim::make_board(parse_sim_config("cpu=30"))->profile().name, "family3");
}

// 0x50 and 80 are the same address in two notations, so the clash shows only once the numbers are
// compared. Parsing accepts both words and stands outside the try block: the refusal has to come
// from make_board.
TEST(SimConfig, RefusesTwoChipsAtOneAddress) {
    SimConfig c = parse_sim_config("chip=0x50 chip=80");
    try {
        orvsim::make_board(c);
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_STREQ(e.what(), "chip: address 0x50 is taken already");
    }
}

struct Bad {
    const char* text;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Bad.
// Without it a failing case would be printed as the raw bytes of two pointers.
void PrintTo(const Bad& b, std::ostream* os) {
    *os << b.text;
}

class SimConfigRefuses : public testing::TestWithParam<Bad> {};

// The message is compared whole, so rewording an error in the parser means changing the table
// below too.
TEST_P(SimConfigRefuses, WithAMessageNamingTheWord) {
    try {
        parse_sim_config(GetParam().text);
        FAIL() << "accepted: " << GetParam().text;
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

// Near misses of valid words: keys are case-sensitive though the entry x is not, distances are
// decimal only while chip addresses may be hexadecimal, and a trailing comma counts as one more,
// empty entry. Messages about a list entry name that entry first and then quote the whole value.
INSTANTIATE_TEST_SUITE_P(
    Words, SimConfigRefuses,
    testing::Values(
        Bad{"speed=fast",
            "unknown key 'speed' (keys: distance, sensor, cpu, trace, report, chip, costs, log)"},
        Bad{"Distance=5",
            "unknown key 'Distance' (keys: distance, sensor, cpu, trace, report, chip, costs, "
            "log)"},
        Bad{"distance",
            "'distance' is not key=value (keys: distance, sensor, cpu, trace, report, chip, costs, "
            "log)"},
        Bad{"=5",
            "'=5' is not key=value (keys: distance, sensor, cpu, trace, report, chip, costs, log)"},
        Bad{"distance=", "distance: empty entry is neither a byte 0-255 nor x (in '')"},
        Bad{"distance=1,,2", "distance: empty entry is neither a byte 0-255 nor x (in '1,,2')"},
        Bad{"distance=3,", "distance: empty entry is neither a byte 0-255 nor x (in '3,')"},
        Bad{"distance=256", "distance: '256' is neither a byte 0-255 nor x (in '256')"},
        Bad{"distance=-1", "distance: '-1' is neither a byte 0-255 nor x (in '-1')"},
        Bad{"distance=0x10", "distance: '0x10' is neither a byte 0-255 nor x (in '0x10')"},
        Bad{"distance=12cm", "distance: '12cm' is neither a byte 0-255 nor x (in '12cm')"},
        Bad{"distance=1 distance=2", "distance is given twice"},
        Bad{"sensor=absent distance=5",
            "distance: there is no sensor to measure it (sensor=absent)"},
        Bad{"sensor=off", "sensor: 'off' is neither present nor absent"},
        Bad{"cpu=25", "cpu: '25' is not a processor identity (0, 10, 21, 22, 23, 24, 30 or 33)"},
        Bad{"cpu=", "cpu: '' is not a processor identity (0, 10, 21, 22, 23, 24, 30 or 33)"},
        Bad{"chip=0x200", "chip: '0x200' is outside 0x03-0x77 (in '0x200')"},
        Bad{"trace=", "trace: needs a file name"}, Bad{"report=", "report: needs a file name"}));

}  // namespace console_config_test
}  // namespace
