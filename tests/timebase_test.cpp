// SPDX-License-Identifier: MIT
// The time base: the microsecond busy-wait on the time-stamp counter and the
// millisecond clock on the tick counter, in the board's virtual time.
#include <gtest/gtest.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "sim_board.hpp"
#include "print_name.hpp"

using orvsim::Board;
using orvsim::kMicro;
using orvsim::kMilli;
using orvsim::kSecond;
using orvsim::Nanos;
using orvsim::Profile;

namespace {

constexpr std::int64_t kTickHz = 1193180;

std::uint64_t tsc_now(const Board& board) {
    return board.tsc_at(board.now());
}

// --- the board's clocks and what reading them costs

// A pass of the busy-wait and a tick read cost the processor's cycles, so a
// slower processor clock makes them longer.
struct CostCase {
    const char* name;
    Profile profile;
    Nanos tsc_read;
    Nanos tick_read;
};

ORVTEST_PRINT_BY_NAME(CostCase);

class ReadCosts : public testing::TestWithParam<CostCase> {};

TEST_P(ReadCosts, FollowTheProcessorClock) {
    const CostCase& c = GetParam();
    auto& board = orvtest::install_board(c.profile);
    EXPECT_EQ(board.costs.tsc_read, c.tsc_read);
    EXPECT_EQ(board.costs.tick_read, c.tick_read);
    EXPECT_EQ(board.costs.port_access, kMicro);  // legacy I/O, whatever the clock
}

INSTANTIATE_TEST_SUITE_P(Clocks, ReadCosts,
                         testing::Values(
                             // 65 and 1000 cycles.
                             CostCase{"at_1000", Profile::for_cpu(21), 65, 1000},
                             CostCase{"at_500", Profile::for_cpu(21).with_straps(3, 2), 130, 2000},
                             CostCase{"at_1500", Profile::for_cpu(23).with_straps(3, 26), 43, 667},
                             CostCase{"at_166", Profile::for_cpu(21).with_straps(0, 1), 392, 6024}),
                         [](const testing::TestParamInfo<CostCase>& info) {
                             return std::string(info.param.name);
                         });

// The counters as the board answers them, exact over the whole 64-bit range
// of board time.
TEST(BoardClocks, AreExactFarIntoTheRun) {
    Profile slow = Profile::for_cpu(23).with_straps(3, 25);  // 1466 MHz
    Profile fast = Profile::for_cpu(23).with_straps(3, 26);  // 1500 MHz
    Board a(slow), b(fast);
    EXPECT_EQ(a.tsc_at(999), 1464u);
    EXPECT_EQ(a.tsc_at(Nanos(1) << 40), 1611884046319u);
    EXPECT_EQ(b.tsc_at(1), 1u);
    EXPECT_EQ(b.tsc_at((Nanos(1) << 63) + 999), 13835058055282165210u);
    EXPECT_EQ(a.ticks_at(kSecond - 1), 1193179);
    EXPECT_EQ(a.ticks_at(kSecond), 1193180);
    EXPECT_EQ(a.ticks_at(Nanos(1) << 40), 1311915284);
}

// --- delay_us

struct DelayCase {
    const char* name;
    Profile profile;
    bool identify;        // run io_Init first
    int version;          // board version for that start
    std::uint64_t clock;  // counts per microsecond the wait should use
    std::uint32_t us;
    Nanos tsc_read;  // cost of one counter read
};

ORVTEST_PRINT_BY_NAME(DelayCase);

class DelayUs : public testing::TestWithParam<DelayCase> {};

TEST_P(DelayUs, WaitsAtLeastUsTimesClockCounts) {
    const DelayCase& c = GetParam();
    auto& board = orvtest::install_board(c.profile);
    board.costs.tsc_read = c.tsc_read;
    if (c.identify) {
        ASSERT_TRUE(orvkit_SetOVVer(c.version));
        ASSERT_EQ(io_Init(), 0);
    }
    std::uint64_t before = tsc_now(board);
    std::uint64_t runs = board.tsc_read_runs();
    delay_us(c.us);
    std::uint64_t counts = tsc_now(board) - before;
    std::uint64_t wanted = std::uint64_t(c.us) * c.clock;
    EXPECT_GE(counts, wanted);
    // It stops soon after: within a couple of counter reads for each 2^31
    // counts waited (long requests go in pieces).
    std::uint64_t read_counts = board.tsc_at(c.tsc_read);
    EXPECT_LE(counts, wanted + (4 + 2 * (wanted >> 31)) * read_counts);
    EXPECT_EQ(board.tsc_read_runs() - runs, 1u);
}

const Profile kA = Profile::for_cpu(21);
const Profile kD = Profile::for_cpu(23);

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayUs,
    testing::Values(
        DelayCase{"at_1000", kA, true, OV_100, 1000, 100, 20},
        DelayCase{"at_500", kA.with_straps(3, 2), true, OV_100, 500, 100, 20},
        DelayCase{"at_1500", kD.with_straps(3, 26), true, OV_101, 1500, 100, 20},
        DelayCase{"at_memory_clock_166", kA.with_straps(0, 1), true, OV_100, 166, 250, 20},
        // Until a start reads the clock, the wait assumes 1000 MHz, whatever
        // the processor really runs at.
        DelayCase{"before_identification", kA.with_straps(3, 2), false, OV_100, 1000, 100, 20},
        // A strap code without a clock reads as 0; the wait then takes 1000.
        DelayCase{"clock_code_0", kA.with_straps(3, 0), true, OV_100, 1000, 100, 20},
        DelayCase{"clock_code_31", kA.with_straps(3, 31), true, OV_100, 1000, 100, 20},
        // The largest request that fits 32 bits of counts, and beyond it.
        DelayCase{"full_span_at_1000", kA, true, OV_100, 1000, 4294967, 10 * kMicro},
        DelayCase{"beyond_span_at_1000", kA, true, OV_100, 1000, 5000000, 10 * kMicro},
        DelayCase{"beyond_span_at_1500", kD.with_straps(3, 26), true, OV_101, 1500, 3000000,
                  10 * kMicro},
        DelayCase{"longest_request", kA, true, OV_100, 1000, 0xFFFFFFFFu, kMilli}),
    [](const testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.name); });

TEST(DelayUs, ZeroReadsTheCounterTwiceAndNothingElse) {
    auto& board = orvtest::install_board();
    std::uint64_t reads = board.tsc_reads();
    std::uint64_t ports = board.port_access_count();
    std::uint64_t ticks = board.tick_reads();
    delay_us(0);
    EXPECT_EQ(board.tsc_reads() - reads, 2u);
    EXPECT_EQ(board.port_access_count(), ports);
    EXPECT_EQ(board.tick_reads(), ticks);
}

TEST(DelayUs, AWrapOfTheLow32BitsIsHarmless) {
    auto& board = orvtest::install_board();  // 1000 MHz: one count per nanosecond
    board.costs.tsc_read = 20;
    board.run_until((Nanos(1) << 32) - 30 * kMicro);
    std::uint64_t before = tsc_now(board);
    delay_us(100);
    std::uint64_t after = tsc_now(board);
    ASSERT_GT(after, std::uint64_t(1) << 32);  // the wait did cross the wrap
    EXPECT_GE(after - before, 100000u);
    EXPECT_LE(after - before, 100000u + 60u);
}

TEST(DelayUs, LeavesInterruptsAlone) {
    auto& board = orvtest::install_board();
    board.cli();
    delay_us(10);
    EXPECT_FALSE(board.interrupts_enabled());
}

// --- timer_nowtime

// The tick count that timer_nowtime's origin was taken at, given the board
// time just before its first call: the first read is charged, then answered.
std::int64_t origin_tick(const Board& board, Nanos before_first_call) {
    return board.ticks_at(before_first_call + board.costs.tick_read);
}

// Moves the board on so that the next tick read answers exactly `tick`.
void next_read_at_tick(Board& board, std::int64_t tick) {
    std::int64_t rel = tick - board.profile().tick_origin;
    // The first time at which the tick count reaches `rel`, exact in 64 bits:
    // whole seconds of ticks first, then the rest rounded up.
    std::uint64_t whole = std::uint64_t(rel) / kTickHz, part = std::uint64_t(rel) % kTickHz;
    Nanos t = whole * kSecond + (part * kSecond + kTickHz - 1) / kTickHz;
    ASSERT_EQ(board.ticks_at(t), tick);
    ASSERT_GE(t, board.now() + board.costs.tick_read);
    board.run_until(t - board.costs.tick_read);
}

// The smallest tick difference that reads as `ms` milliseconds.
std::int64_t ticks_for_ms(std::uint64_t ms) {
    return std::int64_t(ms / 1000 * kTickHz + (ms % 1000 * kTickHz + 999) / 1000);
}

struct FirstCallCase {
    std::int64_t apart;  // ticks between the first call's two readings
    std::uint32_t ms;
};

void PrintTo(const FirstCallCase& c, std::ostream* os) {
    *os << c.apart << " ticks apart";
}

class TimerFirstCall : public testing::TestWithParam<FirstCallCase> {};

TEST_P(TimerFirstCall, ReadsTwiceAndCountsFromTheFirstReading) {
    const FirstCallCase& c = GetParam();
    auto& board = orvtest::install_board();
    // Choose the cost of a tick read so that the two readings of the first
    // call lie exactly `apart` ticks apart.
    Nanos cost = std::max<Nanos>(1, Nanos(c.apart * std::int64_t(kSecond) / kTickHz) - 2);
    while (board.ticks_at(2 * cost) - board.ticks_at(cost) != c.apart) ++cost;
    board.costs.tick_read = cost;
    EXPECT_EQ(timer_nowtime(), c.ms);
    EXPECT_EQ(board.tick_reads(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Apart, TimerFirstCall,
                         testing::Values(FirstCallCase{0, 0}, FirstCallCase{1, 0},
                                         FirstCallCase{1193, 0}, FirstCallCase{1194, 1},
                                         FirstCallCase{1193180, 1000}));

struct ConversionCase {
    const char* name;
    std::int64_t origin;  // the board's tick count at time 0
    std::int64_t ticks;   // since the origin of the clock
    std::uint32_t ms;
};

ORVTEST_PRINT_BY_NAME(ConversionCase);

class TimerConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(TimerConversion, WholeMillisecondsTruncated) {
    const ConversionCase& c = GetParam();
    Profile profile = Profile::for_cpu(21);
    profile.tick_origin = c.origin;
    auto& board = orvtest::install_board(profile);
    board.run_until(5 * kMilli);
    std::int64_t origin = origin_tick(board, board.now());
    ASSERT_EQ(timer_nowtime(), 0u);
    next_read_at_tick(board, origin + c.ticks);
    EXPECT_EQ(timer_nowtime(), c.ms);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, TimerConversion,
    testing::Values(ConversionCase{"t1193", 0, 1193, 0}, ConversionCase{"t1194", 0, 1194, 1},
                    ConversionCase{"t1193180", 0, 1193180, 1000},
                    ConversionCase{"t2386359", 0, 2386359, 1999},
                    ConversionCase{"large_origin", std::int64_t(1) << 50, 1193180, 1000},
                    // Past 2^32 ms only the low 32 bits remain.
                    ConversionCase{"wrapped", 0, ticks_for_ms((std::uint64_t(1) << 32) + 5), 5}),
    [](const testing::TestParamInfo<ConversionCase>& info) {
        return std::string(info.param.name);
    });

// The pattern of the library's time-outs: give up once timer_nowtime() - start,
// in unsigned 32-bit arithmetic, exceeds 499.
struct TimeoutCase {
    const char* name;
    std::uint64_t start_ms;   // clock reading at the start of the wait
    std::int64_t tick_phase;  // ticks into that millisecond
};

ORVTEST_PRINT_BY_NAME(TimeoutCase);

class Timeout : public testing::TestWithParam<TimeoutCase> {};

TEST_P(Timeout, GivesUpOnlyAfterMoreThan499Milliseconds) {
    const TimeoutCase& c = GetParam();
    auto& board = orvtest::install_board();
    std::int64_t origin = origin_tick(board, board.now());
    timer_nowtime();
    next_read_at_tick(board, origin + ticks_for_ms(c.start_ms) + c.tick_phase);
    Nanos begun = board.now() + board.costs.tick_read;
    std::uint32_t start = timer_nowtime();
    ASSERT_EQ(start, std::uint32_t(c.start_ms));
    std::uint32_t last;
    while ((last = timer_nowtime()) - start <= 499) {
    }
    Nanos waited = board.now() - begun;
    EXPECT_GT(waited, 499 * kMilli);
    EXPECT_LE(waited, 501 * kMilli);
    if (c.start_ms + 500 >= (std::uint64_t(1) << 32)) {
        EXPECT_LT(last, start);  // it did wrap
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, Timeout,
    testing::Values(TimeoutCase{"early", 3, 0}, TimeoutCase{"late_in_its_ms", 3, 1192},
                    TimeoutCase{"across_wrap", (std::uint64_t(1) << 32) - 200, 0},
                    TimeoutCase{"across_wrap_late_in_its_ms", (std::uint64_t(1) << 32) - 1, 1192}),
    [](const testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

// --- delay_ms

TEST(DelayMs, ZeroReadsTheClockTwice) {
    auto& board = orvtest::install_board();
    timer_nowtime();
    std::uint64_t reads = board.tick_reads();
    delay_ms(0);
    EXPECT_EQ(board.tick_reads() - reads, 2u);
}

TEST(DelayMs, AFirstDelaySetsTheOrigin) {
    auto& board = orvtest::install_board();
    board.run_until(7 * kSecond);
    delay_ms(0);
    // Its first clock reading took two tick reads, the second one more.
    EXPECT_EQ(board.tick_reads(), 3u);
    EXPECT_EQ(timer_nowtime(), 0u);
}

TEST(DelayMs, EndsOnceTheClockHasAdvancedByTheRequest) {
    auto& board = orvtest::install_board();
    std::int64_t origin = origin_tick(board, board.now());
    timer_nowtime();
    // Half-way into millisecond 40, so neighbouring readings agree.
    next_read_at_tick(board, origin + ticks_for_ms(40) + 596);
    Nanos begun = board.now();
    EXPECT_EQ(timer_nowtime(), 40u);
    delay_ms(20);
    EXPECT_EQ(timer_nowtime(), 60u);
    Nanos waited = board.now() - begun;
    EXPECT_GT(waited, 19 * kMilli);
    EXPECT_LT(waited, 21 * kMilli);
}

// The clock plus the request passing 2^32: the wait still lasts the request,
// measured as an elapsed time that survives the wrap.
TEST(DelayMs, AnEndValuePast2To32StillWaitsTheRequest) {
    auto& board = orvtest::install_board();
    std::int64_t origin = origin_tick(board, board.now());
    timer_nowtime();
    // Half-way into its millisecond, five before the wrap.
    next_read_at_tick(board, origin + ticks_for_ms((std::uint64_t(1) << 32) - 5) + 596);
    Nanos begun = board.now();
    delay_ms(10);
    EXPECT_EQ(timer_nowtime(), 5u);
    Nanos waited = board.now() - begun;
    EXPECT_GT(waited, 9 * kMilli);
    EXPECT_LT(waited, 11 * kMilli);
}

}  // namespace
