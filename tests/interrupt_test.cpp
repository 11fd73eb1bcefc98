// SPDX-License-Identifier: MIT
// SIGINT and SIGTERM sent to a running console and a running orvkit-i2c: the
// program closes the driver (pins handed back), the virtual board completes
// its trace and its report, and the status is 128 + the signal number.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "i2c_decode.hpp"

namespace {
namespace interrupt_test {

using namespace std::chrono_literals;

using orvtest::slurp;

std::string scratch(const std::string& name) {
    return orvtest::test_scratch("orvkit_int_", name);
}

// A program running with its standard input and output on pipes.
struct Running {
    pid_t pid = -1;
    int to_stdin = -1, from_stdout = -1;
    std::string out;

    // Reads standard output until it holds `text`; false after 60 s.
    bool wait_for(const std::string& text) {
        auto end = std::chrono::steady_clock::now() + 60s;
        while (out.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{from_stdout, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = read(from_stdout, buf, sizeof buf);
            if (n <= 0) return false;
            out.append(buf, std::size_t(n));
        }
        return true;
    }
    // Reads standard output to its end and waits for the exit; the status
    // (128 + N for a death by signal N).
    int finish() {
        if (to_stdin >= 0) close(to_stdin);
        char buf[4096];
        for (ssize_t n; (n = read(from_stdout, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
        close(from_stdout);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);  // not an orderly end
        return WEXITSTATUS(status);
    }
};

Running start(const std::vector<std::string>& words, const std::string& sim,
              const std::string& err) {
    orvtest::ChildEnv env(sim);
    orvtest::ChildArgv argv(words);

    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    Running r;
    EXPECT_EQ(posix_spawn(&r.pid, argv.program(), &fa, nullptr, argv.get(), env.get()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    r.to_stdin = in[1];
    r.from_stdout = out[0];
    return r;
}

// What the board left behind: the report with the pins back and both
// lines high, and a trace closed by its final time mark. Where sigrok is
// installed the trace's last event is the stop that ended the last
// transaction.
void expect_ended_in_order(const std::string& report, const std::string& vcd) {
    std::string state = slurp(report);
    EXPECT_NE(state.find("pins=restored"), std::string::npos) << state;
    EXPECT_NE(state.find("i2c0_scl=1\ni2c0_sda=1"), std::string::npos) << state;
    std::string trace = slurp(vcd);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n');
    std::size_t last = trace.rfind('\n', trace.size() - 2);
    EXPECT_EQ(trace.substr(last + 1, 1), "#") << trace.substr(last + 1);
    if (auto why = orvtest::i2c_decode_unavailable()) {
        if (orvtest::under_ci()) ADD_FAILURE() << "I2C decoding unavailable under CI: " << *why;
        return;
    }
    std::vector<std::string> events = orvtest::i2c_decode(vcd, 0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "STOP");
}

class Interrupted : public ::testing::TestWithParam<int> {
  protected:
    void TearDown() override {
        for (const std::string& f : {report_, vcd_, err_}) std::remove(f.c_str());
    }
    std::string report_ = scratch("report"), vcd_ = scratch("trace.vcd"), err_ = scratch("err");
    std::string sim_ = "distance=37 chip=0x50:deadbeef report=" + report_ + " trace=" + vcd_;
};

const char kPrompt[] = "Press ENTER to read NXT ultrasonic sensor. ('Q' to exit.) ";

// At the prompt after one reading: the read waiting for ENTER returns, the
// prompt line is ended, the driver closed.
TEST_P(Interrupted, ConsoleAtItsPrompt) {
    Running r = start({ULSONIC_PATH}, sim_, err_);
    ASSERT_TRUE(r.wait_for(kPrompt)) << r.out;
    ASSERT_EQ(write(r.to_stdin, "\n", 1), 1);
    std::string after = std::string(kPrompt) + "distance =  36 cm\n" + kPrompt;
    ASSERT_TRUE(r.wait_for(after)) << r.out;
    std::this_thread::sleep_for(100ms);  // into its read of standard input
    kill(r.pid, GetParam());
    int status = r.finish();
    EXPECT_EQ(status, 128 + GetParam());
    EXPECT_EQ(r.out, after + "\n");
    EXPECT_EQ(slurp(err_), "");
    expect_ended_in_order(report_, vcd_);
    EXPECT_NE(slurp(report_).find("sensor_reads=1"), std::string::npos);
}

// In the middle of a long command (register dumps byte by byte), after its
// first row is out: the transaction under way is ended with its stop, the
// rows already read stay printed, the driver is closed.
TEST_P(Interrupted, ToolDuringACommand) {
    std::vector<std::string> words{ORVKIT_I2C_TOOL};
    for (int i = 0; i < 40; ++i) {
        if (i) words.push_back(",");
        for (const char* w : {"dump", "0x50", "b"}) words.push_back(w);
    }
    Running r = start(words, sim_, err_);
    // The header, then the first row, printed as soon as it is read.
    ASSERT_TRUE(r.wait_for("\n00: de ad be ef 00")) << r.out;
    kill(r.pid, GetParam());
    int status = r.finish();
    EXPECT_EQ(status, 128 + GetParam());
    EXPECT_LT(r.out.size(), 40u * 17 * 70) << "the dumps ran to their end";
    std::string name = GetParam() == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_EQ(slurp(err_), "orvkit-i2c: stopped by " + name + "; bus released, driver closed\n");
    expect_ended_in_order(report_, vcd_);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

}  // namespace interrupt_test
}  // namespace
