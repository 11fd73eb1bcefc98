// SPDX-License-Identifier: MIT
// The README's parity table, row by row, against i2c-tools itself: each row
// runs Debian's i2cdetect, i2cget, i2cset, i2cdump or i2ctransfer on a fake
// /dev/i2c-0 (the LD_PRELOAD shim of i2c_tools_shim.cpp) and orvkit-i2c on
// the virtual board, both with the same chip= words, and compares their
// standard output byte for byte and whether each ends with status 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "missing_tool.hpp"

namespace {
namespace i2c_tools_parity_test {

// Registers from 0: text, a NUL, 0xff, a control byte, DEL and high bytes,
// so that the dumps' character column meets each kind.
const char kChips[] = "chip=0x50:4f7276616e6520626f61726400ff017f80c0ee chip=0x23:0102";

struct Outcome {
    int status = -1;  // the wait status
    std::string out, err;
};

bool ok(const Outcome& r) {
    return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

std::string describe(const Outcome& r) {
    if (WIFSIGNALED(r.status)) return "killed by signal " + std::to_string(WTERMSIG(r.status));
    return "status " + std::to_string(WEXITSTATUS(r.status));
}

// Runs `words` with ORVKIT_SIM=kChips (and `extra` in the environment);
// with `closed_output` its standard output is a pipe whose reader has gone.
Outcome run_program(std::vector<std::string> words, const std::vector<std::string>& extra,
                    bool closed_output = false) {
    orvtest::ChildEnv env(std::string(kChips), extra);
    orvtest::ChildArgv argv(std::move(words));
    std::string out = orvtest::test_scratch("parity_", "out");
    std::string err = orvtest::test_scratch("parity_", "err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    int pipe_fds[2] = {-1, -1};
    if (closed_output) {
        if (pipe(pipe_fds) != 0) std::abort();
        close(pipe_fds[0]);
        posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, pipe_fds[1]);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Both programs start with SIGPIPE at its default, as from a shell.
    orvtest::DefaultSigpipe attr;
    Outcome r;
    pid_t pid;
    if (posix_spawn(&pid, argv.program(), &fa, attr.get(), argv.get(), env.get()) == 0)
        waitpid(pid, &r.status, 0);
    if (closed_output) close(pipe_fds[1]);
    posix_spawn_file_actions_destroy(&fa);
    r.out = orvtest::slurp(out);
    r.err = orvtest::slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t j = line.find(' ', i);
        if (j == std::string::npos) j = line.size();
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j + 1;
    }
    return words;
}

struct Row {
    const char* name;
    const char* i2c_tools;   // the i2c-tools command line (program first)
    const char* orvkit_i2c;  // orvkit-i2c's words for the same
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.i2c_tools;
}

class Parity : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        if (std::string(ORVKIT_I2C_TOOLS_DIR).empty())
            ORVTEST_MISSING_TOOL("i2c-tools is not installed (apt-get install i2c-tools)");
    }

    Outcome i2c_tools(bool closed_output = false) {
        std::vector<std::string> words = split(GetParam().i2c_tools);
        words[0] = std::string(ORVKIT_I2C_TOOLS_DIR) + "/" + words[0];
        return run_program(words, {std::string("LD_PRELOAD=") + ORVKIT_I2C_TOOLS_SHIM},
                           closed_output);
    }

    Outcome orvkit_i2c(bool closed_output = false) {
        std::vector<std::string> words = split(GetParam().orvkit_i2c);
        words.insert(words.begin(), ORVKIT_I2C_TOOL);
        return run_program(words, {}, closed_output);
    }
};

TEST_P(Parity, SameOutputSameSuccess) {
    Outcome theirs = i2c_tools(), ours = orvkit_i2c();
    EXPECT_EQ(ours.out, theirs.out)
        << "i2c-tools' stderr: " << theirs.err << "\norvkit-i2c's stderr: " << ours.err;
    EXPECT_EQ(ok(ours), ok(theirs)) << "i2c-tools: " << describe(theirs) << ", " << theirs.err
                                    << "\norvkit-i2c: " << describe(ours) << ", " << ours.err;
    // The shim is really in place: i2c-tools found its bus.
    EXPECT_EQ(theirs.err.find("Could not open file"), std::string::npos) << theirs.err;
}

// Rows of the README's table called "same".
const Row kRows[] = {
    // i2cdetect: the default probe (quick write or read by address) and -r.
    {"DetectRead", "i2cdetect -y -r 0", "detect -y -r"},
    {"Detect", "i2cdetect -y 0", "detect"},
    {"DetectRange", "i2cdetect -y -r 0 0x10 0x60", "detect -r 0x10 0x60"},
    {"DetectAllRange", "i2cdetect -y -a -r 0 0x03 0x7f", "detect -a -r 0x03 0x7f"},
    // -q: the quick write of every address.
    {"DetectQuick", "i2cdetect -y -q 0", "detect -q"},
    {"DetectQuickRange", "i2cdetect -y -q 0 0x10 0x60", "detect -q 0x10 0x60"},
    // i2cget: the current register, b (default), w, c, i with and without LEN.
    {"GetCurrent", "i2cget -y 0 0x50", "get 0x50"},
    {"GetByteDefault", "i2cget -y 0 0x50 0x02", "get 0x50 0x02"},
    {"GetByte", "i2cget -f -y 0 0x50 0x0d b", "get -f -y 0x50 0x0d b"},
    {"GetWord", "i2cget -y 0 0x50 0x02 w", "get 0x50 0x02 w"},
    {"GetConsecutive", "i2cget -y 0 0x50 0x02 c", "get 0x50 0x02 c"},
    {"GetBlockDefaultLength", "i2cget -y 0 0x50 0x02 i", "get 0x50 0x02 i"},
    {"GetBlock", "i2cget -y 0 0x50 0x0a i 5", "get 0x50 0x0a i 5"},
    {"GetAbsent", "i2cget -y 0 0x51 0x02", "get 0x51 0x02"},
    {"GetAbsentCurrent", "i2cget -y 0 0x51", "get 0x51"},
    {"GetBadMode", "i2cget -y 0 0x50 0x02 q", "get 0x50 0x02 q"},
    // i2cset: b, w, c, i, no value, -r, -m.
    {"SetByte", "i2cset -f -y 0 0x50 0x10 0xab b", "set -f -y 0x50 0x10 0xab b"},
    {"SetByteDefault", "i2cset -y 0 0x50 0x10 0xab", "set 0x50 0x10 0xab"},
    {"SetReadback", "i2cset -y -r 0 0x50 0x10 0xab b", "set -r 0x50 0x10 0xab b"},
    {"SetWordReadback", "i2cset -y -r 0 0x50 0x10 0xabcd w", "set -r 0x50 0x10 0xabcd w"},
    {"SetRegisterOnly", "i2cset -y 0 0x50 0x10", "set 0x50 0x10"},
    {"SetConsecutive", "i2cset -y 0 0x50 0x10 c", "set 0x50 0x10 c"},
    {"SetBlock", "i2cset -y 0 0x50 0x10 1 2 3 i", "set 0x50 0x10 1 2 3 i"},
    {"SetMaskReadback", "i2cset -y -m 0xf0 -r 0 0x50 0x00 0x10 b",
     "set -m 0xf0 -r 0x50 0x00 0x10 b"},
    {"SetAbsent", "i2cset -y 0 0x51 0x00 0x10 b", "set 0x51 0x00 0x10 b"},
    // i2cdump: every mode, whole and in part; a chip that does not answer.
    {"DumpByte", "i2cdump -f -y 0 0x50 b", "dump -f -y 0x50 b"},
    {"DumpConsecutive", "i2cdump -y 0 0x50 c", "dump 0x50 c"},
    {"DumpBlock", "i2cdump -y 0 0x50 i", "dump 0x50 i"},
    {"DumpWord", "i2cdump -y 0 0x50 w", "dump 0x50 w"},
    {"DumpByteRange", "i2cdump -y -r 0x05-0x1a 0 0x50 b", "dump -r 0x05-0x1a 0x50 b"},
    {"DumpConsecutiveRange", "i2cdump -y -r 0x05-0x1a 0 0x50 c", "dump -r 0x05-0x1a 0x50 c"},
    {"DumpBlockRange", "i2cdump -y -r 0x05-0x1a 0 0x50 i", "dump -r 0x05-0x1a 0x50 i"},
    {"DumpWordRange", "i2cdump -y -r 0x03-0x1a 0 0x50 w", "dump -r 0x03-0x1a 0x50 w"},
    {"DumpWordOneRow", "i2cdump -y -r 0x08-0x0b 0 0x50 w", "dump -r 0x08-0x0b 0x50 w"},
    {"DumpAbsent", "i2cdump -y 0 0x51", "dump 0x51 b"},
    {"DumpAbsentByte", "i2cdump -y 0 0x51 b", "dump 0x51 b"},
    {"DumpAbsentWord", "i2cdump -y 0 0x51 w", "dump 0x51 w"},
    {"DumpAbsentConsecutive", "i2cdump -y 0 0x51 c", "dump 0x51 c"},
    {"DumpAbsentBlock", "i2cdump -y 0 0x51 i", "dump 0x51 i"},
    // i2ctransfer: messages, -v, the fills (p from several seeds).
    {"Transfer", "i2ctransfer -f -y 0 w1@0x50 0x06 r5", "transfer -f -y w1@0x50 0x06 r5"},
    {"TransferTwoChips", "i2ctransfer -y 0 w1@0x50 0x00 r2 r2@0x23",
     "transfer w1@0x50 0x00 r2 r2@0x23"},
    {"TransferVerbose", "i2ctransfer -y -v 0 w1@0x50 0x06 r5", "transfer -v w1@0x50 0x06 r5"},
    {"TransferFills", "i2ctransfer -y -v 0 w9@0x50 0x00 0x10+ w4 0x01 0xfe- w3 0x20 0x7=",
     "transfer -v w9@0x50 0x00 0x10+ w4 0x01 0xfe- w3 0x20 0x7="},
    {"TransferRandomSeed0", "i2ctransfer -y -v 0 w20@0x50 0x00 0x00p",
     "transfer -v w20@0x50 0x00 0x00p"},
    {"TransferRandomSeed1", "i2ctransfer -y -v 0 w20@0x50 0x00 0x01p",
     "transfer -v w20@0x50 0x00 0x01p"},
    {"TransferRandomSeed80", "i2ctransfer -y -v 0 w20@0x50 0x00 0x80p",
     "transfer -v w20@0x50 0x00 0x80p"},
    {"TransferRandomSeedFF", "i2ctransfer -y -v 0 w20@0x50 0x00 0xffp",
     "transfer -v w20@0x50 0x00 0xffp"},
    {"TransferAbsent", "i2ctransfer -y 0 w1@0x51 0x06 r5", "transfer w1@0x51 0x06 r5"},
    {"TransferAbsentSecond", "i2ctransfer -y 0 w1@0x50 0x06 r5@0x51",
     "transfer w1@0x50 0x06 r5@0x51"},
};

INSTANTIATE_TEST_SUITE_P(Table, Parity, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that goes away (`| head`): both end by SIGPIPE, orvkit-i2c
// without a word, having released the bus first.
const Row kPipeRows[] = {
    {"Dump", "i2cdump -y 0 0x50 b", "dump 0x50 b"},
    {"Detect", "i2cdetect -y -r 0", "detect -r"},
};

class ClosedPipe : public Parity {};

TEST_P(ClosedPipe, EndsBySigpipe) {
    Outcome theirs = i2c_tools(true), ours = orvkit_i2c(true);
    ASSERT_TRUE(WIFSIGNALED(theirs.status)) << describe(theirs) << " " << theirs.err;
    EXPECT_EQ(WTERMSIG(theirs.status), SIGPIPE);
    ASSERT_TRUE(WIFSIGNALED(ours.status)) << describe(ours) << " " << ours.err;
    EXPECT_EQ(WTERMSIG(ours.status), SIGPIPE);
    EXPECT_EQ(ours.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedPipe, ::testing::ValuesIn(kPipeRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace i2c_tools_parity_test
}  // namespace
