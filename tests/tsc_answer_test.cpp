// SPDX-License-Identifier: MIT
// The board's time-stamp counter answer, carried forward from read to read,
// against a plain reference that knows only the costs of the accesses and
// the formula count = time x MHz / 1000: access for access over long mixed
// runs at several processor clocks, and over the library's own busy-waits.
#include <gtest/gtest.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sim_board.hpp"
#include "print_name.hpp"

using orvsim::Board;
using orvsim::kMicro;
using orvsim::Nanos;
using orvsim::Profile;

namespace {

// The count at time t, in 128 bits and then cut to the counter's 64.
std::uint64_t reference_count(Nanos t, std::uint64_t mhz) {
    return std::uint64_t((unsigned __int128)t * mhz / 1000);
}

// What the reference knows: the time, the reads and the runs of reads that
// the accesses so far make.
struct Reference {
    Nanos now;
    std::uint64_t reads = 0;
    std::uint64_t runs = 0;
    bool in_run = false;
};

struct Clock {
    const char* name;
    Profile profile;
    int version;  // the board version its identification needs
};

ORVTEST_PRINT_BY_NAME(Clock);

const Profile kA = Profile::for_cpu(21);
const Profile kD = Profile::for_cpu(23);

// Clocks whose counts per nanosecond are whole (1000), halves (500), and
// fractions of every kind (166, 333, 866, 1466).
const std::vector<Clock> kClocks = {
    {"at_1000", kA, OV_100},
    {"at_500", kA.with_straps(3, 2), OV_100},
    {"at_166", kA.with_straps(0, 1), OV_100},
    {"at_333", kA.with_straps(5, 1), OV_100},
    {"at_866", kA.with_straps(3, 7), OV_100},
    {"at_1466", kD.with_straps(3, 25), OV_101},
};

class TscAnswer : public testing::TestWithParam<Clock> {};

// Reads in runs of every length between port accesses, tick reads, CLI/STI,
// events that fall due in the middle of a run, jumps of time, and changes of
// the read's cost (0 among them), from early on and far into the 64-bit range.
TEST_P(TscAnswer, MatchesThePlainAnswerAccessForAccess) {
    for (Nanos origin : {Nanos(0), Nanos(1) << 40, (Nanos(1) << 63) + 999}) {
        SCOPED_TRACE(testing::Message() << "from " << origin);
        Board board(GetParam().profile);
        board.set_logging(false);
        const std::uint64_t mhz = board.profile().tsc_mhz;
        ASSERT_EQ(mhz, GetParam().profile.tsc_mhz);
        board.run_until(origin);
        Reference ref{origin};
        std::mt19937_64 random(mhz * 7919 + origin % 97);
        auto pick = [&](std::uint64_t n) { return random() % n; };
        const Nanos tsc_costs[] = {board.costs.tsc_read, 0, 1, 7, 20, 65, 999, 1000, 1001, 4321};
        std::uint64_t events_run = 0;
        for (int op = 0; op < 1500 && !HasFailure(); ++op) {
            switch (pick(8)) {
                case 0:
                case 1:
                case 2: {  // a run of counter reads, as a busy-wait makes
                    std::uint64_t n = 1 + pick(pick(4) == 0 ? 3000 : 40);
                    for (std::uint64_t i = 0; i < n; ++i) {
                        ref.now += board.costs.tsc_read;
                        ++ref.reads;
                        ref.runs += !ref.in_run;
                        ref.in_run = true;
                        std::uint64_t answer = board.rdtsc();
                        if (answer != reference_count(ref.now, mhz)) {
                            ADD_FAILURE()
                                << "read " << ref.reads << " at " << ref.now << ": " << answer
                                << " instead of " << reference_count(ref.now, mhz);
                            break;
                        }
                    }
                    break;
                }
                case 3:  // a port access ends a run
                    ref.now += board.costs.port_access;
                    ref.in_run = false;
                    if (pick(2))
                        board.port_out(0x80, 1, std::uint32_t(op));
                    else
                        EXPECT_EQ(board.port_in(0x80, 1), 0xFFu);
                    break;
                case 4:  // tick reads and CLI/STI cost time but leave a run going
                    if (pick(2)) {
                        ref.now += board.costs.tick_read;
                        EXPECT_EQ(board.ticks(), board.ticks_at(ref.now));
                    } else {
                        ref.now += board.costs.irq_flag;
                        board.cli();
                        board.sti();
                        ref.now += board.costs.irq_flag;
                    }
                    break;
                case 5: {  // an event that falls due soon, in a run or between
                    Nanos when = ref.now + pick(3 * board.costs.tsc_read + 50);
                    board.schedule_at(when, [&board, &events_run, when] {
                        ++events_run;
                        EXPECT_EQ(board.now(), when);
                    });
                    break;
                }
                case 6:  // another cost for a read
                    board.costs.tsc_read = tsc_costs[pick(std::size(tsc_costs))];
                    break;
                case 7:  // time moves on by itself
                    ref.now += pick(2 * kMicro);
                    board.run_until(ref.now);
                    break;
            }
            ASSERT_EQ(board.now(), ref.now) << "after operation " << op;
        }
        board.run_until(ref.now + 10000);
        EXPECT_GT(ref.reads, 10000u);
        EXPECT_GT(events_run, 50u);
        EXPECT_EQ(board.tsc_reads(), ref.reads);
        EXPECT_EQ(board.tsc_read_runs(), ref.runs);
        EXPECT_EQ(board.tsc_at(board.now()), reference_count(board.now(), mhz));
    }
}

// The library's own busy-wait, run on the installed board between port
// accesses, ends after exactly the reads and at exactly the time that the
// reference's counts give for the same loop.
TEST_P(TscAnswer, LibraryWaitsEndWhereThePlainAnswerEndsThem) {
    Board& board = orvtest::install_board(GetParam().profile);
    board.set_logging(false);
    ASSERT_TRUE(orvkit_SetOVVer(GetParam().version));
    ASSERT_EQ(io_Init(), 0);
    const std::uint64_t mhz = board.profile().tsc_mhz;
    const std::uint32_t c = std::uint32_t(io_GetCPUCLK());
    ASSERT_EQ(c, mhz);
    Reference ref{board.now()};
    ref.reads = board.tsc_reads();
    ref.runs = board.tsc_read_runs();
    std::mt19937_64 random(mhz);
    for (int wait = 0; wait < 300; ++wait) {
        std::uint32_t us = std::uint32_t(random() % 120);
        if (wait % 3 == 0) board.costs.tsc_read = 1 + random() % 400;
        // The loop as the library runs it, on the reference's counts.
        auto read = [&] {
            ref.now += board.costs.tsc_read;
            ++ref.reads;
            return std::uint32_t(reference_count(ref.now, mhz));
        };
        std::uint32_t start = read();
        while ((read() - start) / c < us) {
        }
        ++ref.runs;
        delay_us(us);
        ASSERT_EQ(board.now(), ref.now) << "wait " << wait << " of " << us << " us";
        ASSERT_EQ(board.tsc_reads(), ref.reads) << "wait " << wait;
        ref.now += board.costs.port_access;
        board.port_in(0x80, 1);
    }
    EXPECT_EQ(board.tsc_read_runs(), ref.runs);
}

INSTANTIATE_TEST_SUITE_P(Clocks, TscAnswer, testing::ValuesIn(kClocks),
                         [](const testing::TestParamInfo<Clock>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
