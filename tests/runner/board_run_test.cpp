// SPDX-License-Identifier: MIT
// orvkit-run: the board builds' own executables (static, x86 backend) on the
// virtual board under ptrace, compared with the in-process build of the same
// sources run on the same ORVKIT_SIM: the console's dialogue, the port
// accesses of a sensor read access for access, the decoded bus traffic, the
// bus tool's output. And a probe of raw port instructions for the decoding,
// the port rights and the clocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "access_text.hpp"
#include "board_programs.hpp"
#include "child_process.hpp"
#include "i2c_decode.hpp"
#include "print_name.hpp"

namespace {

std::string scratch() {
    static std::string dir = orvtest::make_scratch_dir("board-run");
    return dir;
}

using orvtest::slurp;

void spit(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

using orvtest::Outcome;

// Runs argv with `input` on standard input (a file, so no terminal and no
// waiting), ORVKIT_SIM as given (unset when nothing) and the rest of our
// environment plus `extra`.
Outcome spawn(const std::vector<std::string>& words, const std::optional<std::string>& sim,
              const std::string& input = "", const std::vector<std::string>& extra = {}) {
    return orvtest::run_in(scratch(), words, sim, input, extra);
}

std::vector<std::string> under_run(const std::vector<std::string>& options,
                                   const std::vector<std::string>& program) {
    std::vector<std::string> w{ORVKIT_RUN};
    w.insert(w.end(), options.begin(), options.end());
    w.insert(w.end(), program.begin(), program.end());
    return w;
}

using Entry = std::tuple<orvsim::Nanos, unsigned, unsigned, orvsim::Dir, std::uint32_t>;

// The accesses of a log file; the remark lines are counted apart.
std::vector<Entry> read_log(const std::string& path, std::vector<std::string>* remarks = nullptr) {
    std::vector<Entry> v;
    std::istringstream in(slurp(path));
    for (std::string line; std::getline(in, line);) {
        if (auto a = orvsim::parse_access_line(line))
            v.emplace_back(a->time, a->port, a->width, a->dir, a->value);
        else if (remarks && line.rfind("# ", 0) == 0)
            remarks->push_back(line);
        else if (line.rfind("# ", 0) != 0)
            ADD_FAILURE() << "not a log line: " << line;
    }
    return v;
}

class BoardRun : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        std::string why = boardtest::build_missing(boardtest::build(GetParam()));
        if (why.empty() && access(probe().c_str(), X_OK) != 0)
            why = "the " + GetParam() + " probe has not been built: " + probe();
        if (!why.empty()) GTEST_SKIP() << why;
    }
    std::string board(const std::string& name) const {
        return boardtest::build(GetParam()).bin + "/" + name;
    }
    std::string probe() const { return std::string(PROBE_DIR) + "/port-probe-" + GetParam(); }
    std::string file(const std::string& name) const {
        return scratch() + "/" + GetParam() + "-" + name;
    }
};

// --- the console

struct Dialogue {
    const char* name;
    std::string sim;
    std::string input;
};

// The cases the console's own dialogue tests run on the in-process build.
const Dialogue kDialogues[] = {
    {"EnterGivesOneReading", "distance=37", "\nq\n"},
    {"ALineOfThreeGivesFour", "distance=10,20,30,40,99", "abc\nQ\n"},
    {"LowerQFirstEnds", "distance=37", "q\n"},
    {"UpperQFirstEnds", "distance=37", "Q"},
    {"RestOfTheQuittingLineIsNotRead", "distance=37", "qabc\n\n\n"},
    {"XThenQReadsOnce", "distance=37", "xq\n"},
    {"NoSensorReadsZero", "sensor=absent", "\nq"},
    {"ScalesBy250Over255Truncating", "distance=0,1,2,127,128,255", "\n\n\n\n\n\nq"},
    {"AFailedReadRepeatsTheLastGoodValue", "distance=x,37,x,x,200", "\n\n\n\n\nq"},
    {"TheLastDistanceRepeats", "distance=51,255", "\n\n\n\nq"},
    {"EndOfInputAtOnce", "distance=37", ""},
    {"EndOfInputAfterReadings", "distance=37", "\n\n"},
    {"EndOfInputInsideALine", "distance=37", "ab"},
    {"DefaultBoardMovingObject", "", "\n\n\n\nq"},
    {"Cpu0", "cpu=0", "\n\nq\n"},
    {"Cpu22", "cpu=22", "\n\nq\n"},
    {"Cpu23", "cpu=23", "\n\nq\n"},
    {"Cpu30", "cpu=30", "\n\nq\n"},
    {"UnknownKey", "speed=fast", "\nq\n"},
    {"BadDistance", "distance=37,300", "\nq\n"},
    {"BadCpu", "cpu=7", "\nq\n"},
};

TEST_P(BoardRun, ConsoleDialoguesAreTheInProcessBuilds) {
    for (const Dialogue& d : kDialogues) {
        SCOPED_TRACE(d.name);
        bool bad = std::string(d.name).rfind("Bad", 0) == 0 || std::string(d.name) == "UnknownKey";
        std::string inproc_report = file("report-inproc"), run_report = file("report-run");
        std::remove(inproc_report.c_str());
        std::remove(run_report.c_str());
        auto with = [&](const std::string& report) {
            return bad ? d.sim : d.sim + " report=" + report;
        };
        Outcome inproc = spawn({ULSONIC_SIM}, with(inproc_report), d.input);
        Outcome run = spawn(under_run({}, {board("ulsonic")}), with(run_report), d.input);
        EXPECT_EQ(run.out, inproc.out);
        EXPECT_EQ(run.err, inproc.err);
        EXPECT_EQ(run.status, inproc.status);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(slurp(run_report), slurp(inproc_report));
        if (!bad) {
            EXPECT_NE(slurp(run_report), "");
        }
    }
}

// A session on a terminal in canonical mode: each key is typed once the
// console has printed the number of prompts given with it (0: right away).
// The transcript and how the program ended (exit status, or 128 + the
// signal).
struct Key {
    std::string text;
    int prompts_before;
};

std::pair<std::string, int> on_terminal(const std::vector<std::string>& words,
                                        const std::string& sim, const std::vector<Key>& keys) {
    orvtest::ChildEnv env(sim);
    orvtest::ChildArgv argv(words);
    int fd = -1;
    pid_t pid = forkpty(&fd, nullptr, nullptr, nullptr);
    if (pid < 0) std::abort();
    if (pid == 0) {
        termios t;
        tcgetattr(0, &t);
        t.c_lflag |= ICANON | ISIG;
        t.c_lflag &= tcflag_t(~(ECHO | ECHONL));
        t.c_oflag &= tcflag_t(~OPOST);
        t.c_cc[VEOF] = 4;
        t.c_cc[VINTR] = 3;
        tcsetattr(0, TCSANOW, &t);
        execve(argv.program(), argv.get(), env.get());
        _exit(127);
    }
    std::string transcript;
    const std::string prompt = "Press ENTER";
    auto prompts = [&] {
        int n = 0;
        for (auto at = transcript.find(prompt); at != std::string::npos;
             at = transcript.find(prompt, at + 1))
            ++n;
        return n;
    };
    // Reads for up to `ms`; false at the end of the output.
    auto read_some = [&](int ms) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buf[4096];
        ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) return false;
        transcript.append(buf, std::size_t(got));
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool open = true;
    for (const Key& k : keys) {
        while (open && prompts() < k.prompts_before && std::chrono::steady_clock::now() < deadline)
            open = read_some(100);
        if (write(fd, k.text.data(), k.text.size()) != ssize_t(k.text.size())) break;
    }
    while (open && std::chrono::steady_clock::now() < deadline) open = read_some(100);
    int ws = 0;
    while (waitpid(pid, &ws, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the session did not end";
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(fd);
    return {transcript, WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws)};
}

// On a terminal: whole lines handed over, and Ctrl-C from the terminal
// reaches the program itself (once), as it does without orvkit-run.
TEST_P(BoardRun, OnATerminalTheConsoleIsTheInProcessBuilds) {
    const std::vector<std::vector<Key>> sessions = {
        {{"\n", 1}, {"ab\n", 2}, {"q\n", 5}},
        {{"\n", 1}, {"\x04", 2}},
        {{"\n", 1}, {"\x03", 2}},
    };
    for (const auto& keys : sessions) {
        SCOPED_TRACE("last key " + std::to_string(int(keys.back().text[0])));
        auto inproc = on_terminal({ULSONIC_SIM}, "distance=37,74,111", keys);
        auto run = on_terminal(under_run({}, {board("ulsonic")}), "distance=37,74,111", keys);
        EXPECT_NE(inproc.first, "");
        EXPECT_EQ(run.first, inproc.first);
        EXPECT_EQ(run.second, inproc.second);
    }
}

// A board build's write to the trace directory that cannot be made: the
// same refusal, before the program starts.
TEST_P(BoardRun, AnUnwritableTraceIsRefusedAsInProcess) {
    std::string sim = "trace=" + scratch() + "/no/such/dir/bus.vcd";
    Outcome inproc = spawn({ULSONIC_SIM}, sim, "\nq\n");
    Outcome run = spawn(under_run({}, {board("ulsonic")}), sim, "\nq\n");
    EXPECT_EQ(inproc.status, 2);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, inproc.err);
    EXPECT_EQ(run.out, "");
}

// Ten sensor reads (more accesses than orvkit-run keeps before writing
// them out), with the same costs on both sides: every port access is
// the in-process build's (time, port, width, direction, value). The x86
// backend on Linux makes no cli/sti, so with their cost at 0 the times agree
// too. The bus sees the console's transaction, once per read.
TEST_P(BoardRun, SensorReadsAreTheInProcessBuildsAccessForAccess) {
    const int reads = 10;
    const std::string input = std::string(reads, '\n') + "q\n";
    const std::string costs = "distance=37 costs=port:1000,tsc:5000,tick:1000,irq:0";
    std::string inproc_log = file("inproc.log"), inproc_vcd = file("inproc.vcd");
    std::string run_log = file("run.log"), run_vcd = file("run.vcd");
    Outcome inproc =
        spawn({ULSONIC_SIM}, costs + " log=" + inproc_log + " trace=" + inproc_vcd, input);
    Outcome run =
        spawn(under_run({"--log", run_log, "--trace", run_vcd}, {board("ulsonic")}), costs, input);
    ASSERT_EQ(inproc.status, 0) << inproc.err;
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, inproc.out);
    std::vector<Entry> a = read_log(inproc_log), b = read_log(run_log);
    EXPECT_GT(a.size(), 4096u);
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], a[i]) << "access " << i;

    ORVTEST_SKIP_WITHOUT_I2C_DECODE();
    const std::vector<std::string> transaction = {"START", "ADDR W 0x01", "ACK",   "DATA 0x42",
                                                  "ACK",   "STOP",        "START", "ADDR R 0x01",
                                                  "ACK",   "DATA 0x25",   "NACK",  "STOP"};
    std::vector<std::string> all;
    for (int i = 0; i < reads; ++i) all.insert(all.end(), transaction.begin(), transaction.end());
    EXPECT_EQ(orvtest::i2c_decode(run_vcd, 0), all);
    EXPECT_EQ(orvtest::i2c_decode(inproc_vcd, 0), all);
}

// --- the bus tool

// Each command a test of its own: a whole table of probes or registers at
// 100 us per half bit is some seconds of traps.
struct BusCommand {
    const char* name;
    std::vector<std::string> args;
};

ORVTEST_PRINT_BY_NAME(BusCommand);

class BusTool : public testing::TestWithParam<std::tuple<std::string, BusCommand>> {};

TEST_P(BusTool, GivesTheInProcessOutput) {
    const auto& [arch, command] = GetParam();
    std::string why = boardtest::build_missing(boardtest::build(arch));
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string sim = "chip=0x50:4f7276616e6520626f617264";
    std::vector<std::string> inproc_cmd{I2C_TOOL_SIM};
    inproc_cmd.insert(inproc_cmd.end(), command.args.begin(), command.args.end());
    std::vector<std::string> run_cmd{boardtest::build(arch).bin + "/orvkit-i2c"};
    run_cmd.insert(run_cmd.end(), command.args.begin(), command.args.end());
    Outcome inproc = spawn(inproc_cmd, sim);
    Outcome run = spawn(under_run({}, run_cmd), sim);
    // A comparison of two usage errors would show nothing.
    ASSERT_EQ(inproc.status, 0) << inproc.err;
    EXPECT_NE(inproc.out, "");
    EXPECT_EQ(run.out, inproc.out);
    EXPECT_EQ(run.err, inproc.err);
    EXPECT_EQ(run.status, inproc.status);
}

INSTANTIATE_TEST_SUITE_P(Builds, BusTool,
                         testing::Combine(testing::Values("x86_64", "i586"),
                                          testing::Values(BusCommand{"DetectAll", {"detect", "-a"}},
                                                          BusCommand{"Dump", {"dump", "0x50"}},
                                                          BusCommand{"HwTransfer",
                                                                     {"--hw", "transfer", "w1@0x50",
                                                                      "0x06", "r5"}})),
                         [](const testing::TestParamInfo<std::tuple<std::string, BusCommand>>& i) {
                             return std::get<0>(i.param) + "_" + std::get<1>(i.param).name;
                         });

// --- the probe: raw port instructions, rights, clocks, pass-through

TEST_P(BoardRun, EveryFormOfInAndOutIsCarriedOut) {
    std::string log = file("forms.log");
    Outcome r = spawn(under_run({"--log", log}, {probe(), "forms"}), "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected =
        "inb imm 0x123456ff\ninb dx 0x123456ff\ninw imm 0x1234ffff\ninw dx 0x1234ffff\n"
        "inl imm 0xffffffff\ninl dx 0xffffffff\n";
    if (GetParam() == "x86_64")
        expected +=
            "inl dx 64 0x00000000ffffffff\n66 rex.w in dx 0x00000000ffffffff\n"
            "rex.w 66 in dx 0xdeadbeef1234ffff\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    using orvsim::Dir;
    std::vector<std::tuple<unsigned, unsigned, Dir, std::uint32_t>> want = {
        {0x80, 1, Dir::in, 0xff},        {0x300, 1, Dir::in, 0xff},
        {0x80, 2, Dir::in, 0xffff},      {0x300, 2, Dir::in, 0xffff},
        {0x80, 4, Dir::in, 0xffffffff},  {0x300, 4, Dir::in, 0xffffffff},
        {0x80, 1, Dir::out, 0x11},       {0x300, 1, Dir::out, 0x22},
        {0x80, 2, Dir::out, 0x3344},     {0x300, 2, Dir::out, 0x5566},
        {0x80, 4, Dir::out, 0x778899aa}, {0x300, 4, Dir::out, 0xbbccddee}};
    if (GetParam() == "x86_64")
        want.insert(want.end(), {{0x300, 4, Dir::in, 0xffffffff},
                                 {0x300, 4, Dir::in, 0xffffffff},
                                 {0x300, 2, Dir::in, 0xffff}});
    std::vector<std::tuple<unsigned, unsigned, Dir, std::uint32_t>> got;
    orvsim::Nanos last = 0;
    for (const Entry& e : read_log(log)) {
        got.emplace_back(std::get<1>(e), std::get<2>(e), std::get<3>(e), std::get<4>(e));
        // Each access costs the board's port time.
        EXPECT_EQ(std::get<0>(e), last + 1000);
        last = std::get<0>(e);
    }
    EXPECT_EQ(got, want);
}

struct Rights {
    const char* mode;
    std::string out;
    std::string err;  // orvkit-run's line, after the program's name
};

// A port the program holds no right to is a fault, SIGSEGV, as on Linux:
// never asked, another port asked, the right given back, a string
// instruction (never carried out).
TEST_P(BoardRun, APortWithoutRightsKillsTheProgramAsOnLinux) {
    const Rights cases[] = {
        {"none", "reading port 0x80 without rights\n", "in of a byte at port 0x80"},
        {"other", "ioperm 0x80 -> 0\nport 0x80 0xff\nreading port 0x81\n",
         "in of a byte at port 0x81"},
        {"partial", "ioperm 0x80 1 -> 0\nreading a word at port 0x80\n",
         "in of a word at port 0x80"},
        {"revoked", "ioperm 0x80 on -> 0\nioperm 0x80 off -> 0\nreading port 0x80\n",
         "in of a byte at port 0x80"},
        {"string", "ioperm 0x80 -> 0\n", "string port instruction (ins/outs) at 0x"},
    };
    for (const Rights& c : cases) {
        SCOPED_TRACE(c.mode);
        Outcome r = spawn(under_run({}, {probe(), c.mode}), "");
        EXPECT_EQ(r.signal, SIGSEGV);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.rfind("orvkit-run: " + probe() + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The same program on this machine's own kernel, without ioperm.
    Outcome native = spawn({probe(), "none"}, std::nullopt);
    EXPECT_EQ(native.signal, SIGSEGV);
    EXPECT_EQ(native.out, cases[0].out);
}

// Faults that are not ours: the program gets its signal, and one line says
// what and where.
TEST_P(BoardRun, OtherFaultsReachTheProgramWithOneLine) {
    const Rights cases[] = {
        {"cli", "clearing the interrupt flag\n", "cli at 0x"},
        {"null", "reading address 16\n", "SIGSEGV (unmapped address 0x10) at 0x"},
    };
    for (const Rights& c : cases) {
        SCOPED_TRACE(c.mode);
        Outcome native = spawn({probe(), c.mode}, std::nullopt);
        Outcome r = spawn(under_run({}, {probe(), c.mode}), "");
        EXPECT_EQ(native.signal, SIGSEGV);
        EXPECT_EQ(r.signal, SIGSEGV);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.out, native.out);
        EXPECT_EQ(r.err.rfind("orvkit-run: " + probe() + ": " + c.err, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_P(BoardRun, PortRightsAreAnsweredAsTheKernelWould) {
    Outcome bad = spawn(under_run({}, {probe(), "bad-ioperm"}), "");
    EXPECT_EQ(bad.status, 0) << bad.err;
    EXPECT_EQ(bad.out, "ioperm 0xffff 2 -> -1\nioperm 0x80 0 -> -1\niopl 4 -> -1\n");

    // iopl(3) opens every port, and shows in the log.
    std::string log = file("iopl.log");
    Outcome r = spawn(under_run({"--log", log}, {probe(), "iopl"}), "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "iopl 3 -> 0\nport 0x1234 0xff\n");
    std::vector<std::string> remarks;
    std::vector<Entry> accesses = read_log(log, &remarks);
    EXPECT_EQ(remarks, (std::vector<std::string>{"# time_ns port width dir value",
                                                 "# iopl 3 granted at 0 ns"}));
    EXPECT_EQ(accesses, (std::vector<Entry>{{1000, 0x1234, 1, orvsim::Dir::in, 0xff}}));
}

// The counter and the monotonic clock are the board's virtual time: each
// read costs its cost, so the values are exact. The C library finds no vDSO
// and asks the kernel, which is us.
// Without costs=tsc: a counter read costs orvkit-run's 5 us.
TEST_P(BoardRun, CounterAndClockReadVirtualTime) {
    struct Case {
        std::string sim, expected, expected_i586;
    };
    const Case cases[] = {
        {"costs=port:1000,tsc:2000,tick:1000,irq:10",
         "vdso hidden\nrdtsc 2000\nrdtscp 4000 aux 0\nmonotonic 0 0.000005000\n"
         "monotonic 0 0.000006000\n",
         "monotonic32 0 0.000007000\n"},
        {"costs=tick:3000",
         "vdso hidden\nrdtsc 5000\nrdtscp 10000 aux 0\nmonotonic 0 0.000013000\n"
         "monotonic 0 0.000016000\n",
         "monotonic32 0 0.000019000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sim);
        Outcome r = spawn(under_run({}, {probe(), "clock"}), c.sim);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string expected = c.expected;
        if (GetParam() == "i586") expected += c.expected_i586;
        expected += "bad address -1\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
    }
}

// A process the program starts runs on the same board, with the rights it
// inherited: the child's counter and port reads come first (the parent
// waits), then the parent's, each 5 us of counter and 1 us of port later.
TEST_P(BoardRun, TheProgramsChildrenRunOnTheSameBoard) {
    std::string log = file("fork.log");
    Outcome r = spawn(under_run({"--log", log}, {probe(), "fork"}), "costs=port:1000,tick:1000");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "child tsc 5000 port 0xff\nchild status 5\nparent tsc 11000 port 0xff\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_log(log), (std::vector<Entry>{{6000, 0x80, 1, orvsim::Dir::in, 0xff},
                                                 {12000, 0x80, 1, orvsim::Dir::in, 0xff}}));
}

// Arguments, environment (less ORVKIT_SIM), input, both outputs and the exit
// status reach the program and come back unchanged.
TEST_P(BoardRun, ProgramsWorldPassesThrough) {
    Outcome r = spawn(under_run({"--"}, {probe(), "echo", "a b", "--log"}), "distance=37", "xyz",
                      {"PROBE_WORD=w"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "arg a b\narg --log\nORVKIT_SIM (unset)\nPROBE_WORD w\ninput 3 bytes\n");
    EXPECT_EQ(r.err, "to stderr\n");
}

// The trace and log files are orvkit-run's: the program gets none of them,
// and a standard descriptor closed for orvkit-run is closed for it too.
TEST_P(BoardRun, TheProgramGetsTheDescriptorsOrvkitRunWasGiven) {
    const std::string closed = "exec 0<&- 2>/dev/null; exec ";
    Outcome native = spawn({"/bin/sh", "-c", closed + boardtest::quote(probe()) + " fds"}, "");
    std::string line = closed + boardtest::quote(ORVKIT_RUN) + " --trace " +
                       boardtest::quote(file("fds.vcd")) + " --log " +
                       boardtest::quote(file("fds.log")) + " " + boardtest::quote(probe()) + " fds";
    Outcome r = spawn({"/bin/sh", "-c", line}, "report=" + file("fds.report"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(native.out.rfind("fd 0 closed\nfd 1 open\nfd 2 open\nothers ", 0), 0u) << native.out;
    EXPECT_EQ(r.out, native.out);
}

// orvkit-run killed: the program goes with it. Sent a signal it can catch:
// the program gets it (and here ends with status 3), and orvkit-run ends as
// the program did.
TEST_P(BoardRun, TheProgramEndsWithOrvkitRun) {
    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, out[1]);
        orvtest::ChildArgv argv(under_run({}, {probe(), "wait"}));
        pid_t runner;
        ASSERT_EQ(posix_spawn(&runner, argv.program(), &fa, nullptr, argv.get(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ASSERT_EQ(line.rfind("pid ", 0), 0u) << line;
        pid_t program = std::stoi(line.substr(4));
        kill(runner, sig);
        int ws = 0;
        waitpid(runner, &ws, 0);
        std::string rest;
        while (read(out[0], &c, 1) == 1) rest += c;
        close(out[0]);
        if (sig == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL) << ws;
            EXPECT_EQ(rest, "");
        } else {
            EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 3) << ws;
            EXPECT_EQ(rest, "got SIGTERM\n");
        }
        // Gone, or a zombie waiting for whoever adopted it.
        auto gone = [&] {
            std::ifstream stat("/proc/" + std::to_string(program) + "/stat");
            std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            auto paren = s.rfind(')');
            return s.empty() ||
                   (paren != std::string::npos && s.size() > paren + 2 && s[paren + 2] == 'Z');
        };
        for (int i = 0; i < 500 && !gone(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(gone()) << "the program " << program << " still runs";
    }
}

// The console's bounded end after a signal, on a reading that takes for ever
// (the board build under orvkit-run, each counter read a trap that costs
// 1 ns of virtual time: a reading lasts minutes): one signal ends it 1 s
// later, by the alarm, with its line and status 130 (not SIGALRM's death);
// a second signal ends it at once with the same line.
TEST_P(BoardRun, ASignalDuringAStuckReadingEndsTheConsoleSoon) {
    using Clock = std::chrono::steady_clock;
    const std::string line =
        "ulsonic: stopped before the reading under way ended; the bus may be held and the driver "
        "is not closed\n";
    const std::string prompt = "Press ENTER to read NXT ultrasonic sensor. ('Q' to exit.) ";
    for (bool twice : {true, false}) {
        SCOPED_TRACE(twice ? "two signals" : "one signal");
        const std::string err = file(twice ? "stuck2.err" : "stuck1.err");
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
        orvtest::ChildEnv env(std::string("distance=37 costs=tsc:1"));
        orvtest::ChildArgv argv(under_run({}, {board("ulsonic")}));
        pid_t runner = -1;
        ASSERT_EQ(posix_spawn(&runner, argv.program(), &fa, nullptr, argv.get(), env.get()), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        std::string text;
        char c;
        while (text.find(prompt) == std::string::npos && read(out[0], &c, 1) == 1) text += c;
        ASSERT_NE(text.find(prompt), std::string::npos) << text;
        ASSERT_EQ(write(in[1], "\n", 1), 1);
        // Into the reading, which has minutes to go.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto sent = Clock::now();
        kill(runner, SIGINT);
        if (twice) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(runner, SIGINT);
        }
        int ws = 0;
        bool ended = false;
        while (!(ended = waitpid(runner, &ws, WNOHANG) == runner) &&
               Clock::now() - sent < std::chrono::seconds(8))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto took = Clock::now() - sent;
        if (!ended) {
            kill(runner, SIGKILL);
            waitpid(runner, &ws, 0);
        }
        close(in[1]);
        close(out[0]);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 128 + SIGINT) << ws;
        EXPECT_EQ(slurp(err), line);
        EXPECT_LT(took, twice ? std::chrono::milliseconds(500) : std::chrono::milliseconds(1800));
        if (!twice) {
            EXPECT_GT(took, std::chrono::milliseconds(900)) << "did not wait for the reading";
        }
        std::remove(err.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, BoardRun, testing::Values("x86_64", "i586"),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

// --- bad input: one line, a status of orvkit-run's own

TEST(BoardRunInput, BadInputGetsOneClearLine) {
    std::string text = scratch() + "/notes.txt", script = scratch() + "/script.sh",
                arm = scratch() + "/arm-program";
    spit(text, "hello\n", 0644);
    spit(script, "#!/bin/sh\necho hi\n", 0755);
    // The x86-64 probe, relabelled as a program for another processor.
    std::string elf = slurp(std::string(PROBE_DIR) + "/port-probe-x86_64");
    ASSERT_GT(elf.size(), 20u);
    elf[18] = char(183);  // EM_AARCH64
    elf[19] = 0;
    spit(arm, elf, 0755);
    const std::string usage =
        " (usage: orvkit-run [--trace FILE] [--log FILE] [--] PROGRAM [ARGS...])\n";
    struct Bad {
        std::vector<std::string> args;
        std::string sim;
        int status;
        std::string err;
    };
    const Bad cases[] = {
        {{}, "", 125, "orvkit-run: no PROGRAM given" + usage},
        {{"--log"}, "", 125, "orvkit-run: --log needs a file name" + usage},
        {{"--speed", "x"}, "", 125, "orvkit-run: unknown option '--speed'" + usage},
        {{"/no/such/program"},
         "",
         127,
         "orvkit-run: /no/such/program: No such file or directory\n"},
        {{"no-such-program-anywhere"},
         "",
         127,
         "orvkit-run: no-such-program-anywhere: not found in PATH\n"},
        {{text}, "", 126, "orvkit-run: " + text + ": not executable (Permission denied)\n"},
        {{script}, "", 126, "orvkit-run: " + script + ": not a static x86 executable (not ELF)\n"},
        {{arm},
         "",
         126,
         "orvkit-run: " + arm + ": not a static x86 executable (ELF for machine 183)\n"},
        {{ULSONIC_SIM},
         "",
         126,
         std::string("orvkit-run: ") + ULSONIC_SIM +
             ": dynamically linked; board builds are static (build with -DORVKIT_PLATFORM=x86)\n"},
        {{std::string(PROBE_DIR) + "/port-probe-x86_64"},
         "cpu=7",
         2,
         "orvkit-sim: ORVKIT_SIM: cpu: '7' is not a processor identity (0, 10, 21, 22, 23, 24, "
         "30 or 33)\n"},
        {{"--trace", scratch() + "/a.vcd", std::string(PROBE_DIR) + "/port-probe-x86_64"},
         "trace=" + scratch() + "/b.vcd",
         125,
         "orvkit-run: --trace and ORVKIT_SIM's trace= both name a file" + usage},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.args.empty() ? "(none)" : b.args[0]);
        Outcome r = spawn(under_run({}, b.args), b.sim);
        EXPECT_EQ(r.status, b.status);
        EXPECT_EQ(r.err, b.err);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
