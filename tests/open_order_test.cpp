// SPDX-License-Identifier: MIT
// The open at two edges: an explicit base address equal to the fallback
// default (0xFB00) still replaces the address the firmware left, and the
// software-mode open records each pin setting before it switches it (the
// pin function before the pins go to GPIO, direction and data before the
// lines are released), so that the close puts back what was found.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/i2c_registers.h>

#include "fake_controller.hpp"
#include "gpio.hpp"
#include "sim_board.hpp"

namespace {
namespace open_order_test {

TEST(ExplicitDefaultBase, ReplacesTheFirmwaresAddress) {
    orvsim::Profile p = orvsim::Profile::for_cpu(CPU_FAMILY2_A);
    p.sb_d4 = 0x8000E800;
    orvsim::Board& board = orvtest::install_board(p);
    orvtest::FakeController fake(board, 0xFB00);
    ASSERT_TRUE(i2c_Init2(0xFB00, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    EXPECT_EQ(board.chipset().sb(0xD4) & 0xFFFFu, 0xFB00u);
    EXPECT_EQ(fake.resets(0), 1);
    board.clear_access_log();
    i2c_ReadStatREG(0);
    ASSERT_EQ(board.access_log().size(), 1u);
    EXPECT_EQ(board.access_log()[0].port, 0xFB01);
}

// Port and configuration accesses of the open, in order, as names.
std::vector<std::string> open_steps(const orvsim::Board& board) {
    std::vector<std::string> steps;
    std::uint32_t latch = 0;
    for (const orvsim::Access& a : board.access_log()) {
        bool out = a.dir == orvsim::Dir::out;
        if (a.port == 0xCF8 && out) latch = a.value;
        if (a.port == 0xCFC && latch == 0x800038CC) steps.push_back(out ? "write CC" : "read CC");
        if (a.port == 0x9B) steps.push_back(out ? "write DIR" : "read DIR");
        if (a.port == 0x7B) steps.push_back(out ? "write DATA" : "read DATA");
    }
    return steps;
}

TEST(SoftwareOpenOrder, RecordsEachSettingBeforeSwitchingIt) {
    orvsim::Profile p;
    p.sb_cc = 0x6;        // both modules' pins on their controllers
    p.gpio3_dir = 0x3F;   // I2C0's pins and bits 0-3 outputs
    p.gpio3_data = 0x05;  // I2C0's pins latched low
    orvsim::Board& board = orvtest::install_board(p);
    board.clear_access_log();
    ASSERT_TRUE(i2c_InitSW(1, 5)) << orvkit_GetErrMsg();
    // The outputs read low, so the data port is read once more with the
    // lines released: they rose, so the pins drove them low themselves.
    EXPECT_EQ(open_steps(board),
              (std::vector<std::string>{"read CC", "read CC", "write CC", "read DIR", "read DATA",
                                        "write DIR", "read DATA"}));
    i2c_Close();
    EXPECT_EQ(board.chipset().sb(orvsim::pci::kPinFunction), 0x6u);
    EXPECT_EQ(board.gpio().dir(3), 0x3F);
    // I2C0's latches and the outputs below them as found (I2C1's input
    // latches take the line levels the read-modify-writes read, see
    // port3_latch_test).
    EXPECT_EQ(board.gpio().data(3) & 0x3F, 0x05);
}

}  // namespace open_order_test
}  // namespace
