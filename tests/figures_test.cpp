// SPDX-License-Identifier: MIT
// What one sensor read costs on the board: the console's transaction (counted
// start, counted repeated start, one counted write, one counted read) in
// software mode 32 with the 100 us step. Every bus step is a pin change of two
// read-modify-writes and every bit cell two waits, so the transaction has a
// floor of 467 port accesses and 82 waits; the engine must not add to it.
#include <gtest/gtest.h>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include <string>

#include "devices.hpp"
#include "sim_board.hpp"

namespace {
namespace figures_test {

struct Figures {
    std::uint64_t port_accesses;
    std::uint64_t waits;
    orvsim::Nanos bus_time;  // first to last line change
    unsigned byte;
};

Figures console_read(orvsim::Board& board) {
    std::uint64_t accesses = board.port_access_count();
    std::uint64_t waits = board.tsc_read_runs();
    std::size_t changes = board.bus(0).history().size();
    unsigned byte = 0xFFFF;
    if (i2cmaster_StartN(0, 1, 0, 1) && i2cmaster_SetRestartN(0, 1, 1) && i2cmaster_WriteN(0, 0x42))
        byte = i2cmaster_ReadN(0);
    const auto& history = board.bus(0).history();
    orvsim::Nanos span = history.back().time - history[changes].time;
    return {board.port_access_count() - accesses, board.tsc_read_runs() - waits, span, byte};
}

// The figures hold whatever a port access costs; the counter read is set too,
// since the default costs follow the processor.
class ConsoleTransaction : public testing::TestWithParam<orvsim::Nanos> {};

TEST_P(ConsoleTransaction, StaysOnTheFloorOfPortAccessesAndWaits) {
    orvsim::Board& board = orvtest::install_board();
    const orvsim::Nanos port = GetParam();
    const orvsim::Nanos tsc = 65;
    board.costs.port_access = port;
    board.costs.tsc_read = tsc;
    board.decoder(0).attach(
        1, std::make_shared<orvsim::UltrasonicSensor>(std::vector<orvsim::Reading>{42}));
    ASSERT_TRUE(i2c_InitSW(I2CSW_STOP_RESTART, 100));

    Figures f = console_read(board);

    EXPECT_EQ(f.byte, 42u) << orvkit_GetErrMsg();
    EXPECT_EQ(f.port_accesses, 467u);
    EXPECT_EQ(f.waits, 82u);
    // The first wait comes before the first line change, so 81 whole waits
    // lie between the first and the last change; the 82 waits, the accesses
    // and at most two counter reads per wait bound the span from above.
    const orvsim::Nanos wait = 100 * orvsim::kMicro;
    EXPECT_GE(f.bus_time, 81 * wait);
    EXPECT_LE(f.bus_time, 82 * (wait + 2 * tsc) + 467 * port);
    std::printf("console read: %llu port accesses, %llu waits, bus time %.1f us\n",
                (unsigned long long)f.port_accesses, (unsigned long long)f.waits,
                double(f.bus_time) / 1000.0);
}

INSTANTIATE_TEST_SUITE_P(PortCosts, ConsoleTransaction,
                         testing::Values(0, orvsim::kMicro, 5 * orvsim::kMicro),
                         [](const testing::TestParamInfo<orvsim::Nanos>& info) {
                             return std::to_string(info.param) + "ns";
                         });

}  // namespace figures_test
}  // namespace
