// SPDX-License-Identifier: MIT
// Runs a program under ptrace with the virtual board as its machine: its
// port instructions, time-stamp counter reads, monotonic clock and port
// rights are answered from the board, everything else runs natively. The
// processes and threads it starts run on the same board.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board.hpp"

namespace orvrun {

// What a run cost: each kind of trap counted once.
struct Stats {
    std::uint64_t port_accesses = 0;  // in/out carried out
    std::uint64_t tsc_reads = 0;      // rdtsc/rdtscp carried out
    std::uint64_t clock_reads = 0;    // clock_gettime(CLOCK_MONOTONIC) answered
    std::uint64_t syscall_stops = 0;  // every system call entry and exit seen
    std::uint64_t traps() const { return port_accesses + tsc_reads + syscall_stops; }
};

struct Program {
    std::string path;               // checked with check_program
    std::vector<std::string> args;  // argv, argv[0] included
    std::vector<std::string> env;   // NAME=VALUE
    int stdin_fd = -1;              // -1: ours
    int stdout_fd = -1;
    // Descriptors the program gets closed (standard ones that were closed
    // when we started and that we filled to keep our files off them).
    std::vector<int> closed_fds;
};

// The program being run (0 when none), for a signal handler that passes a
// signal on to it.
extern std::atomic<pid_t> running_program;

class Runner {
  public:
    // `log`, when given, receives the port accesses as text (and remarks such
    // as an iopl grant); the board's access log is emptied into it as it goes.
    Runner(orvsim::Board& board, std::FILE* log) : board_(board), log_(log) {}

    // Starts the program and runs it to its end. The wait status of the
    // program (exited or killed by a signal), or -1 when it could not be
    // started (the reason in error()).
    int run(const Program& program);

    const Stats& stats() const { return stats_; }
    const std::string& error() const { return error_; }
    // False once writing the log failed.
    bool log_ok() const { return log_ok_; }
    // Writes out what the board logged so far.
    void flush_log();

  private:
    struct Tracee;
    bool on_fault(Tracee& t, int sig);
    void on_syscall(Tracee& t);
    void on_exec(Tracee& t);
    void remark(const std::string& text);

    orvsim::Board& board_;
    std::FILE* log_;
    bool log_ok_ = true;
    Stats stats_;
    std::string error_;
    std::string name_;  // the program, for messages
};

}  // namespace orvrun
