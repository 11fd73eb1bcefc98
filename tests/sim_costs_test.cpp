// SPDX-License-Identifier: MIT
// ORVKIT_SIM's costs= and log=, and the access log's text form: what lets the
// in-process build and orvkit-run be compared access for access.
#include <gtest/gtest.h>

#include <string>

#include "access_text.hpp"
#include "board.hpp"
#include "sim_config.hpp"
#include "scratch_dir.hpp"

namespace {

using orvsim::parse_sim_config;

TEST(SimCosts, NamedCostsAreSetAndTheOthersKeptAsTheBoardHasThem) {
    const orvsim::Costs plain = orvsim::Board().costs;
    auto board = orvsim::make_board(parse_sim_config("costs=tsc:5000,irq:0"));
    EXPECT_EQ(board->costs.tsc_read, 5000u);
    EXPECT_EQ(board->costs.irq_flag, 0u);
    EXPECT_EQ(board->costs.port_access, plain.port_access);
    EXPECT_EQ(board->costs.tick_read, plain.tick_read);

    board = orvsim::make_board(parse_sim_config("costs=port:7,tick:1000000,tsc:1,irq:3"));
    EXPECT_EQ(board->costs.port_access, 7u);
    EXPECT_EQ(board->costs.tick_read, 1000000u);
    EXPECT_EQ(board->costs.tsc_read, 1u);
    EXPECT_EQ(board->costs.irq_flag, 3u);
    // The cost is what an access takes.
    board->port_in(0x80, 1);
    EXPECT_EQ(board->now(), 7u);
}

TEST(SimCosts, TheAccessLogIsKeptOnlyWhenLogIsGiven) {
    std::string path = orvtest::temp_dir() + "sim-costs-log.txt";
    auto quiet = orvsim::make_board(parse_sim_config(""));
    quiet->port_in(0x80, 1);
    EXPECT_TRUE(quiet->access_log().empty());
    auto logged = orvsim::make_board(parse_sim_config("log=" + path));
    logged->port_in(0x80, 1);
    EXPECT_EQ(logged->access_log().size(), 1u);
    EXPECT_EQ(parse_sim_config("log=" + path).log, path);
}

TEST(SimCosts, RefusesWhatIsNotACost) {
    struct Bad {
        const char* text;
        const char* message;
    };
    const char* const form = " is not NAME:NANOSECONDS (port, tsc, tick or irq; 0 to 1000000)";
    for (const Bad& b : {
             Bad{"costs=", "costs: empty entry"},
             Bad{"costs=tsc", "costs: 'tsc'"},
             Bad{"costs=tsc:", "costs: 'tsc:'"},
             Bad{"costs=tsc:-1", "costs: 'tsc:-1'"},
             Bad{"costs=tsc:0x10", "costs: 'tsc:0x10'"},
             Bad{"costs=tsc:1000001", "costs: 'tsc:1000001'"},
             Bad{"costs=clock:5", "costs: 'clock:5'"},
             Bad{"costs=tsc:5,", "costs: empty entry"},
         }) {
        try {
            parse_sim_config(b.text);
            ADD_FAILURE() << "accepted: " << b.text;
        } catch (const orvsim::ConfigError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(b.message) + form);
        }
    }
    for (auto [text, message] : {std::pair{"costs=tsc:1,tsc:2", "costs: tsc is given twice"},
                                 std::pair{"costs=tsc:1 costs=port:1", "costs is given twice"},
                                 std::pair{"log=", "log: needs a file name"},
                                 std::pair{"costs=tick:0",
                                           "costs: tick:0 would stop virtual time (a wait reads "
                                           "the counter until time has passed); give it at least "
                                           "1 ns"},
                                 std::pair{"costs=tsc:0",
                                           "costs: tsc:0 would stop virtual time (a wait reads "
                                           "the counter until time has passed); give it at least "
                                           "1 ns"}}) {
        try {
            parse_sim_config(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const orvsim::ConfigError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(AccessText, OneLinePerAccessAndBackAgain) {
    using orvsim::Access;
    using orvsim::Dir;
    struct Case {
        Access access;
        const char* line;
    };
    for (const Case& c : {
             Case{{1000, 0xCF8, 4, Dir::out, 0x80000090, false}, "1000 0x0cf8 4 out 0x80000090"},
             Case{{2000, 0x7B, 1, Dir::in, 0x06, true}, "2000 0x007b 1 in 0x06"},
             Case{{18446744073709551615ull, 0xFFFF, 2, Dir::in, 0xFFFF, true},
                  "18446744073709551615 0xffff 2 in 0xffff"},
         }) {
        EXPECT_EQ(orvsim::access_line(c.access), c.line);
        auto back = orvsim::parse_access_line(c.line);
        ASSERT_TRUE(back) << c.line;
        EXPECT_EQ(back->time, c.access.time);
        EXPECT_EQ(back->port, c.access.port);
        EXPECT_EQ(back->width, c.access.width);
        EXPECT_EQ(back->dir, c.access.dir);
        EXPECT_EQ(back->value, c.access.value);
    }
    for (const char* no :
         {"# time_ns port width dir value", "", "1000 0x0cf8 3 out 0x00", "1000 0x10000 1 in 0x00",
          "1000 0x0080 1 up 0x00", "1000 0x0080 1 in 0x00 more"})
        EXPECT_FALSE(orvsim::parse_access_line(no)) << no;
}

}  // namespace
