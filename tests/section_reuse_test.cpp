// SPDX-License-Identifier: MIT
// A section handle given back twice. The layer keeps no record of who holds
// a section: the second give-back frees the section whoever holds it now,
// and when that was the last one taken, the layer stops (the next start
// identifies the processor again). A section given back twice with nobody
// taking it in between simply stays free.
#include <gtest/gtest.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include "sim_board.hpp"

namespace {

TEST(SectionGivenBackTwice, AfterAnotherHolderTookItIsFreeAgain) {
    orvtest::install_board();
    ASSERT_EQ(io_Init(), 0);
    IoSectionHandle first = io_Init();
    ASSERT_EQ(first, 1);
    io_Close(first);
    ASSERT_EQ(io_Init(), 1);  // another holder now has section 1
    io_Close(first);          // the first holder gives it back again
    EXPECT_TRUE(io_InUse());  // section 0 is still taken
    EXPECT_EQ(io_Init(), 1);  // section 1 is handed out once more
    EXPECT_EQ(io_Init(), 2);
}

TEST(SectionGivenBackTwice, WhenTheOtherHolderWasTheLastTheLayerStops) {
    orvsim::Board& board = orvtest::install_board();
    IoSectionHandle first = io_Init();
    ASSERT_EQ(first, 0);
    io_Close(first);
    ASSERT_FALSE(io_InUse());
    ASSERT_EQ(io_Init(), 0);  // a new holder, and a new start
    io_Close(first);
    EXPECT_FALSE(io_InUse());
    // The next start looks at the chipset again.
    board.clear_access_log();
    EXPECT_EQ(io_Init(), 0);
    EXPECT_TRUE(io_InUse());
    EXPECT_FALSE(board.access_log().empty());
}

TEST(SectionGivenBackTwice, WithNobodyInBetweenStaysFree) {
    orvsim::Board& board = orvtest::install_board();
    ASSERT_EQ(io_Init(), 0);
    ASSERT_EQ(io_Init(), 1);
    io_Close(1);
    io_Close(1);
    EXPECT_TRUE(io_InUse());
    board.clear_access_log();
    EXPECT_EQ(io_Init(), 1);
    EXPECT_TRUE(board.access_log().empty());  // handed out, no new start
    EXPECT_EQ(io_Init(), 2);
}

}  // namespace
