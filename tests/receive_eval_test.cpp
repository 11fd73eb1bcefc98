// SPDX-License-Identifier: MIT
// The evaluation after a reception on the controller, bit by bit, and where
// the end of a read (the stop, or the address of the repeated start) is
// programmed relative to the wait for the byte: after the wait, before the
// fetch. On a stand-in controller whose status the test chooses, so that the
// access log shows which bits are looked at and which are cleared.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/i2c_registers.h>

#include "fake_controller.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {
namespace receive_eval_test {

using orvtest::FakeController;
using orvtest::in;
using orvtest::out;
using orvtest::PortOp;

constexpr std::uint8_t kChip = 0x50;
constexpr std::uint16_t kCtrl = 0xFB00, kStat = 0xFB01, kAddr = 0xFB03, kData = 0xFB04;

struct Open {
    orvsim::Board& board;
    FakeController fake;
    explicit Open(orvsim::Board& b) : board(b), fake(b) {
        board.costs = orvtest::fixed_costs();
        EXPECT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
        fake.regs[4] = 0x5A;  // the byte "received"
    }
};

// The status bits clear operations wrote, in order.
std::vector<unsigned> status_clears(const orvsim::Board& board) {
    std::vector<unsigned> v;
    for (const PortOp& op : orvtest::accesses(board, kStat, 1))
        if (op.dir == orvsim::Dir::out) v.push_back(op.value);
    return v;
}

struct RxCase {
    const char* name;
    std::uint8_t status;  // what the status register reads during the read
    unsigned result;
    int code;  // 0: no error recorded
    const char* message;
    std::vector<unsigned> clears;  // status clears the read writes
};

ORVTEST_PRINT_BY_NAME(RxCase);

class ReceiveEvaluation : public testing::TestWithParam<RxCase> {};

TEST_P(ReceiveEvaluation, LooksAtTheseBitsAndClearsThose) {
    const RxCase& c = GetParam();
    Open o(orvtest::install_board());
    ASSERT_TRUE(i2cmaster_Start(0, kChip, 1)) << orvkit_GetErrMsg();
    o.fake.stat_sticky[0] = c.status;
    o.board.clear_access_log();
    err_SetMsg(1, "none");

    EXPECT_EQ(i2cmaster_ReadLast(0), c.result);
    if (c.code) {
        EXPECT_EQ(orvkit_GetErrCode(), c.code);
        EXPECT_STREQ(orvkit_GetErrMsg(), c.message);
    } else {
        EXPECT_EQ(orvkit_GetErrCode(), 1) << orvkit_GetErrMsg();
    }
    EXPECT_EQ(status_clears(o.board), c.clears);
}

constexpr std::uint8_t M = I2CSTAT_MASTER, R = I2CSTAT_RXRDY, A = I2CSTAT_ARLOSS,
                       K = I2CSTAT_ACKERR, T = I2CSTAT_TXDONE;

const RxCase kRxCases[] = {
    {"Ready", M | R, 0x5A, 0, "", {R}},
    // The acknowledge error is neither looked at nor cleared in a read.
    {"AckErrorIgnored", M | R | K, 0x5A, 0, "", {R}},
    // Nor is transmit-done.
    {"TransmitDoneIgnored", M | R | T, 0x5A, 0, "", {R}},
    {"ArbitrationLost", M | R | A, 0xFFFF, ERR_I2C_BUSLOST, "arbitration loss for I2C bus", {R, A}},
    // Arbitration is looked at first, and only its bit is cleared.
    {"ArbitrationLostOutOfMasterMode",
     R | A | K,
     0xFFFF,
     ERR_I2C_BUSLOST,
     "arbitration loss for I2C bus",
     {R, A}},
    {"NotMaster", R, 0xFFFF, ERR_I2C_BUS, "I2C0 module isn't in Master Mode", {R}},
    {"NotMasterNorReady", K, 0xFFFF, ERR_I2C_BUS, "I2C0 module isn't in Master Mode", {R}},
    {"NotReady", M | K, 0xFFFF, ERR_I2C_BUS, "I2C0 module doesn't respond", {R}},
    // Transmit-done is no stand-in for receive-ready.
    {"TransmitDoneIsNotReady", M | T, 0xFFFF, ERR_I2C_BUS, "I2C0 module doesn't respond", {R}},
};

INSTANTIATE_TEST_SUITE_P(Status, ReceiveEvaluation, testing::ValuesIn(kRxCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The status is read once, after the wait, and only then is receive-ready
// cleared: the accesses of one byte's reception, in order.
TEST(ReceiveEvaluation, ReadsTheStatusOnceThenClearsReceiveReady) {
    Open o(orvtest::install_board());
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 1, 3)) << orvkit_GetErrMsg();
    o.fake.stat_sticky[0] = M | R;
    ASSERT_EQ(i2cmaster_ReadN(0), 0x5Au);  // the first byte, with the discarded read
    o.board.clear_access_log();
    ASSERT_EQ(i2cmaster_ReadN(0), 0x5Au);  // the second-last: the stop goes in
    std::vector<PortOp> want = {
        in(kStat, M | R),  // the wait's one test
        in(kStat, M | R),  // the evaluation's read
        out(kStat, R),     // receive-ready cleared
        in(kCtrl, 0),      // the stop: after the wait and the evaluation...
        out(kCtrl, I2CCTRL_STOP),
        in(kData, 0x5A),  // ...before the fetch
    };
    EXPECT_EQ(orvtest::accesses(o.board, 0xFB00, 8), want);
}

// A read of one byte programs its stop before the discarded first read of
// the data register, and waits for the byte after it.
TEST(ReadEnd, OneByteReadSetsTheStopBeforeTheDiscardedRead) {
    Open o(orvtest::install_board());
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 1, 1)) << orvkit_GetErrMsg();
    o.fake.stat_sticky[0] = M | R;
    o.board.clear_access_log();
    ASSERT_EQ(i2cmaster_ReadN(0), 0x5Au);
    std::vector<PortOp> ops = orvtest::accesses(o.board, 0xFB00, 8);
    ASSERT_GE(ops.size(), 5u);
    std::vector<PortOp> head(ops.begin(), ops.begin() + 5);
    EXPECT_EQ(head, (std::vector<PortOp>{in(kCtrl, 0), out(kCtrl, I2CCTRL_STOP), in(kData, 0x5A),
                                         in(kStat, M | R), in(kStat, M | R)}));
}

// With a repeated start pending, the read's end is the new address, written
// after the second-last byte's wait and followed by 150 us before that byte
// is fetched.
TEST(ReadEnd, RepeatedStartAddressAfterTheWaitAndThen150Microseconds) {
    Open o(orvtest::install_board());
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 1, 2)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_SetRestartN(0, 0, 1));
    o.fake.stat_sticky[0] = M | R;
    o.board.clear_access_log();
    ASSERT_EQ(i2cmaster_ReadN(0), 0x5Au);
    std::vector<orvsim::Access> log;
    for (const orvsim::Access& a : o.board.access_log())
        if (a.port >= 0xFB00 && a.port < 0xFB08) log.push_back(a);
    // Discarded read, wait, evaluation, clear, address, fetch.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[3].port, kStat);
    EXPECT_EQ(log[4].port, kAddr);
    EXPECT_EQ(log[4].value, kChip * 2u);
    EXPECT_EQ(log[5].port, kData);
    EXPECT_GE(log[5].time - log[4].time, 150 * orvsim::kMicro);
    EXPECT_LT(log[5].time - log[4].time, 160 * orvsim::kMicro);
}

}  // namespace receive_eval_test
}  // namespace
