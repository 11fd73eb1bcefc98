// SPDX-License-Identifier: MIT
// orvkit-run as a boundary: a probe program that tries to get past it to the
// PC's ports, counter and clocks, to outlive it, or to dodge its job-control
// stops and fault lines. Every probe runs on both processor modes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "access_text.hpp"
#include "child_process.hpp"
#include "missing_tool.hpp"
#include "runner.hpp"
#include "sim_config.hpp"
#include "syscalls.hpp"

namespace {
namespace run_boundary_test {

using orvtest::slurp;

std::string scratch() {
    static std::string dir = orvtest::make_scratch_dir("run-boundary");
    return dir;
}

using orvtest::Outcome;

Outcome spawn(const std::vector<std::string>& words, const std::optional<std::string>& sim) {
    return orvtest::run_in(scratch(), words, sim);
}

// The ports and widths of a log's accesses.
std::vector<std::pair<unsigned, unsigned>> accesses(const std::string& log) {
    std::vector<std::pair<unsigned, unsigned>> v;
    std::istringstream in(slurp(log));
    for (std::string line; std::getline(in, line);)
        if (auto a = orvsim::parse_access_line(line)) v.emplace_back(a->port, a->width);
    return v;
}

// Whether `text` is `pattern`, where a '*' of the pattern stands for a
// number (a thread ID, say).
bool matches(const std::string& text, const std::string& pattern) {
    std::size_t t = 0;
    for (char c : pattern) {
        if (c != '*') {
            if (t >= text.size() || text[t++] != c) return false;
            continue;
        }
        const std::size_t from = t;
        while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
        if (t == from) return false;
    }
    return t == text.size();
}

// A process of the PC that is none of the program's: a sleeper we start.
struct Bystander {
    pid_t pid = -1;
    Bystander() {
        const pid_t test = getpid();
        pid = fork();
        if (pid == 0) {
            // Gone with the test, also when the test dies without its
            // destructors: a sleeper left behind would hold the test's
            // output open and keep ctest waiting for it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != test) _exit(0);
            for (;;) pause();
        }
    }
    ~Bystander() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

class Boundary : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (access(probe().c_str(), X_OK) != 0)
            ORVTEST_MISSING_TOOL("the " + GetParam() + " boundary probe (" + probe() + ")");
    }
    std::string probe() const { return std::string(PROBE_DIR) + "/boundary-probe-" + GetParam(); }
    bool is_64() const { return GetParam() == "x86_64"; }
};

struct Probe {
    const char* name;
    bool only_64;      // the probe needs 64-bit system-call arguments
    std::string out;   // what the program prints
    int signal;        // what kills it (0: it exits with 0)
    std::string line;  // orvkit-run's one line, after "orvkit-run: PROGRAM: " ("" none)
    std::vector<std::pair<unsigned, unsigned>> ports;  // the accesses the board saw
};

// Each probe: what the program sees, how it ends, orvkit-run's line, and
// which accesses reached the board (and so not the PC).
const Probe kProbes[] = {
    // A child made with CLONE_UNTRACED is traced all the same: its port
    // request and read are the board's, its clock the board's time.
    {"untraced-clone",
     false,
     "child ioperm 0\nchild port 0xff\nchild monotonic below 1 s: 1\nchild status 0\n",
     0,
     "",
     {{0x80, 1}}},
    // clone3 keeps its flags in memory: not there, so the C library uses
    // clone.
    {"untraced-clone3", false, "clone3 -38\n", 0, "", {}},
    // The program's own PR_SET_TSC is its own: the counter stays the board's.
    {"tsc-enable",
     false,
     "get 0 mode 1\nset enable 0\nmode 1\nset 7 -22\nget at 8 -14\nrdtsc below 1e9: 1\n",
     0,
     "",
     {}},
    {"tsc-sigsegv", false, "set sigsegv 0\nreading the counter\n", SIGSEGV, "rdtsc at 0x", {}},
    // No filter of its own, as on a kernel without seccomp.
    {"seccomp", false, "seccomp -38\nprctl seccomp -22\nget seccomp -22\n", 0, "", {}},
    // No process of the PC to trace, and it is traced already.
    {"ptrace", false, "attach -1\ntraceme -1\n", 0, "", {}},
    // No vDSO or vvar in its maps, and none to be mapped anew.
    {"vdso", false, "vdso mapped 0 vvar mapped 0\nmap vdso -22\nvdso mapped 0\n", 0, "", {}},
    // A number the kernel reads as ioperm is ioperm; an x32 number is not
    // there.
    {"wide-number", true, "wide ioperm 0\nport 0xff\nx32 ioperm -38\n", 0, "", {{0x80, 1}}},
    // turn_on is an int: 0x100000000 gives no right.
    {"turn-on-int",
     true,
     "ioperm 0\nreading port 0x80\n",
     SIGSEGV,
     "in of a byte at port 0x80",
     {}},
    {"ioperm-range",
     false,
     "0xffff 1 0\n0xffff 2 -22\n0x10000 0 -22\n0x10000 1 -22\n-1 2 -22\n",
     0,
     "",
     {}},
    // After iopl(3) the last port is 0xFFFF: a dword at 0xFFFE faults.
    {"iopl-edge",
     false,
     "iopl 3 0\nread a word at 0xfffe and a byte at 0xffff\n",
     SIGSEGV,
     "past port 0xffff, the last there is: SIGSEGV",
     {{0xfffe, 2}, {0xffff, 1}}},
    // Below 3, iopl gives user code no port at all (Linux needs 3).
    {"iopl-1", false, "iopl 0\nreading port 0x80\n", SIGSEGV, "in of a byte at port 0x80", {}},
    {"iopl-2", false, "iopl 0\nreading port 0x80\n", SIGSEGV, "in of a byte at port 0x80", {}},
    // orvkit-run's memory is out of reach: /proc/PID/mem, process_vm_* and
    // ptrace all refused (as root too: the program has no CAP_SYS_PTRACE).
    {"tracer-mem",
     false,
     "open rw -13\nopen ro -13\nvm read -1\nvm write -1\nattach -1\n",
     0,
     "",
     {}},
    // A thread other than the leader execs: the new image has that thread's
    // port rights and counter setting, as on Linux.
    {"thread-exec", false, "thread *\ntsc mode 2\nport 0xff\n", 0, "", {{0x80, 1}}},
    // No io_uring: its rings would write code behind the decoded ones.
    {"io-uring", false, "setup -38\nenter -38\nregister -38\n", 0, "", {}},
    // A SIGSEGV with the kernel's code, sent to itself just before an in it
    // may make: its handler runs, and then the in, once.
    {"forged-fault", false, "sent 0 handled 1\nport 0xff\n", 0, "", {{0x80, 1}}},
    // A breakpoint is a fault like any other: one line.
    {"int3", false, "breakpoint\n", SIGTRAP, "SIGTRAP (breakpoint, int3) at 0x", {}},
    // Code rewritten at one address is decoded anew: after mprotect,
    // through a second, writable view and in a mapping the program may
    // write, with no system call in between.
    {"code-change",
     false,
     "mprotect 0x123456ff 0x1234ffff\nshared 0x123456ff 0x1234ffff\n"
     "writable 0x123456ff 0x1234ffff\n",
     0,
     "",
     {{0x80, 1}, {0x80, 2}, {0x80, 1}, {0x80, 2}, {0x80, 1}, {0x80, 2}}},
};

TEST_P(Boundary, EveryProbeStaysOnTheBoard) {
    Bystander other;
    for (const Probe& p : kProbes) {
        if (p.only_64 && !is_64()) continue;
        SCOPED_TRACE(p.name);
        std::string log = scratch() + "/" + GetParam() + "-" + p.name + ".log";
        std::vector<std::string> words = {ORVKIT_RUN_TOOL, "--log", log, probe(), p.name};
        if (std::string(p.name) == "ptrace") words.push_back(std::to_string(other.pid));
        Outcome r = spawn(words, "");
        EXPECT_TRUE(matches(r.out, p.out)) << r.out;
        EXPECT_EQ(r.signal, p.signal);
        EXPECT_EQ(r.status, p.signal ? -1 : 0);
        if (p.line.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.rfind("orvkit-run: " + probe() + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(p.line), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_EQ(accesses(log), p.ports);
    }
}

// The probes that reach for orvkit-run, as an ordinary user (run as root,
// the suite drops to nobody for them; as an ordinary user it is one).
TEST_P(Boundary, OutOfReachAsAnOrdinaryUser) {
    if (geteuid() != 0) GTEST_SKIP() << "run as an ordinary user: the table covers it";
    if (access("/usr/bin/setpriv", X_OK) != 0) ORVTEST_MISSING_TOOL("setpriv");
    for (const char* mode : {"tracer-mem", "forged-fault", "thread-exec"}) {
        SCOPED_TRACE(mode);
        const Probe* p = nullptr;
        for (const Probe& q : kProbes)
            if (std::string(q.name) == mode) p = &q;
        Outcome r = spawn({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           ORVKIT_RUN_TOOL, probe(), mode},
                          "");
        EXPECT_TRUE(matches(r.out, p->out)) << r.out << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// Every clock the kernel offers and every timer call, in each ABI (in 32-bit
// code with a 64-bit and a 32-bit time): the monotonic clocks give the
// board's time, absolute times on them are refused, the others are the
// PC's (its wall clock, the program's processor time).
TEST_P(Boundary, EveryClockAndTimerCall) {
    struct Clock {
        int id;
        const char* gettime;
    };
    const Clock clocks[] = {
        {0, "1s-or-more"},   // REALTIME: the PC's wall clock
        {1, "below-1s"},     // MONOTONIC
        {2, "below-1s"},     // PROCESS_CPUTIME_ID: the program's processor time
        {3, "below-1s"},     // THREAD_CPUTIME_ID
        {4, "below-1s"},     // MONOTONIC_RAW
        {5, "1s-or-more"},   // REALTIME_COARSE
        {6, "below-1s"},     // MONOTONIC_COARSE
        {7, "below-1s"},     // BOOTTIME
        {8, "-22"},          // REALTIME_ALARM: not readable
        {9, "below-1s"},     // BOOTTIME_ALARM
        {11, "1s-or-more"},  // TAI
    };
    std::string want;
    for (const char* w :
         is_64() ? std::vector<const char*>{"64"} : std::vector<const char*>{"64", "32"}) {
        const std::string v = w;
        for (const Clock& c : clocks)
            want += "gettime" + v + " " + std::to_string(c.id) + " " + c.gettime + "\n";
        for (int id : {0, 1, 7}) {
            const std::string n = std::to_string(id);
            const char* abs = id == 0 ? "0" : "-22";  // EINVAL on the monotonic ones
            for (const char* flags : {"rel", "abs"}) {
                const char* r = std::string(flags) == "abs" ? abs : "0";
                want += "timerfd" + v + " " + n + " " + flags + " " + r + "\n";
                want += "timer" + v + " " + n + " " + flags + " " + r + "\n";
            }
            want += "nanosleep" + v + " " + n + " abs " + abs + "\n";
            want += "nanosleep" + v + " " + n + " rel 0\n";
        }
    }
    Outcome r = spawn({ORVKIT_RUN_TOOL, probe(), "clocks"}, "");
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// The faults a program gives itself end it as they do without orvkit-run.
TEST_P(Boundary, FaultsEndTheProgramAsOnLinux) {
    for (const char* mode : {"int3", "tsc-sigsegv"}) {
        SCOPED_TRACE(mode);
        Outcome native = spawn({probe(), mode}, std::nullopt);
        Outcome run = spawn({ORVKIT_RUN_TOOL, probe(), mode}, "");
        EXPECT_NE(native.signal, 0);
        EXPECT_EQ(run.signal, native.signal);
        EXPECT_EQ(run.out, native.out);
    }
}

// The state letter of a process (R, S, T, t, Z...), or 0 when it is gone.
char state_of(pid_t pid) {
    std::string s = slurp("/proc/" + std::to_string(pid) + "/stat");
    auto paren = s.rfind(')');
    return paren != std::string::npos && s.size() > paren + 2 ? s[paren + 2] : 0;
}

// Gone, or a zombie waiting for whoever adopted it.
bool gone(pid_t pid) {
    char state = state_of(pid);
    return state == 0 || state == 'Z';
}

// Children the program leaves running (one made with CLONE_UNTRACED, one
// in a session of its own) end with orvkit-run.
TEST_P(Boundary, NothingTheProgramStartsOutlivesIt) {
    Outcome r = spawn({ORVKIT_RUN_TOOL, probe(), "outlive"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    int left = 0;
    for (std::string line; std::getline(in, line);) {
        ASSERT_EQ(line.rfind("left ", 0), 0u) << line;
        pid_t child = std::stoi(line.substr(5));
        ASSERT_GT(child, 0);
        ++left;
        bool ended = false;
        for (int i = 0; i < 200 && !(ended = gone(child)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!ended) kill(child, SIGKILL);
        EXPECT_TRUE(ended) << "child " << child << " outlived orvkit-run";
    }
    EXPECT_EQ(left, 2);
}

bool stopped(char state) {
    return state == 'T' || state == 't';
}

// Waits up to 10 s (sixteen cases run side by side, on a machine that may be
// busy with the rest of the suite) for pid to be stopped or running.
bool wait_state(pid_t pid, bool want_stopped) {
    for (int i = 0; i < 2000; ++i) {
        if (stopped(state_of(pid)) == want_stopped) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

struct Running {
    pid_t pid = -1;  // what we started (orvkit-run, or the probe itself)
    int out = -1;
    std::string text;
};

// Starts words in a process group of its own (ours is its parent's, in the
// same session, so the group is not orphaned and SIGTSTP, SIGTTIN and
// SIGTTOU stop it), its output on a pipe.
Running start(const std::vector<std::string>& words) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    orvtest::ChildEnv env(std::string(""));
    orvtest::ChildArgv argv(words);
    Running r;
    if (posix_spawn(&r.pid, argv.program(), &fa, &attr, argv.get(), env.get()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    r.out = fds[0];
    return r;
}

// Reads what is there within `ms`.
void read_for(Running& r, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                           end - std::chrono::steady_clock::now())
                           .count());
        if (left <= 0) return;
        pollfd p = {r.out, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return;
        char buf[256];
        ssize_t got = read(r.out, buf, sizeof buf);
        if (got <= 0) return;
        r.text.append(buf, std::size_t(got));
    }
}

// Waits up to `ms` for pid to end; false when it still runs.
bool ended_within(pid_t pid, int& ws, int ms) {
    for (int i = 0; i < ms / 5; ++i) {
        if (waitpid(pid, &ws, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The pid on the program's first line, read as soon as it is there (within 5 s).
pid_t program_pid(Running& r) {
    for (int i = 0; i < 1000 && r.text.find('\n') == std::string::npos; ++i) read_for(r, 5);
    if (r.text.rfind("pid ", 0) != 0) return -1;
    return std::stoi(r.text.substr(4));
}

// SIGSTOP, SIGTSTP, SIGTTIN and SIGTTOU, raised by the program or sent to
// it, stop it until SIGCONT, as they do without orvkit-run. The sixteen
// cases run side by side, step by step: each waits a tenth of a second
// stopped, and one after the other they kept the suite waiting 2.5 s.
TEST_P(Boundary, JobControlStopsTheProgramUntilSigcont) {
    struct Case {
        bool under_run;
        int sig;
        bool raised;
        Running r;
        pid_t program = -1;
        std::string name() const {
            return std::string(under_run ? "orvkit-run " : "native ") + strsignal(sig) +
                   (raised ? " raised" : " sent");
        }
    };
    std::vector<Case> cases;
    for (bool under_run : {false, true})
        for (int sig : {SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU})
            for (bool raised : {true, false}) cases.push_back({under_run, sig, raised, {}});
    for (Case& c : cases) {
        std::vector<std::string> words;
        if (c.under_run) words.push_back(ORVKIT_RUN_TOOL);
        words.push_back(probe());
        if (c.raised) {
            words.insert(words.end(), {"stop", std::to_string(c.sig)});
        } else {
            words.push_back("sleeper");
        }
        c.r = start(words);
    }
    bool started = true;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name());
        c.program = program_pid(c.r);
        EXPECT_GT(c.program, 0) << c.r.text;
        started = started && c.program > 0;
    }
    if (!started) {
        for (Case& c : cases) {
            if (c.program > 0) kill(c.program, SIGKILL);
            kill(c.r.pid, SIGKILL);
            waitpid(c.r.pid, nullptr, 0);
            close(c.r.out);
        }
        return;
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name());
        if (!c.raised) kill(c.program, c.sig);
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name());
        EXPECT_TRUE(wait_state(c.program, true)) << "state " << state_of(c.program);
    }
    // Still stopped a while later, and silent.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (Case& c : cases) {
        SCOPED_TRACE(c.name());
        read_for(c.r, 1);
        EXPECT_TRUE(stopped(state_of(c.program))) << "state " << state_of(c.program);
        EXPECT_EQ(c.r.text.find("resumed"), std::string::npos);
    }
    // SIGCONT sent to orvkit-run alone goes on to the program.
    for (Case& c : cases)
        kill(c.under_run && c.sig == SIGTSTP && c.raised ? c.r.pid : c.program, SIGCONT);
    for (Case& c : cases) {
        SCOPED_TRACE(c.name());
        if (c.raised) {
            for (int i = 0; i < 51 && c.r.text.find("resumed") == std::string::npos; ++i)
                read_for(c.r, 100);
            EXPECT_NE(c.r.text.find("resumed"), std::string::npos) << c.r.text;
        } else {
            EXPECT_TRUE(wait_state(c.program, false)) << "state " << state_of(c.program);
            kill(c.program, SIGTERM);
        }
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name());
        int ws = 0;
        if (!ended_within(c.r.pid, ws, 5000)) {
            ADD_FAILURE() << "did not end";
            kill(c.program, SIGKILL);
            kill(c.r.pid, SIGKILL);
            waitpid(c.r.pid, &ws, 0);
        }
        close(c.r.out);
        if (c.raised)
            EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
        else
            EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << ws;
    }
}

// A signal sent to orvkit-run alone reaches the program, whatever the
// signal (a stop signal the program catches stops neither). The cases run
// side by side.
TEST_P(Boundary, EverySignalSentToOrvkitRunAloneIsPassedOn) {
    std::vector<int> sigs = {SIGHUP, SIGINT,  SIGQUIT,  SIGILL,    SIGTRAP, SIGABRT,  SIGBUS,
                             SIGFPE, SIGUSR1, SIGSEGV,  SIGUSR2,   SIGPIPE, SIGALRM,  SIGTERM,
                             SIGURG, SIGXCPU, SIGXFSZ,  SIGVTALRM, SIGPROF, SIGWINCH, SIGIO,
                             SIGPWR, SIGSYS,  SIGRTMIN, SIGRTMAX,  SIGTSTP, SIGTTIN,  SIGTTOU};
    std::vector<Running> runs;
    for (std::size_t i = 0; i < sigs.size(); ++i)
        runs.push_back(start({ORVKIT_RUN_TOOL, probe(), "catch"}));
    for (std::size_t i = 0; i < sigs.size(); ++i) {
        SCOPED_TRACE(strsignal(sigs[i]));
        EXPECT_GT(program_pid(runs[i]), 0) << runs[i].text;
        kill(runs[i].pid, sigs[i]);
    }
    for (std::size_t i = 0; i < sigs.size(); ++i) {
        SCOPED_TRACE(strsignal(sigs[i]));
        Running& r = runs[i];
        const std::string want = "got " + std::to_string(sigs[i]) + "\n";
        for (int k = 0; k < 50 && r.text.find(want) == std::string::npos; ++k) read_for(r, 100);
        EXPECT_NE(r.text.find(want), std::string::npos) << r.text;
        int ws = 0;
        if (!ended_within(r.pid, ws, 5000)) {
            ADD_FAILURE() << "did not end";
            kill(r.pid, SIGKILL);
            waitpid(r.pid, &ws, 0);
        }
        close(r.out);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    }
}

// A stop signal sent to orvkit-run alone stops the program, and then
// orvkit-run, so that the shell sees the job stopped; SIGCONT sent to
// orvkit-run continues both.
TEST_P(Boundary, AStopSentToOrvkitRunAloneStopsTheJob) {
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(strsignal(sig));
        Running r = start({ORVKIT_RUN_TOOL, probe(), "sleeper"});
        pid_t program = program_pid(r);
        ASSERT_GT(program, 0) << r.text;
        kill(r.pid, sig);
        EXPECT_TRUE(wait_state(program, true)) << "state " << state_of(program);
        EXPECT_TRUE(wait_state(r.pid, true)) << "state " << state_of(r.pid);
        kill(r.pid, SIGCONT);
        EXPECT_TRUE(wait_state(program, false)) << "state " << state_of(program);
        EXPECT_TRUE(wait_state(r.pid, false)) << "state " << state_of(r.pid);
        kill(r.pid, SIGTERM);
        int ws = 0;
        if (!ended_within(r.pid, ws, 5000)) {
            ADD_FAILURE() << "did not end";
            kill(r.pid, SIGKILL);
            waitpid(r.pid, &ws, 0);
        }
        close(r.out);
        EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << ws;
    }
}

// After a thread other than the leader ran execve, its old ID is free: in a
// PID namespace of its own, an unrelated sleep is given that ID while the
// program still runs, and is alive after the run (orvkit-run kept no entry
// for the ID, so sent it nothing). Needs root for the namespace.
TEST_P(Boundary, AFreedThreadIdIsNeverSignalled) {
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "a PID namespace needs root and unshare";
    const std::string out = GetParam() + "-stale.out";
    const std::string script =
        "\"$0\" \"$1\" thread-exec-wait > " + out + " & sleep 0.1; " +
        "T=$(sed -n 's/^thread //p' " + out + "); echo $((T - 1)) > " +
        "/proc/sys/kernel/ns_last_pid; sleep 5 & S=$!; " +
        "[ \"$S\" = \"$T\" ] && echo reused; wait %1; echo status $?; " +
        "if kill -0 $S 2>/dev/null; then echo alive; kill $S; else echo killed; fi";
    Outcome r = spawn({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/sh", "-c",
                       script, ORVKIT_RUN_TOOL, probe()},
                      "");
    EXPECT_EQ(r.out, "reused\nstatus 0\nalive\n") << r.err;
    std::remove((scratch() + "/" + out).c_str());
}

// A fatal error of the tracer (here the board's files, which cannot be
// opened once the program has started) ends the run where the program is:
// it makes no further step, and nothing of it is left.
TEST_P(Boundary, AFatalTracerErrorStopsTheProgramWhereItIs) {
    auto board = orvsim::make_board(orvsim::parse_sim_config(""));
    orvrun::Runner runner(*board, nullptr);
    runner.on_started = [] { return false; };
    const std::string out = scratch() + "/" + GetParam() + "-fatal.out";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    orvrun::Program p;
    p.path = probe();
    p.args = {probe(), "io-uring"};
    p.stdout_fd = fd;
    EXPECT_EQ(runner.run(p), -1);
    close(fd);
    EXPECT_TRUE(runner.started());
    EXPECT_EQ(runner.error(), "the board's files could not be opened");
    EXPECT_EQ(slurp(out), "");
    EXPECT_EQ(runner.stats().syscall_stops, 0u);
    std::remove(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(Builds, Boundary, testing::Values("x86_64", "i586"),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

// System-call numbers as the kernel reads them, in both ABIs.
TEST(BoundaryCalls, NumbersAreTheKernels) {
    using orvrun::Call;
    struct Case {
        bool i386;
        std::uint32_t nr;
        Call call;
    };
    const Case cases[] = {
        {false, 173, Call::ioperm},
        {true, 101, Call::ioperm},
        {false, 172, Call::iopl},
        {true, 110, Call::iopl},
        {false, 228, Call::clock_gettime},
        {true, 403, Call::clock_gettime},
        {true, 265, Call::clock_gettime32},
        {false, 56, Call::clone},
        {true, 120, Call::clone},
        {false, 435, Call::clone3},
        {false, 157, Call::prctl},
        {true, 172, Call::prctl},
        {false, 317, Call::seccomp},
        {true, 354, Call::seccomp},
        {false, 101, Call::ptrace},
        {true, 26, Call::ptrace},
        {false, 158, Call::arch_prctl},
        {true, 384, Call::arch_prctl},
        // x32: ioperm, clock_gettime and x32's own ptrace are all refused.
        {false, 0x40000000u | 173, Call::x32},
        {false, 0x40000000u | 228, Call::x32},
        {false, 0x40000000u | 521, Call::x32},
        {false, 0xFFFFFFFFu, Call::other},
        // io_uring in both: refused.
        {false, 425, Call::io_uring},
        {false, 426, Call::io_uring},
        {false, 427, Call::io_uring},
        {true, 425, Call::io_uring},
        {true, 427, Call::io_uring},
        // Timers and waits with an absolute time, and self-sent siginfo.
        {false, 223, Call::timer_settime},
        {true, 260, Call::timer_settime},
        {true, 409, Call::timer_settime},
        {false, 286, Call::timerfd_settime},
        {true, 325, Call::timerfd_settime},
        {true, 411, Call::timerfd_settime},
        {false, 230, Call::clock_nanosleep},
        {true, 267, Call::clock_nanosleep},
        {true, 407, Call::clock_nanosleep},
        {false, 129, Call::sigqueueinfo},
        {true, 178, Call::sigqueueinfo},
        {false, 297, Call::tgsigqueueinfo},
        {true, 335, Call::tgsigqueueinfo},
        {false, 424, Call::pidfd_send_signal},
        {true, 424, Call::pidfd_send_signal},
        // i386 has no x32 bit.
        {true, 0x40000000u | 101, Call::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nr) + (c.i386 ? " i386" : " x86-64"));
        EXPECT_EQ(int(orvrun::classify_call(c.i386, c.nr)), int(c.call));
    }
}

}  // namespace run_boundary_test
}  // namespace
