// SPDX-License-Identifier: MIT
// A program may report through the library from its own static constructors,
// before main and in any order with the library's initialisation: the error
// output device must already be standard error then, and a log file chosen
// that early must stay chosen.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <orvkit/common.h>

#include "scratch_dir.hpp"

namespace {

std::string early_log() {
    return orvtest::temp_dir() + "early-output.log";
}

struct EarlyReporter {
    bool opened;
    EarlyReporter() {
        opened = err_SetLogFile(early_log().c_str());
        errmsg("early %d\n", 1);
    }
};
EarlyReporter early;

TEST(EarlyOutput, ALogFileChosenBeforeMainKeepsEveryMessage) {
    ASSERT_TRUE(early.opened);
    errmsg("late %d\n", 2);
    err_CloseLogFile();
    std::ifstream in(early_log());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "early 1\nlate 2\n");
}

}  // namespace
