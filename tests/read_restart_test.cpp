// SPDX-License-Identifier: MIT
// A read on the controller that goes on into another read through a repeated
// start. The controller sends the new address on its own after the last byte,
// and once it is out a read of the data register lets the new read's first
// byte in; the library fetches the last byte right after it is ready, before
// that. At every clock down from the top one (with port accesses of 1 us) no
// byte may be lost, read twice or clocked beyond those asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "controller.hpp"
#include "devices.hpp"
#include "i2c_slave.hpp"
#include "sim_board.hpp"

namespace {
namespace read_restart_test {

constexpr std::uint8_t kChip = 0x50;
const std::vector<std::uint8_t> kBytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

struct Shape {
    const char* name;
    int first, second;  // bytes of the two reads
};

struct Case {
    unsigned divisor;  // bus clock 33 MHz / divisor
    Shape shape;
};

std::string name_of(const Case& c) {
    return "Divisor" + std::to_string(c.divisor) + c.shape.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << name_of(c);
}

class ReadRestartRead : public testing::TestWithParam<Case> {};

TEST_P(ReadRestartRead, EveryByteArrivesOnceInOrder) {
    const Case& c = GetParam();
    orvsim::Board& board = orvtest::install_board();
    board.costs = orvtest::fixed_costs();
    auto chip = std::make_shared<orvsim::RegisterChip>(kBytes);
    board.decoder(0).attach(kChip, chip);
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    // Fast mode timing: the master code of high-speed mode stays out of it.
    ASSERT_EQ(i2c_SetSpeed(0, I2CMODE_FAST, 33000000 / c.divisor), 33000000 / c.divisor);

    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 1, c.shape.first)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_SetRestartN(0, 1, c.shape.second));
    std::vector<unsigned> got;
    for (int i = 0; i < c.shape.first + c.shape.second; ++i) got.push_back(i2cmaster_ReadN(0));

    std::vector<unsigned> want(kBytes.begin(), kBytes.begin() + c.shape.first + c.shape.second);
    EXPECT_EQ(got, want);
    // Exactly the bytes asked for are clocked out of the chip.
    std::vector<std::uint8_t> sent(kBytes.begin(), kBytes.begin() + long(want.size()));
    EXPECT_EQ(chip->sent(), sent);
    EXPECT_EQ(orvkit_GetErrCode(), 0) << orvkit_GetErrMsg();
    EXPECT_FALSE(board.controller(0).holding_bus());
}

std::vector<Case> cases() {
    const Shape shapes[] = {
        {"TwoThenTwo", 2, 2}, {"OneThenThree", 1, 3}, {"ThreeThenTwo", 3, 2}, {"TwoThenOne", 2, 1}};
    std::vector<Case> all;
    // 3.3 MHz down to 330 kHz: far below, the address takes longer than the
    // library's few port accesses between the last byte and its fetch.
    for (unsigned d = 10; d <= 100; ++d)
        for (const Shape& s : shapes) all.push_back(Case{d, s});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Clocks, ReadRestartRead, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& i) { return name_of(i.param); });

}  // namespace read_restart_test
}  // namespace
