// SPDX-License-Identifier: MIT
// Unmatched io_EnableIRQ calls count nothing: after any number of them the
// nesting works as from a counter at 0, so the next disable turns interrupts
// off, a configuration access inside keeps them off, and only the outermost
// enable of a nested pair turns them on again.
#include <gtest/gtest.h>

#include <orvkit/io.h>

#include "chipset.hpp"
#include "sim_board.hpp"

namespace {

class UnmatchedEnables : public testing::TestWithParam<int> {};

TEST_P(UnmatchedEnables, LeaveTheCounterAtZero) {
    orvsim::Board& board = orvtest::install_board();
    for (int i = 0; i < GetParam(); ++i) {
        io_EnableIRQ();
        EXPECT_TRUE(board.interrupts_enabled());
    }
    io_DisableIRQ();
    EXPECT_FALSE(board.interrupts_enabled());
    io_DisableIRQ();
    (void)io_inpcidw(orvsim::pci::kNorthBridge + 0x90);
    EXPECT_FALSE(board.interrupts_enabled());
    io_EnableIRQ();
    EXPECT_FALSE(board.interrupts_enabled());
    io_EnableIRQ();
    EXPECT_TRUE(board.interrupts_enabled());
    // One more unmatched, then a single pair.
    io_EnableIRQ();
    io_DisableIRQ();
    EXPECT_FALSE(board.interrupts_enabled());
    io_EnableIRQ();
    EXPECT_TRUE(board.interrupts_enabled());
}

INSTANTIATE_TEST_SUITE_P(Counts, UnmatchedEnables, testing::Values(1, 2, 5));

}  // namespace
