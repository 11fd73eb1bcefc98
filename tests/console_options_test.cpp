// SPDX-License-Identifier: MIT
// The console's command line: the help and the version are printed and the
// program ends without a single port access (no board is even made, so no
// access log is written); an unknown argument is refused the same way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "print_name.hpp"

namespace {
namespace console_options_test {

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // the start of standard output
    std::string err;  // all of standard error
};

ORVTEST_PRINT_BY_NAME(OptionCase);

const OptionCase kOptionCases[] = {
    {"help", {"--help"}, 0, "Usage: ulsonic [-h | --help | -V | --version]\n", ""},
    {"h", {"-h"}, 0, "Usage: ulsonic [-h | --help | -V | --version]\n", ""},
    {"version", {"--version"}, 0, "ulsonic (orvkit) " ULSONIC_OPTIONS_VERSION "\n", ""},
    {"V", {"-V"}, 0, "ulsonic (orvkit) " ULSONIC_OPTIONS_VERSION "\n", ""},
    {"unknown", {"-x"}, 2, "", "ulsonic: unknown argument '-x'\nTry 'ulsonic --help'.\n"},
    {"word_after_help",
     {"--help", "now"},
     2,
     "",
     "ulsonic: unknown argument 'now'\nTry 'ulsonic --help'.\n"},
};

class ConsoleOptions : public testing::TestWithParam<OptionCase> {
  protected:
    void SetUp() override { dir_ = orvtest::make_scratch_dir("console_options"); }
    void TearDown() override {
        for (const char* f : {"/access.log", "/run1.in", "/run1.out", "/run1.err"})
            unlink((dir_ + f).c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_P(ConsoleOptions, PrintsAndEndsWithoutTouchingTheBoard) {
    const OptionCase& c = GetParam();
    std::vector<std::string> words{ULSONIC_OPTIONS_PATH};
    words.insert(words.end(), c.args.begin(), c.args.end());
    orvtest::Outcome r = orvtest::run_in(dir_, words, "log=" + dir_ + "/access.log", "\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
    if (c.out.empty()) {
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);
    // Not one port access: the board's access log is never even written.
    EXPECT_EQ(orvtest::slurp(dir_ + "/access.log"), "");
}

INSTANTIATE_TEST_SUITE_P(Args, ConsoleOptions, testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same log does record the console's normal run, so its absence above
// says something.
TEST_F(ConsoleOptions, WithoutArgumentsTheConsoleRunsAsBefore) {
    orvtest::Outcome r =
        orvtest::run_in(dir_, {ULSONIC_OPTIONS_PATH}, "log=" + dir_ + "/access.log", "q");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Press ENTER to read NXT ultrasonic sensor.", 0), 0u) << r.out;
    EXPECT_NE(orvtest::slurp(dir_ + "/access.log").find("0x"), std::string::npos);
}

}  // namespace console_options_test
}  // namespace
