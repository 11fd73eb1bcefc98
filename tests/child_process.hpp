// SPDX-License-Identifier: MIT
// For tests that run a built program: its environment (ours, with
// ORVKIT_SIM as the test sets it), its argument vector, a run with its
// standard streams on files, scratch paths and reading back what it wrote.
// How a test connects the streams otherwise (pipes, a terminal) stays with
// the test: those differ on purpose.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.hpp"

extern char** environ;

namespace orvtest {

// A file's whole contents; "" when it cannot be read.
inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A path of the running test's own: `prefix`, the test's name (parameters
// included), our process id and `name`, in the process's scratch folder.
inline std::string test_scratch(const std::string& prefix, const std::string& name) {
    const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = std::string(t->test_suite_name()) + "_" + t->name();
    for (char& ch : test)
        if (ch == '/') ch = '_';
    return temp_dir() + prefix + test + "_" + std::to_string(getpid()) + "_" + name;
}

// A new directory `prefix`-XXXXXX in the process's scratch folder (removed
// with it at exit).
inline std::string make_scratch_dir(const std::string& prefix) {
    std::string t = temp_dir() + prefix + "-XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    return t;
}

// The environment of a program a test starts: ours, with ORVKIT_SIM as
// given (unset when nothing), then `extra`.
class ChildEnv {
  public:
    explicit ChildEnv(const std::optional<std::string>& sim,
                      const std::vector<std::string>& extra = {}) {
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "ORVKIT_SIM=", 11) != 0) words_.emplace_back(*e);
        if (sim) words_.push_back("ORVKIT_SIM=" + *sim);
        words_.insert(words_.end(), extra.begin(), extra.end());
        for (auto& w : words_) pointers_.push_back(w.data());
        pointers_.push_back(nullptr);
    }
    ChildEnv(const ChildEnv&) = delete;
    ChildEnv& operator=(const ChildEnv&) = delete;
    char** get() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// The argument vector for posix_spawn or execve; the first word is the
// program's path.
class ChildArgv {
  public:
    explicit ChildArgv(std::vector<std::string> words) : words_(std::move(words)) {
        for (auto& w : words_) pointers_.push_back(w.data());
        pointers_.push_back(nullptr);
    }
    ChildArgv(const ChildArgv&) = delete;
    ChildArgv& operator=(const ChildArgv&) = delete;
    char** get() { return pointers_.data(); }
    const char* program() const { return pointers_[0]; }

  private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// Spawn attributes that start the program with SIGPIPE at its default
// action, as from a shell, whatever this process does with the signal.
class DefaultSigpipe {
  public:
    DefaultSigpipe() {
        posix_spawnattr_init(&attr_);
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr_, &pipe_signal);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF);
    }
    ~DefaultSigpipe() { posix_spawnattr_destroy(&attr_); }
    DefaultSigpipe(const DefaultSigpipe&) = delete;
    DefaultSigpipe& operator=(const DefaultSigpipe&) = delete;
    const posix_spawnattr_t* get() const { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

// Runs the program with standard input read from `in` and standard output
// and error written to `out` and `err` (created or truncated), and waits for
// it: its wait status, or nothing when it could not be started.
inline std::optional<int> run_with_files(ChildArgv& argv, ChildEnv& env, const std::string& in,
                                         const std::string& out, const std::string& err) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::optional<int> status;
    pid_t pid;
    if (posix_spawn(&pid, argv.program(), &fa, nullptr, argv.get(), env.get()) == 0) {
        int ws = 0;
        waitpid(pid, &ws, 0);
        status = ws;
    }
    posix_spawn_file_actions_destroy(&fa);
    return status;
}

// How a program run on files ended, and what it wrote.
struct Outcome {
    int status = -1;  // exit status, or -1 when killed
    int signal = 0;   // the signal that killed it
    std::string out, err;
};

// Runs `words` with `input` on standard input (a file, so no terminal and no
// waiting), ORVKIT_SIM as given (unset when nothing) and the rest of our
// environment plus `extra`; its streams go to files in `dir`, a set a run.
inline Outcome run_in(const std::string& dir, const std::vector<std::string>& words,
                      const std::optional<std::string>& sim, const std::string& input = "",
                      const std::vector<std::string>& extra = {}) {
    static int serial = 0;
    std::string base = dir + "/run" + std::to_string(++serial);
    std::ofstream(base + ".in", std::ios::binary) << input;
    ChildEnv env(sim, extra);
    ChildArgv argv(words);
    Outcome r;
    if (auto ws = run_with_files(argv, env, base + ".in", base + ".out", base + ".err")) {
        if (WIFEXITED(*ws)) r.status = WEXITSTATUS(*ws);
        if (WIFSIGNALED(*ws)) r.signal = WTERMSIG(*ws);
    }
    r.out = slurp(base + ".out");
    r.err = slurp(base + ".err");
    return r;
}

}  // namespace orvtest
