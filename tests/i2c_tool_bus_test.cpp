// SPDX-License-Identifier: MIT
// orvkit-i2c's commands as they go out on the bus, run in-process on a board
// of the test's own: the traffic of each dump mode (b: register then byte,
// joined by a repeated start; c: the register once, then plain one-byte
// reads; w: register then two bytes; i: register then one read per row),
// and recover's exit status (0 only when the bus ends free).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "bus.hpp"
#include "bus_traffic.hpp"
#include "commands.hpp"
#include "devices.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {
namespace i2c_tool_bus_test {

using orvkit_i2c::BusOptions;
using orvkit_i2c::Command;

struct DumpCase {
    const char* name;
    const char* mode;
    const char* range;
    std::string traffic;
};

ORVTEST_PRINT_BY_NAME(DumpCase);

class DumpOnTheBus : public testing::TestWithParam<DumpCase> {};

TEST_P(DumpOnTheBus, EachModeItsOwnTransactions) {
    const DumpCase& c = GetParam();
    orvsim::Board& board = orvtest::install_board();
    board.decoder(0).attach(0x50, std::make_shared<orvsim::RegisterChip>(
                                      std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14}));
    BusOptions bus;
    bus.hw = true;
    ASSERT_TRUE(orvkit_i2c::open_bus(bus)) << orvkit_GetErrMsg();
    Command cmd;
    cmd.name = "dump";
    cmd.words = {"0x50", c.mode};
    cmd.dump_range = c.range;
    orvkit_i2c::check(cmd, bus);
    std::size_t from = board.bus(0).history().size();
    testing::internal::CaptureStdout();
    int status = orvkit_i2c::run(cmd, bus);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, orvkit_i2c::kExitOk);
    EXPECT_EQ(orvtest::bus_traffic(board.bus(0), from), c.traffic);
    orvkit_i2c::close_bus();
}

const DumpCase kDumps[] = {
    {"Byte", "b", "0x01-0x02", "S a0+ 01+ Sr a1+ 11- P S a0+ 02+ Sr a1+ 12- P"},
    {"Consecutive", "c", "0x01-0x02", "S a0+ 01+ P S a1+ 11- P S a1+ 12- P"},
    {"Word", "w", "0x01-0x02", "S a0+ 01+ Sr a1+ 11+ 12- P S a0+ 02+ Sr a1+ 12+ 13- P"},
    {"Block", "i", "0x01-0x03", "S a0+ 01+ Sr a1+ 11+ 12+ 13- P"},
    // A block read per row of sixteen registers.
    {"BlockRows", "i", "0x0f-0x10", "S a0+ 0f+ Sr a1+ 00- P S a0+ 10+ Sr a1+ 00- P"},
};

INSTANTIATE_TEST_SUITE_P(Modes, DumpOnTheBus, testing::ValuesIn(kDumps),
                         [](const auto& info) { return std::string(info.param.name); });

// A chip that takes its address and register number and then, asked for a
// byte, holds SCL low for good: the controller's read times out. That is a
// failure of the bus, not a register the chip left unanswered.
class StuckOnRead : public orvsim::I2cDevice {
  public:
    orvsim::Ack on_address(bool) override { return orvsim::Ack::ack; }
    orvsim::Ack on_write(std::uint8_t) override { return orvsim::Ack::ack; }
    std::optional<std::uint8_t> on_read() override { return std::nullopt; }
};

struct StuckDumpCase {
    const char* name;
    const char* mode;
    std::string header;
};

ORVTEST_PRINT_BY_NAME(StuckDumpCase);

class DumpBusFailure : public testing::TestWithParam<StuckDumpCase> {};

// The dump stops with status 1 and the library's reason; no XX is printed
// for it, no row after it.
TEST_P(DumpBusFailure, EndsTheDumpWithStatusOne) {
    orvsim::Board& board = orvtest::install_board();
    board.decoder(0).attach(0x50, std::make_shared<StuckOnRead>());
    BusOptions bus;
    bus.hw = true;
    ASSERT_TRUE(orvkit_i2c::open_bus(bus)) << orvkit_GetErrMsg();
    Command cmd;
    cmd.name = "dump";
    cmd.words = {"0x50", GetParam().mode};
    cmd.dump_range = "0x00-0x01";
    orvkit_i2c::check(cmd, bus);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = orvkit_i2c::run(cmd, bus);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, orvkit_i2c::kExitFailed);
    EXPECT_EQ(out, GetParam().header);
    EXPECT_EQ(err,
              "orvkit-i2c: dump failed at msg 1 (read from 0x50), byte 0: I2C0 module "
              "doesn't respond\n");
    orvkit_i2c::close_bus();
}

const StuckDumpCase kStuckDumps[] = {
    {"Byte", "b", "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"},
    {"Word", "w", "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n"},
};

INSTANTIATE_TEST_SUITE_P(Modes, DumpBusFailure, testing::ValuesIn(kStuckDumps),
                         [](const auto& info) { return std::string(info.param.name); });

struct RecoverCase {
    const char* name;
    bool hold_sda, hold_scl;
    int status;
};

ORVTEST_PRINT_BY_NAME(RecoverCase);

class RecoverStatus : public testing::TestWithParam<RecoverCase> {};

TEST_P(RecoverStatus, ZeroOnlyWhenTheBusEndsFree) {
    const RecoverCase& c = GetParam();
    orvsim::Board& board = orvtest::install_board();
    board.costs = orvsim::Costs{};
    BusOptions bus;
    bus.delay = 10;
    ASSERT_TRUE(orvkit_i2c::open_bus(bus)) << orvkit_GetErrMsg();
    orvsim::LineFault sda(board, 0, orvsim::Line::sda, c.hold_sda);
    orvsim::LineFault scl(board, 0, orvsim::Line::scl, c.hold_scl);
    Command cmd;
    cmd.name = "recover";
    orvkit_i2c::check(cmd, bus);
    testing::internal::CaptureStdout();
    int status = orvkit_i2c::run(cmd, bus);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status);
    orvkit_i2c::close_bus();
}

const RecoverCase kRecovers[] = {
    {"Free", false, false, orvkit_i2c::kExitOk},
    {"SdaHeldForGood", true, false, orvkit_i2c::kExitFailed},
    {"SclHeld", false, true, orvkit_i2c::kExitFailed},
};

INSTANTIATE_TEST_SUITE_P(Lines, RecoverStatus, testing::ValuesIn(kRecovers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace i2c_tool_bus_test
}  // namespace
