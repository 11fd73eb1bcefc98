// SPDX-License-Identifier: MIT
// The built sensor console, driven as a user drives it: its standard input
// and output through pipes, or a pseudo-terminal whose line discipline hands
// the program whole lines. The virtual board is configured from ORVKIT_SIM
// and reports its final state to a file the tests read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "i2c_decode.hpp"

namespace {
namespace console_dialogue_test {

const std::string kPrompt = "Press ENTER to read NXT ultrasonic sensor. ('Q' to exit.) ";

std::string reading(int cm) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "distance = %3d cm\n", cm);
    return buf;
}

// The dialogue for a run of readings that ends with Q: a prompt before each
// reading and one before the Q.
std::string dialogue(const std::vector<int>& cms) {
    std::string s;
    for (int cm : cms) s += kPrompt + reading(cm);
    return s + kPrompt;
}

// A hang is a failure, not a wait: generous, so a slow machine never trips it.
constexpr auto kPatience = std::chrono::seconds(60);

// A scratch directory of the test's own.
std::string scratch() {
    static std::string dir = orvtest::make_scratch_dir("ulsonic");
    return dir;
}

std::string report_path() {
    return scratch() + "/report";
}

std::map<std::string, std::string> read_report() {
    std::map<std::string, std::string> r;
    std::ifstream in(report_path());
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return r;
}

int exit_status(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    return 128 + WTERMSIG(wstatus);
}

struct Outcome {
    std::string out, err;
    int status = -1;
};

// The program with input from a pipe, which it reads to the end or until Q.
Outcome run_piped(const std::optional<std::string>& sim, const std::string& input) {
    // The program may end before it has read all we send (Q first).
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&fa, fd);
    orvtest::ChildEnv env(sim);
    char* argv[] = {const_cast<char*>(ULSONIC_PATH), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, ULSONIC_PATH, &fa, nullptr, argv, env.get()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);

    Outcome r;
    std::size_t sent = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    int open_fds = 2;
    while (open_fds > 0) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "the console did not end; output so far:\n" << r.out;
            break;
        }
        if (poll(fds, in[1] >= 0 ? 3 : 2, 1000) < 0 && errno != EINTR) std::abort();
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, std::size_t(n));
            } else {
                close(fds[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                --open_fds;
            }
        }
        if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in[1], input.data() + sent, input.size() - sent);
            if (n > 0) sent += std::size_t(n);
            if (n < 0 || sent == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    if (in[1] >= 0) close(in[1]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = exit_status(ws);
    return r;
}

// The program on a pseudo-terminal, in the console's canonical (line) mode,
// with echo and output translation off so that what is read back is exactly
// what the program wrote.
class Terminal {
  public:
    explicit Terminal(const std::optional<std::string>& sim) {
        orvtest::ChildEnv env(sim);
        char* argv[] = {const_cast<char*>(ULSONIC_PATH), nullptr};
        pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            termios t;
            tcgetattr(0, &t);
            t.c_lflag |= ICANON;
            t.c_lflag &= tcflag_t(~(ECHO | ECHONL));
            t.c_oflag &= tcflag_t(~OPOST);
            t.c_cc[VEOF] = 4;  // Ctrl-D
            tcsetattr(0, TCSANOW, &t);
            execve(ULSONIC_PATH, argv, env.get());
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(fd_);
    }

    // Reads until what the program wrote since the last wait is `text`.
    bool await(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (fresh_.size() < text.size() && std::chrono::steady_clock::now() < deadline)
            if (!read_some()) break;
        bool ok = fresh_ == text;
        if (!ok) ADD_FAILURE() << "expected:\n" << text << "\ngot:\n" << fresh_;
        fresh_.clear();
        return ok;
    }
    void type(const std::string& keys) {
        if (write(fd_, keys.data(), keys.size()) != ssize_t(keys.size())) std::abort();
    }
    // Reads what is left and waits for the program to end; its exit status.
    int finish(std::string* rest) {
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline && read_some()) {
        }
        *rest = fresh_;
        // The terminal reports its end as the program closes it, a moment
        // before the program has ended.
        int ws = 0;
        pid_t done = 0;
        while ((done = waitpid(pid_, &ws, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            usleep(1000);
        if (done != pid_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &ws, 0);
            ADD_FAILURE() << "the console did not end";
        }
        pid_ = -1;
        return exit_status(ws);
    }
    const std::string& transcript() const { return all_; }

  private:
    // False at the end of the program's output (or after a second of quiet).
    bool read_some() {
        pollfd p = {fd_, POLLIN, 0};
        int n = poll(&p, 1, 1000);
        if (n == 0) return waitpid(pid_, nullptr, WNOHANG) == 0;
        char buf[4096];
        ssize_t got = read(fd_, buf, sizeof buf);
        if (got <= 0) return false;  // EIO: the program has closed the terminal
        fresh_.append(buf, std::size_t(got));
        all_.append(buf, std::size_t(got));
        return true;
    }
    int fd_ = -1;
    pid_t pid_ = -1;
    std::string fresh_, all_;
};

std::string with_report(const std::string& sim) {
    return sim + " report=" + report_path();
}

// --- the dialogue through pipes

// Output to a pipe that nobody reads any more: the console must end in order
// (driver closed, pins back) with status 1, not be killed by SIGPIPE.
TEST(Pipes, AReaderThatGoesAwayEndsTheConsoleInOrder) {
    int in[2], out[2];
    if (pipe(in) || pipe(out)) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    // The program gets SIGPIPE's default action, whatever this process does.
    orvtest::DefaultSigpipe attr;
    orvtest::ChildEnv env(with_report("distance=37"));
    char* argv[] = {const_cast<char*>(ULSONIC_PATH), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, ULSONIC_PATH, &fa, attr.get(), argv, env.get()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(out[0]);  // the reader is gone before the first prompt
    signal(SIGPIPE, SIG_IGN);
    (void)!write(in[1], "\n\n\n", 3);
    close(in[1]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    EXPECT_EQ(exit_status(ws), 1);
    EXPECT_EQ(read_report()["pins"], "restored");
}

struct Case {
    const char* name;
    const char* sim;
    std::string input;
    std::string out;
    int status;
    int sensor_reads;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.sim;
}

class Dialogue : public testing::TestWithParam<Case> {};

TEST_P(Dialogue, PrintsExactlyThisAndEndsWithTheDriverClosed) {
    const Case& c = GetParam();
    Outcome r = run_piped(with_report(c.sim), c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
    auto report = read_report();
    EXPECT_EQ(report["pins"], "restored");
    EXPECT_EQ(report["sensor_reads"], std::to_string(c.sensor_reads));
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, Dialogue,
    testing::Values(Case{"EnterGivesOneReading", "distance=37", "\nq\n", dialogue({36}), 0, 1},
                    Case{"ALineOfThreeGivesFour", "distance=10,20,30,40,99", "abc\nQ\n",
                         dialogue({9, 19, 29, 39}), 0, 4},
                    Case{"LowerQFirstEnds", "distance=37", "q\n", kPrompt, 0, 0},
                    Case{"UpperQFirstEnds", "distance=37", "Q", kPrompt, 0, 0},
                    Case{"RestOfTheQuittingLineIsNotRead", "distance=37", "qabc\n\n\n", kPrompt, 0,
                         0},
                    Case{"XThenQReadsOnce", "distance=37", "xq\n", dialogue({36}), 0, 1},
                    Case{"NoSensorReadsZero", "sensor=absent", "\nq", dialogue({0}), 0, 0},
                    Case{"ScalesBy250Over255Truncating", "distance=0,1,2,127,128,255",
                         "\n\n\n\n\n\nq", dialogue({0, 0, 1, 124, 125, 250}), 0, 6},
                    Case{"AFailedReadRepeatsTheLastGoodValue", "distance=x,37,x,x,200",
                         "\n\n\n\n\nq", dialogue({0, 36, 36, 36, 196}), 0, 5},
                    Case{"TheLastDistanceRepeats", "distance=51,255", "\n\n\n\nq",
                         dialogue({50, 250, 250, 250}), 0, 4},
                    // End of input is not Q, but ends the dialogue the same way: the driver
                    // is closed, the prompt line ended, status 0.
                    Case{"EndOfInputAtOnce", "distance=37", "", kPrompt + "\n", 0, 0},
                    Case{"EndOfInputAfterReadings", "distance=37", "\n\n",
                         kPrompt + reading(36) + kPrompt + reading(36) + kPrompt + "\n", 0, 2},
                    Case{"EndOfInputInsideALine", "distance=37", "ab",
                         kPrompt + reading(36) + kPrompt + reading(36) + kPrompt + "\n", 0, 2}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

struct OpenFailure {
    int cpu;
    const char* message;
};

void PrintTo(const OpenFailure& f, std::ostream* os) {
    *os << "cpu=" << f.cpu;
}

class OpenFails : public testing::TestWithParam<OpenFailure> {};

TEST_P(OpenFails, PrintsTheLibrarysReasonNoPromptAndEndsWithMinusOne) {
    Outcome r = run_piped(with_report("cpu=" + std::to_string(GetParam().cpu)), "\n\nq\n");
    EXPECT_EQ(r.out, std::string("ERROR: fail to init I2C lib (") + GetParam().message + ")!\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);  // -1 from main
    auto report = read_report();
    // The open gave up before it touched a pin.
    EXPECT_EQ(report["pins"], "restored");
    EXPECT_EQ(report["sb_cc"], "0x00000006");
    EXPECT_EQ(report["sensor_reads"], "0");
}

INSTANTIATE_TEST_SUITE_P(Processors, OpenFails,
                         testing::Values(OpenFailure{0, "unrecognized CPU"},
                                         OpenFailure{10, "unrecognized CPU"},
                                         OpenFailure{24, "unrecognized CPU"},
                                         OpenFailure{30, "unrecognized CPU"},
                                         OpenFailure{33, "unrecognized CPU"},
                                         OpenFailure{22, "unmatched Orvane version"},
                                         OpenFailure{23, "unmatched Orvane version"}),
                         [](const testing::TestParamInfo<OpenFailure>& i) {
                             return "Cpu" + std::to_string(i.param.cpu);
                         });

TEST(Configuration, ABadWordStopsTheProgramBeforeTheConsoleStarts) {
    struct Bad {
        std::string sim, err;
    };
    for (const Bad& b : {
             Bad{"speed=fast",
                 "orvkit-sim: ORVKIT_SIM: unknown key 'speed' (keys: distance, sensor, cpu, "
                 "trace, report, chip, costs, log)\n"},
             Bad{"distance=37,300",
                 "orvkit-sim: ORVKIT_SIM: distance: '300' is neither a byte 0-255 nor x (in "
                 "'37,300')\n"},
             Bad{"cpu=7",
                 "orvkit-sim: ORVKIT_SIM: cpu: '7' is not a processor identity (0, 10, 21, 22, "
                 "23, 24, 30 or 33)\n"},
             Bad{"trace=" + scratch() + "/no/such/dir/bus.vcd",
                 "orvkit-sim: ORVKIT_SIM: trace: cannot write '" + scratch() +
                     "/no/such/dir/bus.vcd'\n"},
         }) {
        Outcome r = run_piped(b.sim, "\nq\n");
        EXPECT_EQ(r.out, "") << b.sim;
        EXPECT_EQ(r.err, b.err);
        EXPECT_EQ(r.status, 2) << b.sim;
    }
}

TEST(Configuration, WithoutItTheSensorSeesSomethingMove) {
    Outcome r = run_piped(std::nullopt, "\n\n\n\nq");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
        if (l.size() > kPrompt.size()) lines.push_back(l.substr(kPrompt.size()));
    ASSERT_EQ(lines.size(), 4u) << r.out;
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i], lines[i - 1]);
    EXPECT_NE(lines[0], "distance =   0 cm");
}

// --- the dialogue on a terminal

TEST(OnATerminal, EachLineTypedIsReadCharacterByCharacter) {
    Terminal t(with_report("distance=37,74,111,148,185"));
    ASSERT_TRUE(t.await(kPrompt));
    t.type("\n");
    ASSERT_TRUE(t.await(reading(36) + kPrompt));
    t.type("abc\n");
    ASSERT_TRUE(t.await(reading(72) + kPrompt + reading(108) + kPrompt + reading(145) + kPrompt +
                        reading(181) + kPrompt));
    t.type("xq\n");
    ASSERT_TRUE(t.await(reading(181) + kPrompt));
    std::string rest;
    EXPECT_EQ(t.finish(&rest), 0);
    EXPECT_EQ(rest, "");
    EXPECT_EQ(read_report()["pins"], "restored");
    EXPECT_EQ(read_report()["sensor_reads"], "6");
}

TEST(OnATerminal, QuitsOnQ) {
    for (const char* q : {"q\n", "Q\n"}) {
        Terminal t(with_report("distance=37"));
        ASSERT_TRUE(t.await(kPrompt));
        t.type(q);
        std::string rest;
        EXPECT_EQ(t.finish(&rest), 0);
        EXPECT_EQ(rest, "");
        EXPECT_EQ(read_report()["pins"], "restored");
    }
}

TEST(OnATerminal, CtrlDEndsTheDialogueInOrder) {
    Terminal t(with_report("distance=37"));
    ASSERT_TRUE(t.await(kPrompt));
    t.type("\n");
    ASSERT_TRUE(t.await(reading(36) + kPrompt));
    t.type("\x04");
    std::string rest;
    EXPECT_EQ(t.finish(&rest), 0);
    EXPECT_EQ(rest, "\n");
    EXPECT_EQ(read_report()["pins"], "restored");
}

TEST(OnATerminal, AnOpenFailureNeverPrompts) {
    Terminal t(with_report("cpu=23"));
    std::string rest;
    EXPECT_EQ(t.finish(&rest), 255);
    EXPECT_EQ(rest, "ERROR: fail to init I2C lib (unmatched Orvane version)!\n");
}

// --- the trace of one reading

TEST(Trace, OneReadingIsTheRegisterWriteAndAOneByteRead) {
    ORVTEST_SKIP_WITHOUT_I2C_DECODE();
    std::string vcd = scratch() + "/bus.vcd";
    Outcome r = run_piped("distance=37 trace=" + vcd, "\nq\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        orvtest::i2c_decode(vcd, 0),
        (std::vector<std::string>{"START", "ADDR W 0x01", "ACK", "DATA 0x42", "ACK", "STOP",
                                  "START", "ADDR R 0x01", "ACK", "DATA 0x25", "NACK", "STOP"}));
}

}  // namespace console_dialogue_test
}  // namespace
