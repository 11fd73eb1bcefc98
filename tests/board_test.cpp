// SPDX-License-Identifier: MIT
// The virtual board's own machinery: which part answers a port as the port
// map changes, the event queue, and the line history a long run can do
// without.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim_board.hpp"
#include "vcd.hpp"
#include "scratch_dir.hpp"

namespace {

using orvsim::Line;
using orvsim::Nanos;

constexpr std::uint16_t kBlock = 0xFB00, kMoved = 0xFA00;

void config_write(orvsim::Board& board, std::uint8_t reg, std::uint32_t value) {
    board.port_out(orvsim::pci::kAddressPort, 4, orvsim::pci::kSouthBridge | reg);
    board.port_out(orvsim::pci::kDataPort, 4, value);
}

// The controllers answer from wherever south-bridge register 0xD4 puts their
// block, also right after a port of the old block has been used.
TEST(PortMap, FollowsTheControllerBlockWhenItMoves) {
    auto& board = orvtest::install_board();
    std::uint32_t at_block = board.port_in(kBlock, 1);
    ASSERT_NE(at_block, 0xFFu);                  // the controller answers
    ASSERT_EQ(board.port_in(kMoved, 1), 0xFFu);  // nothing there yet

    config_write(board, 0xD4, 0x80000000u | kMoved);
    EXPECT_EQ(board.port_in(kBlock, 1), 0xFFu);
    EXPECT_EQ(board.port_in(kMoved, 1), at_block);

    // A direct write by another part of the board counts too.
    board.chipset().write(orvsim::pci::kSouthBridge, 0xD4, 0x80000000u | kBlock);
    EXPECT_EQ(board.port_in(kMoved, 1), 0xFFu);
    EXPECT_EQ(board.port_in(kBlock, 1), at_block);
}

// A part added first answers ports that another part answered before.
TEST(PortMap, FollowsPartsComingAndGoing) {
    struct Stand : orvsim::PortHandler {
        bool claims(std::uint16_t port) const override { return port == 0x7B; }
        std::uint32_t port_read(std::uint16_t, unsigned) override { return 0x5A; }
        void port_write(std::uint16_t, unsigned, std::uint32_t) override {}
    } stand;
    auto& board = orvtest::install_board();
    std::uint32_t gpio = board.port_in(0x7B, 1);
    ASSERT_NE(gpio, 0x5Au);
    board.add_port_handler(stand, true);
    EXPECT_EQ(board.port_in(0x7B, 1), 0x5Au);
    board.remove_port_handler(stand);
    EXPECT_EQ(board.port_in(0x7B, 1), gpio);
}

// Events run at their own time, in order, cancelled ones not at all, also
// when time moves on by many small steps (the busy-wait's way).
TEST(EventQueue, RunsDueEventsAtTheirTimeAndSkipsCancelledOnes) {
    auto& board = orvtest::install_board();
    std::vector<std::pair<int, Nanos>> ran;
    board.schedule_at(500, [&] { ran.emplace_back(1, board.now()); });
    auto gone = board.schedule_at(300, [&] { ran.emplace_back(2, board.now()); });
    board.schedule_at(300, [&] {
        ran.emplace_back(3, board.now());
        board.schedule_in(50, [&] { ran.emplace_back(4, board.now()); });
    });
    board.cancel(gone);
    while (board.now() < 1000) board.advance(7);
    std::vector<std::pair<int, Nanos>> want{{3, 300}, {4, 350}, {1, 500}};
    EXPECT_EQ(ran, want);
    // An event that has run cannot be cancelled any more; later ones still run.
    board.cancel(gone);
    Nanos due = board.now() + 10;
    board.schedule_in(10, [&] { ran.emplace_back(5, board.now()); });
    board.advance(10);
    EXPECT_EQ(ran.back(), (std::pair<int, Nanos>{5, due}));
}

TEST(LineHistory, SwitchedOffKeepsNothingAndATraceThenRefuses) {
    auto& board = orvtest::install_board();
    orvsim::I2cBus& bus = board.bus(0);
    auto id = bus.add_driver("test");
    bus.pull(id, Line::sda, true);
    ASSERT_EQ(bus.history().size(), 1u);
    ASSERT_TRUE(bus.history_complete());

    board.keep_line_history(false);
    bus.pull(id, Line::sda, false);
    bus.pull(id, Line::scl, true);
    EXPECT_TRUE(bus.history().empty());
    EXPECT_FALSE(bus.history_complete());
    EXPECT_THROW(board.start_trace(orvtest::temp_dir() + "late.vcd"), std::logic_error);
}

// The board a program gets (ORVKIT_SIM) runs as long as its user likes: it
// keeps neither line history nor access log.
TEST(LineHistory, AProgramsBoardKeepsNone) {
    setenv("ORVKIT_SIM", "", 1);
    orvsim::install(nullptr);
    auto& board = orvsim::current();
    auto id = board.bus(0).add_driver("test");
    board.bus(0).pull(id, Line::sda, true);
    board.port_in(0x7B, 1);
    EXPECT_TRUE(board.bus(0).history().empty());
    EXPECT_TRUE(board.access_log().empty());
    EXPECT_EQ(board.port_access_count(), 1u);
}

// A trace asked for before anything happened needs no history.
TEST(LineHistory, ATraceFromTheStartNeedsNone) {
    auto& board = orvtest::install_board();
    board.keep_line_history(false);
    std::string path = orvtest::temp_dir() + "early.vcd";
    EXPECT_TRUE(board.start_trace(path).is_open());
    auto id = board.bus(0).add_driver("test");
    board.advance(100);
    board.bus(0).pull(id, Line::sda, true);
    board.trace()->close();
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("#100\n0b\n"), std::string::npos) << text;
}

}  // namespace
