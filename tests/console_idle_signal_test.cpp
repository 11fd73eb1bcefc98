// SPDX-License-Identifier: MIT
// Ctrl-C (SIGINT) or SIGTERM at the console's first prompt, before any
// reading, with standard input left open: the read waiting for ENTER must
// return at once and the console end by the signal (prompt line ended,
// driver closed, status 128 + the signal), not go on waiting for a key that
// never comes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "child_process.hpp"

namespace {
namespace console_idle_signal_test {

using namespace std::chrono_literals;

const char kPrompt[] = "Press ENTER to read NXT ultrasonic sensor. ('Q' to exit.) ";

class IdlePrompt : public testing::TestWithParam<int> {
  protected:
    void TearDown() override {
        for (const std::string& f : {report_, err_}) std::remove(f.c_str());
    }
    std::string report_ = orvtest::test_scratch("orvkit_idle_", "report");
    std::string err_ = orvtest::test_scratch("orvkit_idle_", "err");
};

TEST_P(IdlePrompt, SignalEndsTheWaitForEnter) {
    orvtest::ChildEnv env("distance=37 report=" + report_);
    orvtest::ChildArgv argv({ULSONIC_PATH});
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv.program(), &fa, nullptr, argv.get(), env.get()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);

    // Standard output up to the first prompt; then the console waits.
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (text.find(kPrompt) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, std::size_t(n));
    }
    ASSERT_EQ(text, kPrompt);
    std::this_thread::sleep_for(100ms);  // into its read of standard input
    kill(pid, GetParam());

    // Standard input stays open: only the signal may end the wait.
    int status = 0;
    pid_t done = 0;
    deadline = std::chrono::steady_clock::now() + 10s;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (done == 0) {
        close(in[1]);  // let it end, for the rest of the suite
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the console was still waiting for ENTER 10 s after the signal";
    }
    close(in[1]);
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    close(out[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
    EXPECT_EQ(text, std::string(kPrompt) + "\n");
    EXPECT_EQ(orvtest::slurp(err_), "");
    std::string report = orvtest::slurp(report_);
    EXPECT_NE(report.find("pins=restored"), std::string::npos) << report;
    EXPECT_NE(report.find("sensor_reads=0"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Signals, IdlePrompt, testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

}  // namespace console_idle_signal_test
}  // namespace
