// SPDX-License-Identifier: MIT
// orvkit-run: runs a board program (a static x86 executable built with
// -DORVKIT_PLATFORM=x86) on the virtual board, unchanged. See runner.hpp.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "access_text.hpp"
#include "board.hpp"
#include "out_of_reach.hpp"
#include "program_check.hpp"
#include "run_costs.hpp"
#include "runner.hpp"
#include "sim_config.hpp"

extern char** environ;

namespace {

// Statuses of our own, apart from the program's: the ones env(1) and
// timeout(1) use, so that a wrapper's failure is not taken for the program's.
constexpr int kUsage = 125;

const char kUsageLine[] = "usage: orvkit-run [--trace FILE] [--log FILE] [--] PROGRAM [ARGS...]";

const char kHelp[] =
    "Runs PROGRAM, a static x86-64 or 32-bit board build (-DORVKIT_PLATFORM=x86), with the\n"
    "virtual board as its machine: port instructions, the time-stamp counter, CLOCK_MONOTONIC\n"
    "and port rights (ioperm, iopl) are answered by the board, configured from ORVKIT_SIM as\n"
    "the in-process build is.\n"
    "\n"
    "  --trace FILE  VCD trace of the I2C lines (as ORVKIT_SIM's trace=)\n"
    "  --log FILE    the port accesses as text, one a line (as ORVKIT_SIM's log=)\n"
    "  -V, --version the version\n"
    "\n"
    "PROGRAM's exit status is orvkit-run's; a signal that kills PROGRAM kills orvkit-run.\n"
    "Own failures: 125 wrong command line, 126 PROGRAM cannot be run, 127 not found,\n"
    "2 ORVKIT_SIM not understood, or a trace, log or report not written in full.\n";

[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "orvkit-run: %s (%s)\n", what.c_str(), kUsageLine);
    std::exit(kUsage);
}

bool stop_signal(int sig) {
    return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

// A signal someone sent to us alone goes on to the program; one the terminal
// sent (Ctrl-C, a hang-up) has reached the program itself already, as the
// two share the foreground process group. One we raised ourselves (the
// kernel's SIGPIPE or SIGXFSZ for a write of ours, an abort) is ours: the
// write fails and is reported as a file not written in full. A stop
// signal the terminal sent stops us as it would have without a handler; one
// sent to us alone stops us once it has stopped the program (the runner
// sees that), so that the shell sees the job stopped either way.
void pass_on(int sig, siginfo_t* si, void*) {
    const int saved = errno;
    pid_t pid = orvrun::running_program;
    const bool sent = si && si->si_code <= 0;
    const bool own = sent && si->si_pid == getpid();
    if (pid > 0 && sent && !own) kill(pid, sig);
    if (stop_signal(sig) && !sent) raise(SIGSTOP);
    errno = saved;
}

// A fault of our own (never sent: si_code > 0) ends us as it would have.
void pass_on_or_fail(int sig, siginfo_t* si, void* context) {
    if (si && si->si_code > 0) {
        signal(sig, SIG_DFL);
        return;  // the instruction faults again, and this time we end
    }
    pass_on(sig, si, context);
}

// Every signal that can be caught and is not ignored (an ignored one stays
// so for the program too): SIGCONT too, so that orvkit-run continued alone
// continues a stopped program.
void pass_signals_on() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&sa.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP || sig == SIGCHLD) continue;
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE ||
                           sig == SIGTRAP || sig == SIGSYS;
        sa.sa_sigaction = fault ? pass_on_or_fail : pass_on;
        sigaction(sig, &sa, nullptr);  // refused for the C library's own: left as they are
    }
}

// Ends orvkit-run as the program ended: by the same signal (without a core
// of our own), or with the same status.
[[noreturn]] void end_as(int wstatus) {
    if (WIFSIGNALED(wstatus)) {
        int sig = WTERMSIG(wstatus);
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        std::fflush(nullptr);
        raise(sig);
        std::_Exit(128 + sig);
    }
    std::exit(WEXITSTATUS(wstatus));
}

// The descriptors open now.
std::vector<int> open_fds() {
    std::vector<int> fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd != own) fds.push_back(fd);
        }
        closedir(d);
    }
    return fds;
}

// Opens the board's files once PROGRAM has started: the trace, and the log
// with its header. False (with the in-process line) when one cannot be
// opened after all: it was checked a moment ago, so only a change made
// meanwhile gets here.
bool open_board_files(const orvsim::SimConfig& config, orvsim::Board& board, std::FILE*& log_file,
                      bool& log_ok) {
    const std::vector<int> before = open_fds();
    if (!config.trace.empty()) {
        try {
            board.start_trace(config.trace, config.trace_resolution);
        } catch (const std::exception&) {
            std::fprintf(stderr, "orvkit-sim: ORVKIT_SIM: trace: cannot write %s\n",
                         orvsim::quote_value(config.trace).c_str());
            return false;
        }
    }
    if (!config.log.empty()) {
        log_file = std::fopen(config.log.c_str(), "we");
        if (!log_file) {
            std::fprintf(stderr, "orvkit-sim: ORVKIT_SIM: log: cannot write %s\n",
                         orvsim::quote_value(config.log).c_str());
            return false;
        }
        // A header that does not reach the file shows when the file is closed.
        log_ok = std::fputs(orvsim::kAccessLogHeader, log_file) >= 0;
    }
    // The board's files are ours, not the program's.
    for (int fd : open_fds())
        if (std::find(before.begin(), before.end(), fd) == before.end())
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return true;
}

// A standard descriptor that is closed stays closed for the program, but is
// filled here meanwhile, so that no file of ours (trace, log) lands on it and
// reaches the program as its input or output. False when one cannot be.
bool hold_closed_std(std::vector<int>& closed) {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int filler = open("/dev/null", O_RDWR);
            if (filler != fd) {
                std::fprintf(stderr, "orvkit-run: cannot hold descriptor %d\n", fd);
                return false;
            }
            closed.push_back(fd);
        }
    return true;
}

// The command line's options, up to PROGRAM.
struct Options {
    std::string trace, log;
    int program = 0;  // argv's index of PROGRAM
};

// Reads the options (and ends at once for --help, --version or a wrong
// command line).
Options parse_options(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "-h" || a == "--help") {
            std::printf("%s\n\n%s", kUsageLine, kHelp);
            std::exit(0);
        }
        if (a == "-V" || a == "--version") {
            std::printf("orvkit-run %s (virtual board)\n", ORVKIT_VERSION);
            std::exit(0);
        }
        std::string* into = a.rfind("--trace", 0) == 0 ? &o.trace
                            : a.rfind("--log", 0) == 0 ? &o.log
                                                       : nullptr;
        std::string name = into == &o.trace ? "--trace" : "--log";
        if (into && (a == name || a.rfind(name + "=", 0) == 0)) {
            if (!into->empty()) usage_error(name + " is given twice");
            if (a == name) {
                if (i + 1 >= argc) usage_error(name + " needs a file name");
                *into = argv[++i];
            } else {
                *into = a.substr(name.size() + 1);
            }
            if (into->empty()) usage_error(name + " needs a file name");
            continue;
        }
        if (a.size() > 1 && a[0] == '-') usage_error("unknown option " + orvsim::quote_value(a));
        break;
    }
    if (i >= argc) usage_error("no PROGRAM given");
    o.program = i;
    return o;
}

// The board as ORVKIT_SIM and the options configure it (`config`), without
// its trace yet; null (with its line said) when it cannot be made.
std::unique_ptr<orvsim::Board> make_run_board(const Options& o, const std::string& program,
                                              orvsim::SimConfig& config) {
    const char* env_sim = std::getenv("ORVKIT_SIM");
    try {
        config = orvsim::parse_sim_config(env_sim ? env_sim : "");
    } catch (const std::exception& e) {
        // The line the in-process build gives, so that both read alike.
        std::fprintf(stderr, "orvkit-sim: ORVKIT_SIM: %s\n", e.what());
        return nullptr;
    }
    for (auto [option, value, key] : {std::tuple{"--trace", &o.trace, &config.trace},
                                      std::tuple{"--log", &o.log, &config.log}}) {
        if (value->empty()) continue;
        if (!key->empty())
            usage_error(std::string(option) + " and ORVKIT_SIM's " + (option + 2) +
                        "= both name a file");
        *key = *value;
    }
    // None of the board's files may be PROGRAM, orvkit-run itself or a file
    // on a standard descriptor. Every check is made by make_board, before
    // any file is opened for writing.
    config.kept_files.emplace_back(program, "PROGRAM");
    config.kept_files.emplace_back("/proc/self/exe", "orvkit-run itself");
    orvsim::keep_standard_files(config);
    // The trace is opened once PROGRAM has started (its exec may still
    // fail: then no file is touched), so the board is made without it.
    orvsim::SimConfig deferred = config;
    deferred.trace.clear();
    std::unique_ptr<orvsim::Board> board;
    try {
        orvsim::check_board_files(config);
        board = orvsim::make_board(deferred);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvkit-sim: ORVKIT_SIM: %s\n", e.what());
        return nullptr;
    }
    // A counter read costs what it does here, a trap, unless ORVKIT_SIM says.
    if (!config.tsc_cost) board->costs.tsc_read = orvrun::kTscReadCost;
    return board;
}

// Runs the program on the board and finishes the board's files: the status
// to return, or (through end_as) the program's own end.
int run_on_board(std::unique_ptr<orvsim::Board> board, const orvsim::SimConfig& config,
                 const orvrun::Program& run, const std::string& shown) {
    pass_signals_on();
    std::FILE* log_file = nullptr;
    bool log_ok = true, files_opened = false;
    orvrun::Runner runner(*board, nullptr);
    runner.on_started = [&] {
        files_opened = open_board_files(config, *board, log_file, log_ok);
        if (files_opened) runner.set_log(log_file);
        return files_opened;
    };
    int status = runner.run(run);
    if (status == -1 || !runner.started()) {
        if (log_file) std::fclose(log_file);
        if (runner.started() && !files_opened) return 2;  // said by open_board_files
        if (status == -1)
            std::fprintf(stderr, "orvkit-run: %s: %s\n", shown.c_str(), runner.error().c_str());
        if (status == -1) return 126;
        // A program that could not be executed (its exec failed: status 126)
        // leaves every file as it was.
        end_as(status);
    }

    // The board's files are finished as in-process: each one that did not
    // reach its file in full gets its line, and the run fails with status 2,
    // whatever PROGRAM's own end (the record of the run is lost).
    bool ok = true;
    if (log_file) {
        log_ok = runner.log_ok() && log_ok;
        if (std::fclose(log_file) != 0) log_ok = false;
        if (!log_ok) orvsim::say_unwritten("log", config.log);
        ok = log_ok;
    }
    if (!config.report.empty() &&
        !orvsim::write_whole_file("report", config.report, orvsim::board_report(*board)))
        ok = false;
    if (!orvsim::finish_trace(*board)) ok = false;
    board.reset();
    if (!ok) {
        std::fflush(nullptr);
        return 2;
    }
    end_as(status);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else, and long before the program starts: a process of
    // the same user may not open our memory, trace us or write into us.
    {
        std::string why;
        if (!orvrun::make_tracer_unreachable(why)) {
            std::fprintf(stderr, "orvkit-run: %s\n", why.c_str());
            return 126;
        }
    }
    std::vector<int> closed_std;
    if (!hold_closed_std(closed_std)) return kUsage;
    const Options options = parse_options(argc, argv);
    const int i = options.program;

    const std::string shown = orvrun::shown_name(argv[i]);
    orvrun::CheckedProgram program = orvrun::check_program(argv[i]);
    if (!program.problem.empty()) {
        std::fprintf(stderr, "orvkit-run: %s\n", program.problem.c_str());
        return program.status;
    }
    orvsim::SimConfig config;
    std::unique_ptr<orvsim::Board> board = make_run_board(options, program.path, config);
    if (!board) return 2;

    orvrun::Program run;
    run.path = program.path;
    run.closed_fds = closed_std;
    for (int k = i; k < argc; ++k) run.args.push_back(argv[k]);
    // The program is an x86 build: ORVKIT_SIM is ours, not its.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ORVKIT_SIM=", 11) != 0) run.env.push_back(*e);
    return run_on_board(std::move(board), config, run, shown);
}
