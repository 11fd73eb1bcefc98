// SPDX-License-Identifier: MIT
// The three tools' own words: -V on each, orvkit-i2c's help in its words
// (COMMAND, each command's short help) and the hint for a bus number left in
// an i2c-tools command line, for every command that takes a bus there.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "print_name.hpp"

namespace {
namespace tool_words_test {

struct Result {
    int status = -1;
    std::string out, err;
};

Result run_tool(const char* program, const std::vector<std::string>& args) {
    orvtest::ChildEnv env(std::string("chip=0x50"));
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    orvtest::ChildArgv argv(words);
    std::string out = orvtest::test_scratch("tool_words_", "out");
    std::string err = orvtest::test_scratch("tool_words_", "err");
    Result r;
    if (auto ws = orvtest::run_with_files(argv, env, "/dev/null", out, err))
        r.status = WIFEXITED(*ws) ? WEXITSTATUS(*ws) : -1;
    r.out = orvtest::slurp(out);
    r.err = orvtest::slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

TEST(ToolVersion, EachToolNamesItsVersionAndBackend) {
    std::vector<std::pair<const char*, std::string>> tools{{ORVKIT_I2C_TOOL, "orvkit-i2c"},
                                                           {ORVKIT_PCI_TOOL, "orvkit-pci"}};
    if (std::string(ORVKIT_RUN_TOOL) != "") tools.push_back({ORVKIT_RUN_TOOL, "orvkit-run"});
    for (const auto& [program, name] : tools) {
        for (const char* flag : {"-V", "--version"}) {
            Result r = run_tool(program, {flag});
            EXPECT_EQ(r.status, 0) << name << " " << flag << ": " << r.err;
            EXPECT_EQ(r.out, name + " " + ORVKIT_VERSION + " (virtual board)\n") << flag;
            EXPECT_EQ(r.err, "");
        }
    }
}

// A huge word is quoted only in part: orvkit-pci's argument, and a PROGRAM
// name under orvkit-run that is not there (one name component too long) or
// cannot be found in PATH.
TEST(ToolWords, AHugeWordGivesAShortLine) {
    const std::string huge(100000, 'x');
    Result pci = run_tool(ORVKIT_PCI_TOOL, {huge});
    EXPECT_EQ(pci.status, 64);
    EXPECT_EQ(pci.err.rfind("orvkit-pci: unexpected argument '" + huge.substr(0, 40) +
                                "...' (100000 characters)\n",
                            0),
              0u)
        << pci.err.substr(0, 200);
    EXPECT_LT(pci.err.size(), 1000u);
    if (std::string(ORVKIT_RUN_TOOL) == "") return;
    const std::string shown = huge.substr(0, 100) + "... (100000 characters)";
    Result bare = run_tool(ORVKIT_RUN_TOOL, {huge});
    EXPECT_EQ(bare.status, 127);
    EXPECT_EQ(bare.err, "orvkit-run: " + shown + ": not found in PATH\n");
    Result path = run_tool(ORVKIT_RUN_TOOL, {"./" + huge});
    EXPECT_EQ(path.status, 126);
    EXPECT_EQ(path.err, "orvkit-run: ./" + huge.substr(0, 98) +
                            "... (100002 characters): File name too long\n");
}

TEST(ToolHelp, MainHelpSaysCommand) {
    Result r = run_tool(ORVKIT_I2C_TOOL, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("SUBCOMMAND"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Subcommands"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Usage: orvkit-i2c [OPTIONS] COMMAND [, COMMAND ...]\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nCommands:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos) << r.out;
}

// Each command's help: its usage with its words, its options, two lines
// that point to the main help; nothing of the main help's epilogue.
TEST(ToolHelp, CommandHelpIsShort) {
    const std::vector<std::pair<std::string, std::string>> commands{
        {"detect", "[FIRST LAST]"},
        {"get", "ADDR [REG [MODE [LEN]]]"},
        {"set", "ADDR REG [VALUE...] [MODE]"},
        {"dump", "ADDR [MODE]"},
        {"transfer", "MSG..."},
        {"recover", ""}};
    for (const auto& [name, words] : commands) {
        Result r = run_tool(ORVKIT_I2C_TOOL, {name, "--help"});
        EXPECT_EQ(r.status, 0) << name;
        std::string usage =
            "Usage: orvkit-i2c " + name + " [OPTIONS]" + (words.empty() ? "" : " " + words) + "\n";
        EXPECT_NE(r.out.find(usage), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Exit status:"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Positionals"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("orvkit-i2c --help"), std::string::npos) << r.out;
        std::size_t lines = 0;
        for (char ch : r.out) lines += ch == '\n';
        EXPECT_LE(lines, 14u) << r.out;
    }
}

// A wrong command line is told in the tool's words, not CLI11's.
TEST(ToolHelp, WrongCommandLineInOwnWords) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, "orvkit-i2c: a command is required: detect, get, set, dump, transfer or recover\n"},
        {{"--bogus", "detect"}, "orvkit-i2c: unknown option '--bogus'\n"},
        {{"detect", "--bogus"}, "orvkit-i2c: unknown option '--bogus'\n"},
        {{"--freq"}, "orvkit-i2c: --freq needs a value (HZ)\n"},
        {{"set", "-m"}, "orvkit-i2c: -m needs a value (MASK)\n"},
    };
    for (const auto& [args, first_line] : cases) {
        Result r = run_tool(ORVKIT_I2C_TOOL, args);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.err, first_line + "orvkit-i2c: see orvkit-i2c --help\n");
    }
}

// An i2c-tools command line with its bus number kept (`i2cdetect -y 0`,
// `i2cget -y 1 0x50 0x10`): refused with what to drop, for every command
// that takes a bus in i2c-tools.
struct BusCase {
    const char* name;
    std::vector<std::string> args;
};

ORVTEST_PRINT_BY_NAME(BusCase);

class BusNumberHint : public ::testing::TestWithParam<BusCase> {};

TEST_P(BusNumberHint, SaysToDropIt) {
    Result r = run_tool(ORVKIT_I2C_TOOL, GetParam().args);
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("bus number"), std::string::npos) << r.err;
}

const BusCase kBusCases[] = {
    {"Detect", {"detect", "-y", "0"}},
    {"DetectRange", {"detect", "-y", "1", "0x10", "0x20"}},
    {"Get", {"get", "-y", "1", "0x50", "0x10"}},
    {"GetBusZero", {"get", "-y", "0", "0x50"}},
    {"Set", {"set", "-y", "1", "0x50", "0x10", "0xab"}},
    {"Dump", {"dump", "-y", "1", "0x50"}},
    {"DumpBusZero", {"dump", "-y", "0", "0x50"}},
    {"Transfer", {"transfer", "-y", "0", "w1@0x50", "0x00", "r1"}},
    {"TransferBusOne", {"transfer", "-y", "1", "w1@0x50", "0x00", "r1"}},
};

INSTANTIATE_TEST_SUITE_P(Commands, BusNumberHint, ::testing::ValuesIn(kBusCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace tool_words_test
}  // namespace
