// SPDX-License-Identifier: MIT
// SIGINT and SIGTERM at random moments of a running orvkit-i2c (software and
// hardware mode) and console: whenever the signal lands, the program ends in
// order with both lines high, the pins handed back and a trace whose last
// event is a stop. The runs are bounded in number and in wall time; the seed
// is printed with any failure (ORVKIT_INTERRUPT_SEED=N repeats a run).
// And a signal that cannot wait for the byte under way: at once on a second
// signal, within a second otherwise, with a line saying so.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "i2c_decode.hpp"

namespace {
namespace interrupt_random_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvtest::slurp;

struct Child {
    pid_t pid = -1;
    int from_stdout = -1;
};

// Starts `words` with standard input from `input` (a file), standard output
// on a pipe and standard error on `err`.
Child start(const std::vector<std::string>& words, const std::string& sim, const std::string& input,
            const std::string& err) {
    orvtest::ChildEnv env(sim);
    orvtest::ChildArgv argv(words);
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    Child c;
    EXPECT_EQ(posix_spawn(&c.pid, argv.program(), &fa, nullptr, argv.get(), env.get()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    c.from_stdout = out[0];
    return c;
}

// Waits until the child has printed something (its handlers are in place
// then); false after 10 s.
bool first_output(const Child& c) {
    pollfd p{c.from_stdout, POLLIN, 0};
    return poll(&p, 1, 10000) == 1;
}

// Reads standard output away to its end and waits: the exit status, 1000 + N
// for a death by signal N (no orderly end), -1 past `limit`.
int finish(const Child& c, std::chrono::milliseconds limit = 10000ms) {
    auto end = Clock::now() + limit;
    char buf[4096];
    for (;;) {
        int ms =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        pollfd p{c.from_stdout, POLLIN, 0};
        if (ms <= 0) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, nullptr, 0);
            close(c.from_stdout);
            return -1;
        }
        if (poll(&p, 1, ms) == 1 && read(c.from_stdout, buf, sizeof buf) <= 0) break;
    }
    close(c.from_stdout);
    int ws = 0;
    waitpid(c.pid, &ws, 0);
    return WIFSIGNALED(ws) ? 1000 + WTERMSIG(ws) : WEXITSTATUS(ws);
}

std::string scratch(const std::string& name) {
    return orvtest::test_scratch("orvkit_intr_", name);
}

// Waits until the tool opens the bus: the board it opens it on creates the
// trace file `vcd` then (the signal handlers are in place before); false
// after 10 s.
bool bus_opening(const std::string& vcd) {
    for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(1ms))
        if (access(vcd.c_str(), F_OK) == 0) return true;
    return false;
}

struct Kind {
    const char* name;
    std::vector<std::string> words;
};

TEST(InterruptedAtRandom, EveryRunEndsWithTheBusFreeAndAStop) {
    ORVTEST_SKIP_WITHOUT_I2C_DECODE();
    unsigned seed = std::random_device{}();
    if (const char* s = std::getenv("ORVKIT_INTERRUPT_SEED"))
        seed = unsigned(std::strtoul(s, nullptr, 0));
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ORVKIT_INTERRUPT_SEED)");
    std::mt19937 random(seed);

    auto dumps = [](std::vector<std::string> words) {
        for (int i = 0; i < 4; ++i) {
            if (i) words.push_back(",");
            for (const char* w : {"dump", "0x50"}) words.push_back(w);
        }
        return words;
    };
    const std::vector<Kind> kinds = {
        {"software mode", dumps({ORVKIT_I2C_TOOL})},
        {"hardware mode", dumps({ORVKIT_I2C_TOOL, "--hw"})},
        {"console", {ULSONIC_PATH}},
    };
    const std::string input = scratch("input"), report = scratch("report"),
                      vcd = scratch("trace.vcd"), err = scratch("err");
    std::string enters(400, '\n');
    std::FILE* f = std::fopen(input.c_str(), "w");
    std::fputs(enters.c_str(), f);
    std::fclose(f);

    // At most this many runs, and no new one once the time is spent.
    const int kRuns = 24;
    const auto deadline = Clock::now() + 3s;
    int runs = 0;
    for (; runs < kRuns && Clock::now() < deadline; ++runs) {
        const Kind& kind = kinds[std::size_t(runs) % kinds.size()];
        // Ctrl-C, kill, a closed terminal and Ctrl-\ alike.
        const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
        int sig = kSignals[random() % 4];
        auto delay = std::chrono::microseconds(random() % 40000);
        SCOPED_TRACE(std::string(kind.name) + ", run " + std::to_string(runs) + ", " + "SIG" +
                     sigabbrev_np(sig) + " after " + std::to_string(delay.count()) + " us");
        Child c =
            start(kind.words, "distance=37 chip=0x50:deadbeef report=" + report + " trace=" + vcd,
                  input, err);
        ASSERT_TRUE(first_output(c));
        std::this_thread::sleep_for(delay);
        kill(c.pid, sig);
        int status = finish(c);
        // Done before the signal came, or stopped by it in order.
        EXPECT_TRUE(status == 0 || status == 128 + sig) << status << ": " << slurp(err);
        std::string state = slurp(report);
        EXPECT_NE(state.find("pins=restored"), std::string::npos) << state;
        EXPECT_NE(state.find("i2c0_scl=1\ni2c0_sda=1"), std::string::npos) << state;
        if (status == 128 + sig && kind.words[0] == std::string(ORVKIT_I2C_TOOL)) {
            EXPECT_EQ(slurp(err), std::string("orvkit-i2c: stopped by ") + "SIG" +
                                      sigabbrev_np(sig) + "; bus released, driver closed\n");
        }
        std::vector<std::string> events = orvtest::i2c_decode(vcd, 0);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "STOP");
        for (const std::string& file : {report, vcd, err}) std::remove(file.c_str());
        if (HasFailure()) break;
    }
    std::remove(input.c_str());
    std::printf("%d runs, seed %u\n", runs, seed);
    EXPECT_GE(runs, 6) << "too few runs in the time given";
}

// A software bus slowed down to a byte that takes for ever: a second signal
// ends the tool at once, one signal within a second; each time one line says
// that the bus may be held.
TEST(InterruptedAtRandom, ASignalThatCannotWaitForTheByteIsHonouredSoon) {
    const std::string input = scratch("input"), err = scratch("err"), vcd = scratch("trace.vcd");
    std::fclose(std::fopen(input.c_str(), "w"));
    const std::string line =
        "orvkit-i2c: stopped before the byte under way ended; the bus may be held and the driver "
        "is not closed\n";
    for (bool twice : {true, false}) {
        SCOPED_TRACE(twice ? "two signals" : "one signal");
        std::remove(vcd.c_str());
        Child c = start({ORVKIT_I2C_TOOL, "--delay", "100000", "get", "0x50"},
                        "chip=0x50 costs=tsc:1 trace=" + vcd, input, err);
        if (!bus_opening(vcd)) {
            kill(c.pid, SIGKILL);
            finish(c);
            FAIL() << "the tool did not open the bus within 10 s";
        }
        // Into the first byte: the tool reaches it a fraction of a
        // millisecond after the bus is opened.
        std::this_thread::sleep_for(50ms);
        auto sent = Clock::now();
        kill(c.pid, SIGTERM);
        if (twice) {
            // Apart, so that SIGTERM is surely the first one taken.
            std::this_thread::sleep_for(50ms);
            kill(c.pid, SIGINT);
        }
        int status = finish(c, 5000ms);
        auto took = Clock::now() - sent;
        EXPECT_EQ(status, 128 + SIGTERM);
        EXPECT_EQ(slurp(err), line);
        EXPECT_LT(took, twice ? 500ms : 1800ms);
        if (!twice) {
            EXPECT_GT(took, 900ms) << "did not wait for the byte";
        }
    }
    std::remove(input.c_str());
    std::remove(err.c_str());
    std::remove(vcd.c_str());
}

}  // namespace interrupt_random_test
}  // namespace
