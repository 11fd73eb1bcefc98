// SPDX-License-Identifier: MIT
// Master transactions on the controller at three edges: the high-speed
// master code failing (the address never goes out, the module stays idle),
// the two phases of the wait for a stop, and the count that a refused
// SetRestartN leaves (the record's count and the transaction's own).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/i2c_registers.h>

#include "bus_traffic.hpp"
#include "controller.hpp"
#include "devices.hpp"
#include "i2c_private.h"
#include "i2c_slave.hpp"
#include "sim_board.hpp"

namespace {
namespace master_edges_test {

constexpr std::uint8_t kChip = 0x50;

struct Opened {
    orvsim::Board& board;
    std::shared_ptr<orvsim::RegisterChip> chip;
    Opened()
        : board(orvtest::install_board()),
          chip(std::make_shared<orvsim::RegisterChip>(
              std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4})) {
        board.costs = orvtest::fixed_costs();
        board.decoder(0).attach(kChip, chip);
        EXPECT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    }
    std::uint16_t port(unsigned reg) const {
        return std::uint16_t(board.controller(0).base_port() + reg);
    }
    std::vector<unsigned> address_writes() const {
        std::vector<unsigned> v;
        for (const orvsim::Access& a : board.access_log())
            if (a.port == port(I2CREG_ADDR) && a.dir == orvsim::Dir::out) v.push_back(a.value);
        return v;
    }
};

// Another master wins the arbitration during the master code: the start
// fails with the arbitration loss, the address byte is never written, the
// module is idle with nothing pending, and the next start works.
TEST(HighSpeedMasterCode, LostArbitrationEndsTheStartBeforeTheAddress) {
    Opened o;
    ASSERT_EQ(i2c_SetSpeed(0, I2CMODE_AUTO, 1000000), 1000000u);
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 0, 1)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_SetRestartN(0, 1, 1));
    ASSERT_TRUE(i2cmaster_WriteN(0, 0x00)) << orvkit_GetErrMsg();
    ASSERT_EQ(i2cmaster_ReadN(0), 0xA0u) << orvkit_GetErrMsg();
    // A repeated start left pending by an abandoned transaction is cleared
    // by the failed start too.
    I2C_module[0].rsInfo.pending = 1;

    o.board.controller(0).fault_lose_arbitration();
    o.board.clear_access_log();
    EXPECT_FALSE(i2cmaster_StartN(0, kChip, 1, 2));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_BUSLOST);
    EXPECT_STREQ(orvkit_GetErrMsg(), "arbitration loss for I2C bus");
    EXPECT_EQ(o.address_writes(), (std::vector<unsigned>{0x0E}));
    EXPECT_EQ(I2C_module[0].action, I2CACT_IDLE);
    EXPECT_EQ(I2C_module[0].rsInfo.pending, 0);

    o.board.run_until(o.board.now() + 100 * orvsim::kMicro);
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 1, 1)) << orvkit_GetErrMsg();
    EXPECT_NE(i2cmaster_ReadN(0), 0xFFFFu) << orvkit_GetErrMsg();
}

// The master code's transmission never reported done: the start fails with
// "doesn't respond" after the two-phase wait, and no address follows.
TEST(HighSpeedMasterCode, NoResponseEndsTheStartBeforeTheAddress) {
    Opened o;
    ASSERT_EQ(i2c_SetSpeed(0, I2CMODE_HIGHSPEED, 1000000), 1000000u);
    o.board.controller(0).fault_never_done(true);
    o.board.clear_access_log();
    EXPECT_FALSE(i2cmaster_Start(0, kChip, 1));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_BUS);
    EXPECT_STREQ(orvkit_GetErrMsg(), "I2C0 module doesn't respond");
    EXPECT_EQ(o.address_writes(), (std::vector<unsigned>{0x0E}));
    EXPECT_EQ(I2C_module[0].action, I2CACT_IDLE);
}

// A stop that completes at once is seen in the busy phase: no look at the
// clock. A stop bit that stays set is given up on after 100,000 tests and
// more than 499 ms on the clock, and one more test decides.
TEST(StopWait, DoneInTheBusyPhaseWithoutTheClock) {
    Opened o;
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 0, 1)) << orvkit_GetErrMsg();
    std::uint64_t ticks = o.board.tick_reads();
    EXPECT_TRUE(i2cmaster_WriteN(0, 0x01)) << orvkit_GetErrMsg();
    EXPECT_EQ(o.board.tick_reads(), ticks);
}

TEST(StopWait, StuckStopBitFailsAfterBothPhasesAndAFinalTest) {
    Opened o;
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 0, 1)) << orvkit_GetErrMsg();
    o.board.controller(0).fault_stop_stuck(true);
    o.board.clear_access_log();
    std::uint64_t ticks = o.board.tick_reads();
    EXPECT_FALSE(i2cmaster_WriteN(0, 0x01));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_BUS);
    EXPECT_STREQ(orvkit_GetErrMsg(), "fail to stop the transaction");
    EXPECT_EQ(I2C_module[0].action, I2CACT_IDLE);

    // The control register's reads after the stop bit was set.
    std::vector<orvsim::Nanos> tests;
    bool stop_set = false;
    for (const orvsim::Access& a : o.board.access_log()) {
        if (a.port != o.port(I2CREG_CTRL)) continue;
        if (a.dir == orvsim::Dir::out) stop_set = true;
        if (stop_set && a.dir == orvsim::Dir::in) tests.push_back(a.time);
    }
    ASSERT_GT(tests.size(), 100001u);
    // The timed phase runs from after the 100,000th test past 499 ms.
    EXPECT_GT(tests.back() - tests[99999], 499 * orvsim::kMilli);
    EXPECT_LT(tests.back() - tests[99999], 510 * orvsim::kMilli);
    // Each pass of the timed phase is one test and then one clock read; the
    // clock is read once before the first pass, and the final test follows
    // the last clock read: as many tests after the busy phase as clock reads.
    std::uint64_t clock_reads = o.board.tick_reads() - ticks;
    EXPECT_EQ(tests.size() - 100000, clock_reads);
}

// A refused SetRestartN changes nothing: neither the count recorded by an
// earlier one nor the transaction's own count.
TEST(RefusedSetRestartN, KeepsTheRecordedCount) {
    Opened o;
    std::size_t from = o.board.bus(0).history().size();
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 0, 1)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_SetRestartN(0, 1, 2));
    EXPECT_FALSE(i2cmaster_SetRestartN(0, 1, 0));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_USAGE);
    EXPECT_EQ(I2C_module[0].rsInfo.count, 2);
    EXPECT_EQ(I2C_module[0].rsInfo.pending, 1);
    EXPECT_EQ(I2C_module[0].count, 1);
    ASSERT_TRUE(i2cmaster_WriteN(0, 0x02)) << orvkit_GetErrMsg();
    EXPECT_EQ(i2cmaster_ReadN(0), 0xA2u) << orvkit_GetErrMsg();
    EXPECT_EQ(i2cmaster_ReadN(0), 0xA3u) << orvkit_GetErrMsg();
    EXPECT_EQ(i2cmaster_ReadN(0), 0u);
    EXPECT_EQ(orvtest::bus_traffic(o.board.bus(0), from), "S a0+ 02+ Sr a1+ a2+ a3- P");
}

TEST(RefusedSetRestartN, KeepsTheTransactionsCount) {
    Opened o;
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 1, 3)) << orvkit_GetErrMsg();
    ASSERT_EQ(i2cmaster_ReadN(0), 0xA0u);
    // Too late: the read is under way.
    EXPECT_FALSE(i2cmaster_SetRestartN(0, 0, 5));
    EXPECT_STREQ(orvkit_GetErrMsg(), "wrong time to call i2cmaster_SetRestart()");
    EXPECT_EQ(I2C_module[0].count, 2);
    EXPECT_EQ(I2C_module[0].rsInfo.pending, 0);
    EXPECT_EQ(I2C_module[0].rsInfo.count, 0);
    EXPECT_EQ(i2cmaster_ReadN(0), 0xA1u);
    EXPECT_EQ(i2cmaster_ReadN(0), 0xA2u);
    EXPECT_EQ(i2cmaster_ReadN(0), 0u);
    EXPECT_EQ(I2C_module[0].action, I2CACT_IDLE);
}

// A device that answers its first address and refuses every later one.
class AnswersOnce : public orvsim::I2cDevice {
  public:
    orvsim::Ack on_address(bool) override {
        return ++addresses_ == 1 ? orvsim::Ack::ack : orvsim::Ack::nack;
    }
    std::optional<std::uint8_t> on_read() override { return 0x42; }

  private:
    int addresses_ = 0;
};

// A read going on into a read whose repeated start address is refused fails
// with the missing acknowledge, at a slow clock as at the top clock with slow
// ports (where the refusal is already in the status when the last byte is
// fetched): a refused address began no read, so it is no case of a clock too
// fast for the repeated start.
class RefusedRestartIntoRead : public testing::TestWithParam<std::pair<unsigned, unsigned>> {};

TEST_P(RefusedRestartIntoRead, FailsWithTheMissingAcknowledge) {
    orvsim::Board& board = orvtest::install_board();
    board.costs = orvtest::fixed_costs();
    board.decoder(0).attach(kChip, std::make_shared<AnswersOnce>());
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    ASSERT_NE(i2c_SetSpeed(0, I2CMODE_FAST, GetParam().first), 0xFFFFFFFFu);
    board.costs.port_access = GetParam().second;
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 1, 1)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_SetRestartN(0, 1, 1));
    EXPECT_EQ(i2cmaster_ReadN(0), 0xFFFFu);
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_NO_ACK);
    EXPECT_STREQ(orvkit_GetErrMsg(), "receive no ACK after transmitting");
    EXPECT_EQ(I2C_module[0].action, I2CACT_IDLE);
    EXPECT_EQ(I2C_module[0].rsInfo.pending, 0);
}

INSTANTIATE_TEST_SUITE_P(Clocks, RefusedRestartIntoRead,
                         testing::Values(std::make_pair(100000u, 1000u),
                                         std::make_pair(3300000u, 2000u)),
                         [](const auto& info) {
                             return "Hz" + std::to_string(info.param.first) + "Port" +
                                    std::to_string(info.param.second);
                         });

}  // namespace master_edges_test
}  // namespace
