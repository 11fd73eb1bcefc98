// SPDX-License-Identifier: MIT
// The processor identity is asked afresh at every call that depends on it:
// the clock divisor's offset and the extended-control operations follow the
// chipset as it reads now, not as it read at the open or at an earlier call.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/i2c_registers.h>
#include <orvkit/io.h>

#include "chipset.hpp"
#include "profile.hpp"
#include "fake_controller.hpp"
#include "sim_board.hpp"

namespace {

using orvtest::PortOp;

// The north bridge's signature names another family, or again the one of
// the board's CPU_FAMILY2_A (its revisions and IDE controller unchanged).
void make_other(orvsim::Board& b) {
    b.chipset().write(orvsim::pci::kNorthBridge, 0x90, orvsim::signature("ZKR3"));
}
void make_2a(orvsim::Board& b) {
    b.chipset().write(orvsim::pci::kNorthBridge, 0x90, orvsim::signature("ZKR2"));
}

TEST(ProcessorAskedAtEveryCall, ClockDivisorOffset) {
    orvsim::Board& board = orvtest::install_board(orvsim::Profile::for_cpu(CPU_FAMILY2_A));
    orvtest::FakeController fake(board);
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    ASSERT_EQ(io_CpuID(), CPU_FAMILY2_A);
    std::vector<unsigned> clk1;
    for (auto change : {make_other, make_2a, make_other}) {
        change(board);
        board.clear_access_log();
        i2c_SetCLKREG(0, 0, 100, 0);
        for (const PortOp& op : orvtest::accesses(board, 0xFB05, 1)) clk1.push_back(op.value);
    }
    EXPECT_EQ(clk1, (std::vector<unsigned>{100, 98, 100}));
}

TEST(ProcessorAskedAtEveryCall, ExtendedControl) {
    orvsim::Board& board = orvtest::install_board(orvsim::Profile::for_cpu(CPU_FAMILY2_A));
    orvtest::FakeController fake(board);
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    void (*const ops[])(int) = {i2c_DisableStandardHSM, i2c_EnableStandardHSM,
                                i2c_DisableNoiseFilter, i2c_EnableNoiseFilter};
    for (auto op : ops) {
        for (auto change : {make_other, make_2a}) {
            change(board);
            board.clear_access_log();
            op(0);
            // 2A has no extended control: no access at all; the others a
            // read-modify-write.
            EXPECT_EQ(orvtest::accesses(board, 0xFB07, 1).size(), change == make_2a ? 0u : 2u);
        }
    }
}

}  // namespace
