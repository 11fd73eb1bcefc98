// SPDX-License-Identifier: MIT
// Parts of the virtual board that go away or give up mid-transaction leave
// the board in a state the next user can work with.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "controller.hpp"
#include "devices.hpp"
#include "remote_master.hpp"
#include "sim_board.hpp"
#include "vcd.hpp"
#include "scratch_dir.hpp"

namespace {

using orvsim::Line;

TEST(SimLifetimes, ARemoteMasterGoneMidByteReleasesTheLines) {
    orvsim::Board& board = orvtest::install_board();
    board.decoder(0).attach(0x50, std::make_shared<orvsim::RegisterChip>());
    {
        orvsim::RemoteMaster master(board, 0, 100000);
        master.run({orvsim::RemoteMaster::write(0x50, {1, 2, 3})});
        board.advance(25 * orvsim::kMicro);  // inside the address byte
        // Run again while the first transaction is under way: the first is
        // abandoned rather than left running beside the second.
        master.run({orvsim::RemoteMaster::write(0x50, {4})});
        // Go away while it holds the clock low.
        for (int i = 0; i < 100 && board.bus(0).level(Line::scl); ++i)
            board.advance(orvsim::kMicro);
        ASSERT_FALSE(board.bus(0).level(Line::scl));
    }
    board.advance(10 * orvsim::kMilli);  // nothing of the master may run now
    EXPECT_TRUE(board.bus(0).level(Line::scl));
}

TEST(SimLifetimes, LostArbitrationDropsTheStopAskedFor) {
    orvsim::Board& board = orvtest::install_board();
    orvsim::Controller& c = board.controller(0);
    const std::uint16_t base = c.base_port();
    // The power-up clock (about 1 kHz) leaves time to ask for the stop
    // while the address byte is still going out.
    c.fault_lose_arbitration();
    board.port_out(base + 3, 1, 0xA0);                               // start + address
    board.port_out(base + 0, 1, board.port_in(base + 0, 1) | 0x02);  // and a stop
    board.advance(50 * orvsim::kMilli);
    EXPECT_TRUE(board.port_in(base + 1, 1) & 0x08);   // arbitration lost
    EXPECT_FALSE(board.port_in(base + 0, 1) & 0x02);  // no stop left pending
    EXPECT_FALSE(c.holding_bus());
}

TEST(SimLifetimes, ATraceGivesEveryWireAValueAtTimeZero) {
    orvsim::Board& board = orvtest::install_board();
    orvsim::LineFault held(board.bus(0), Line::sda);  // low from the start
    std::string path = orvtest::temp_dir() + "/initial-values.vcd";
    board.start_trace(path);
    board.advance(orvsim::kMicro);
    board.trace()->close();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string vcd = text.str();
    std::string at_zero = vcd.substr(vcd.find("#0\n"));
    at_zero = at_zero.substr(0, at_zero.find("\n#", 1));
    EXPECT_EQ(at_zero, "#0\n1a\n0b\n1c\n1d");
}

}  // namespace
