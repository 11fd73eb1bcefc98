// SPDX-License-Identifier: MIT
// What i2cslave_Listen makes of each status byte, in which order it tests
// the bits, and what it, i2cslave_Read and i2cslave_Write clear. The status
// bytes come from a stand-in controller: several of these combinations (a
// byte received and the exchange ended, both at once) are instants the
// board's controller passes through but a test cannot stop at.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "fake_controller.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {
namespace slave_status_test {

using orvtest::FakeController;
using orvtest::PortOp;

constexpr std::uint16_t kBase = 0xFB00;
constexpr std::uint16_t kStat = kBase + 1, kData = kBase + 4;

struct Slave : testing::Test {
    orvsim::Board& board = orvtest::install_board();
    FakeController fake{board, kBase};

    void SetUp() override {
        board.costs = orvtest::fixed_costs();
        ASSERT_TRUE(i2c_Init2(kBase, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
        // Addressed by a remote master: no longer master, listening begins.
        fake.stat_sticky[0] = 0;
        ASSERT_EQ(i2cslave_Listen(0), unsigned(I2CSLAVE_START));
        board.clear_access_log();
    }
    std::vector<PortOp> ops() { return orvtest::accesses(board, kBase, 8); }
};

struct Combination {
    const char* name;
    std::uint8_t status;
    unsigned result;
};
ORVTEST_PRINT_BY_NAME(Combination);

const Combination kCombinations[] = {
    {"Nothing", 0x00, I2CSLAVE_WAITING},
    {"MasterBitOnly", 0x01, I2CSLAVE_WAITING},
    {"OtherBitsOnly", 0x3B, I2CSLAVE_WAITING},
    {"ReceiveReady", 0x40, I2CSLAVE_RXREADY},
    {"ReceiveReadyAndEnd", 0x44, I2CSLAVE_RXREADY},
    {"ReceiveReadyAndWriteRequest", 0xC0, I2CSLAVE_RXREADY},
    {"AllThree", 0xC4, I2CSLAVE_RXREADY},
    {"End", 0x04, I2CSLAVE_END},
    {"EndAndWriteRequest", 0x84, I2CSLAVE_END},
    {"EverythingButReceiveReady", 0xBF, I2CSLAVE_END},
    {"WriteRequest", 0x80, I2CSLAVE_WREQ},
    {"WriteRequestWithTransmitDone", 0xA0, I2CSLAVE_WREQ},
};

class ListenStatus : public Slave, public testing::WithParamInterface<Combination> {};

// One status read; only the end of the exchange writes the register (0xFC,
// clearing bits 2-7 at once); the state follows the answer.
TEST_P(ListenStatus, AnswersByTheFirstBitSetAndClearsOnlyAtTheEnd) {
    const Combination& c = GetParam();
    fake.regs[1] = c.status;
    EXPECT_EQ(i2cslave_Listen(0), c.result);
    std::vector<PortOp> expected{orvtest::in(kStat, c.status)};
    if (c.result == I2CSLAVE_END) expected.push_back(orvtest::out(kStat, 0xFC));
    EXPECT_EQ(ops(), expected);
    EXPECT_EQ(fake.regs[1], c.result == I2CSLAVE_END ? c.status & 0x03 : c.status);
    EXPECT_EQ(orvkit_GetErrCode(), 0) << orvkit_GetErrMsg();

    // The state the answer left, as the next calls see it.
    fake.regs[1] = 0;
    switch (c.result) {
        case I2CSLAVE_WAITING:
            EXPECT_EQ(i2cslave_Listen(0), unsigned(I2CSLAVE_WAITING));
            EXPECT_EQ(i2cslave_Read(0), 0xFFFFu);
            break;
        case I2CSLAVE_RXREADY:
        case I2CSLAVE_WREQ:
            EXPECT_EQ(i2cslave_Listen(0), 0xFFFFu);
            EXPECT_STREQ(orvkit_GetErrMsg(), "must deal with the salve read/write request");
            if (c.result == I2CSLAVE_RXREADY) {
                EXPECT_FALSE(i2cslave_Write(0, 1));
                EXPECT_NE(i2cslave_Read(0), 0xFFFFu);
            } else {
                EXPECT_EQ(i2cslave_Read(0), 0xFFFFu);
                EXPECT_TRUE(i2cslave_Write(0, 1));
            }
            break;
        case I2CSLAVE_END:
            // Idle again: listening starts over (the fake stays slave).
            EXPECT_EQ(i2cslave_Listen(0), unsigned(I2CSLAVE_START));
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Status, ListenStatus, testing::ValuesIn(kCombinations),
                         [](const auto& i) { return std::string(i.param.name); });

// i2cslave_Read clears receive-ready first, then reads the byte.
TEST_F(Slave, ReadClearsReceiveReadyBeforeTheDataRead) {
    fake.regs[1] = 0x40;
    fake.regs[4] = 0x9C;
    ASSERT_EQ(i2cslave_Listen(0), unsigned(I2CSLAVE_RXREADY));
    board.clear_access_log();
    EXPECT_EQ(i2cslave_Read(0), 0x9Cu);
    EXPECT_EQ(ops(), (std::vector<PortOp>{orvtest::out(kStat, 0x40), orvtest::in(kData, 0x9C)}));
    // Listening again.
    EXPECT_EQ(i2cslave_Listen(0), unsigned(I2CSLAVE_WAITING));
}

// i2cslave_Write clears the request, writes the byte, waits (the first test
// sees transmit-done), tests once more for the decision, and clears
// transmit-done; the other status bits stay.
TEST_F(Slave, WriteClearsTheRequestThenSendsThenClearsTransmitDone) {
    fake.regs[1] = 0x80;
    ASSERT_EQ(i2cslave_Listen(0), unsigned(I2CSLAVE_WREQ));
    fake.regs[1] = 0x80 | 0x10;
    board.clear_access_log();
    EXPECT_TRUE(i2cslave_Write(0, 0x3E));
    EXPECT_EQ(ops(), (std::vector<PortOp>{orvtest::out(kStat, 0x80), orvtest::out(kData, 0x3E),
                                          orvtest::in(kStat, 0x30), orvtest::in(kStat, 0x30),
                                          orvtest::out(kStat, 0x20)}));
    EXPECT_EQ(fake.regs[1], 0x10);
    EXPECT_EQ(i2cslave_Listen(0), unsigned(I2CSLAVE_WAITING));
}

}  // namespace slave_status_test
}  // namespace
