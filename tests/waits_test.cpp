// SPDX-License-Identifier: MIT
// The controller waits, pass by pass, on the board's clock: each test of a
// condition is one register read, each look at the millisecond clock one
// tick read, and with the costs fixed here the access log tells exactly
// which read belongs to which phase and what the clock said at every pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "controller.hpp"
#include "devices.hpp"
#include "i2c_slave.hpp"
#include "remote_master.hpp"
#include "sim_board.hpp"

namespace {
namespace waits_test {

using orvsim::Board;
using orvsim::Dir;
using orvsim::Nanos;

constexpr Nanos kPort = 1000, kTick = 1000;
constexpr std::uint8_t kChip = 0x50;

struct Clocked {
    Board& board;
    std::int64_t origin;  // the millisecond clock's origin tick

    // The millisecond clock as a reading that ends at time t would give it.
    std::uint32_t ms(Nanos t) const {
        return std::uint32_t(((board.ticks_at(t) - origin) * 1000) / 1193180);
    }
};

// A board with fixed costs whose millisecond clock has its origin now.
Clocked clocked_board() {
    Board& board = orvtest::install_board();
    board.costs = orvsim::Costs{};
    board.costs.port_access = kPort;
    board.costs.tsc_read = 20;
    board.costs.tick_read = kTick;
    board.costs.irq_flag = 10;
    std::int64_t origin = board.ticks_at(board.now() + kTick);
    timer_nowtime();
    return Clocked{board, origin};
}

// Times of the reads of `port` in the access log from `from` on.
std::vector<Nanos> reads_of(const Board& board, std::size_t from, std::uint16_t port) {
    std::vector<Nanos> t;
    for (std::size_t i = from; i < board.access_log().size(); ++i) {
        const orvsim::Access& a = board.access_log()[i];
        if (a.port == port && a.dir == Dir::in) t.push_back(a.time);
    }
    return t;
}

// Checks a two-phase wait (busy = 100,000, or 0 for the timed phase alone)
// read by read: `reads` are the condition's tests, then `after` more reads
// of the same register that belong to the caller. `t0_tick` is when the
// timed phase's start reading of the clock ended.
void expect_wait(const Clocked& c, const std::vector<Nanos>& reads, std::size_t busy,
                 std::size_t after, Nanos t0_tick, std::uint32_t limit) {
    ASSERT_GT(reads.size(), busy + after + 2);
    // Busy phase: back to back, no clock between.
    for (std::size_t i = 1; i < busy; ++i)
        ASSERT_EQ(reads[i] - reads[i - 1], kPort) << "busy read " << i;
    if (busy) {
        ASSERT_EQ(t0_tick, reads[busy - 1] + kTick);
    }
    std::uint32_t m0 = c.ms(t0_tick);
    // Timed phase: a test, then the clock, every pass; the first pass whose
    // clock lies more than `limit` after the start is the last.
    std::size_t timed_end = reads.size() - after;
    for (std::size_t i = busy; i < timed_end; ++i) {
        Nanos prev = i == busy ? t0_tick : reads[i - 1] + kTick;
        ASSERT_EQ(reads[i], prev + kPort) << "timed read " << i - busy;
        std::uint32_t d = c.ms(reads[i] + kTick) - m0;
        if (i + 1 < timed_end) {
            ASSERT_LE(d, limit) << "gave up late, pass " << i - busy;
        } else {
            EXPECT_EQ(d, limit + 1) << "gave up early";
        }
    }
}

// --- check_TX_done: 100,000 tests, then more than 499 ms

TEST(ControllerWaits, TransmitDoneNeverComes) {
    Clocked c = clocked_board();
    c.board.decoder(0).attach(kChip, std::make_shared<orvsim::RegisterChip>());
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    c.board.controller(0).fault_never_done(true);
    std::uint16_t base = c.board.controller(0).base_port();
    std::size_t from = c.board.access_log().size();
    EXPECT_FALSE(i2cmaster_Start(0, kChip, 0));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_BUS);
    EXPECT_STREQ(orvkit_GetErrMsg(), "I2C0 module doesn't respond");
    // Status reads: the master-mode test, the wait, and the evaluation's one.
    std::vector<Nanos> reads = reads_of(c.board, from, base + 1);
    reads.erase(reads.begin());
    Nanos t0 = reads[99999] + kTick;
    expect_wait(c, reads, 100000, 1, t0, 499);
}

// --- check_STOP_done: the same limits on the stop bit, then one more test

TEST(ControllerWaits, StopBitNeverClears) {
    Clocked c = clocked_board();
    c.board.decoder(0).attach(kChip, std::make_shared<orvsim::RegisterChip>());
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_Start(0, kChip, 0)) << orvkit_GetErrMsg();
    c.board.controller(0).fault_stop_stuck(true);
    std::uint16_t ctrl = c.board.controller(0).base_port();
    // The data byte's own wait is done before the stop is asked for.
    std::size_t from = c.board.access_log().size();
    EXPECT_FALSE(i2cmaster_WriteLast(0, 0x11));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_BUS);
    EXPECT_STREQ(orvkit_GetErrMsg(), "fail to stop the transaction");
    std::vector<Nanos> reads = reads_of(c.board, from, ctrl);
    // The first read is the stop bit's read-modify-write.
    reads.erase(reads.begin());
    expect_wait(c, reads, 100000, 1, reads[99999] + kTick, 499);
}

// --- the slave write: the same two phases on transmit-done

TEST(ControllerWaits, SlaveWriteNeverDone) {
    Clocked c = clocked_board();
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    orvsim::RemoteMaster rm(c.board, 0, 100000);
    rm.run({orvsim::RemoteMaster::read(0x7F, 1)});
    unsigned e = 0;
    for (int i = 0; i < 100000 && e != I2CSLAVE_WREQ; ++i) e = i2cslave_Listen(0);
    ASSERT_EQ(e, unsigned(I2CSLAVE_WREQ));
    c.board.controller(0).fault_never_done(true);
    std::uint16_t stat = c.board.controller(0).base_port() + 1;
    std::size_t from = c.board.access_log().size();
    EXPECT_FALSE(i2cslave_Write(0, 0xA7));
    EXPECT_STREQ(orvkit_GetErrMsg(), "the I2C module doesn't respond");
    std::vector<Nanos> reads = reads_of(c.board, from, stat);
    expect_wait(c, reads, 100000, 1, reads[99999] + kTick, 499);
}

// --- the reset: the timed phase alone, then 20 ms

TEST(ControllerWaits, ResetBitNeverClears) {
    Clocked c = clocked_board();
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    c.board.controller(0).fault_reset_stuck(true);
    std::uint16_t exctrl = c.board.controller(0).base_port() + 7;
    std::size_t from = c.board.access_log().size();
    EXPECT_FALSE(i2c_Reset(0));
    EXPECT_STREQ(orvkit_GetErrMsg(), "fail to reset I2C module 0");
    std::vector<Nanos> reads = reads_of(c.board, from, exctrl);
    // The set of the reset bit (read, write), then the clock's start reading.
    Nanos t0 = reads[0] + kPort + kTick;
    reads.erase(reads.begin());
    expect_wait(c, reads, 0, 1, t0, 499);
    // No settling delay after a failure.
    EXPECT_EQ(c.board.now(), reads.back());
}

TEST(ControllerWaits, ResetSettlesTwentyMilliseconds) {
    Clocked c = clocked_board();
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    std::uint16_t exctrl = c.board.controller(0).base_port() + 7;
    std::size_t from = c.board.access_log().size();
    EXPECT_TRUE(i2c_Reset(0));
    std::vector<Nanos> reads = reads_of(c.board, from, exctrl);
    // The deciding read, then delay_ms(20): its clock readings back to back.
    Nanos first = reads.back() + kTick;
    Nanos end = c.board.now();
    EXPECT_EQ(c.ms(end) - c.ms(first), 20u);
    EXPECT_EQ(c.ms(end - kTick) - c.ms(first), 19u);
}

// --- the hold after a repeated start's address that ends a read

TEST(ControllerWaits, HoldAfterTheRepeatedStartAddressOfARead) {
    Clocked c = clocked_board();
    c.board.decoder(0).attach(kChip, std::make_shared<orvsim::RegisterChip>());
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 1, 1)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_SetRestartN(0, 0, 1));
    std::uint16_t addr = c.board.controller(0).base_port() + 3;
    std::size_t from = c.board.access_log().size();
    ASSERT_NE(i2cmaster_ReadN(0), 0xFFFFu) << orvkit_GetErrMsg();
    const auto& log = c.board.access_log();
    std::size_t i = from;
    while (i < log.size() && !(log[i].port == addr && log[i].dir == Dir::out)) ++i;
    ASSERT_LT(i + 1, log.size());
    EXPECT_EQ(log[i].value, unsigned(kChip * 2));
    // 150 us on the time-stamp counter (the profile's 1000 MHz, one count
    // per nanosecond), counted from its first reading, then the next access.
    Nanos gap = log[i + 1].time - log[i].time;
    EXPECT_GE(gap, 20 + 150 * orvsim::kMicro + kPort);
    EXPECT_LE(gap, 20 + 150 * orvsim::kMicro + 20 + kPort);
}

}  // namespace waits_test
}  // namespace
