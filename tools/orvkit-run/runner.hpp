// SPDX-License-Identifier: MIT
// Runs a program under ptrace with the virtual board as its machine: its
// port instructions, time-stamp counter reads, monotonic clock and port
// rights are answered from the board, everything else runs natively. The
// processes and threads it starts run on the same board.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/user.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board.hpp"
#include "decode.hpp"
#include "syscalls.hpp"

namespace orvrun {

// What a run cost: each kind of trap counted once.
struct Stats {
    std::uint64_t port_accesses = 0;  // in/out carried out
    std::uint64_t tsc_reads = 0;      // rdtsc/rdtscp carried out
    std::uint64_t clock_reads = 0;    // clock_gettime of a monotonic clock answered
    std::uint64_t syscall_stops = 0;  // every system call entry and exit seen
    // System calls orvkit-run itself made to follow the program: waits,
    // ptrace requests, reads and writes of its memory, its maps.
    std::uint64_t tracer_calls = 0;
    std::uint64_t code_reads = 0;  // instructions read from the program (not cached)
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

    // Called once, when the program's first exec has succeeded and before
    // its first instruction: opens what must not be opened for a program
    // that cannot be run. False ends the run (run() gives -1).
    std::function<bool()> on_started;
    // Whether the program's first exec succeeded.
    bool started() const { return started_; }

    const Stats& stats() const { return stats_; }
    const std::string& error() const { return error_; }
    // The log from now on (see the constructor).
    void set_log(std::FILE* log) { log_ = log; }
    // False once writing the log failed.
    bool log_ok() const { return log_ok_; }
    // Writes out what the board logged so far.
    void flush_log();

  private:
    struct Tracee;
    struct Space;
    struct Session;
    pid_t start(const Program& program);
    bool seize(pid_t pid, int go);
    bool next_event(pid_t& pid, int& status);
    void resume(Tracee& t, int sig);
    void follow(Session& s);
    bool on_end(Session& s, pid_t w, int st);
    bool on_stop(Session& s, Tracee& t, int st);
    void on_group_stop(Tracee& t, int sig, bool mirror_stop);
    int on_unmapping_stop(Tracee& t);
    void on_exec_stop(Session& s, Tracee& t);
    bool on_syscall_stop(Tracee& t);
    void on_new_child(Session& s, Tracee& t);
    int on_signal_stop(Tracee& t, int sig);
    bool on_fault(Tracee& t, int sig, const siginfo_t& si);
    bool carry_out(Tracee& t, user_regs_struct& r);
    bool carry_out_port(Tracee& t, user_regs_struct& r, const Insn& insn);
    void say_fault(Tracee& t, int sig, const siginfo_t& si, const user_regs_struct& r);
    bool on_syscall(Tracee& t);
    void on_syscall_entry(Tracee& t, const __ptrace_syscall_info& info);
    // The result a call gets in place of the kernel's answer, or none: the
    // kernel's to answer.
    using Answer = std::optional<std::int64_t>;
    static constexpr Answer kKernels = std::nullopt;
    Answer answer_call(Tracee& t, Call call, bool i386, const std::uint64_t* a);
    Answer answer_ioperm(Tracee& t, const std::uint64_t* a);
    Answer answer_iopl(Tracee& t, const std::uint64_t* a);
    Answer answer_clock_gettime(Tracee& t, Call call, const std::uint64_t* a);
    Answer answer_prctl(Tracee& t, const std::uint64_t* a);
    void keep_clone_traced(Tracee& t, bool i386, std::uint64_t flags);
    void on_exec(Tracee& t);
    void take_over_exec(std::map<pid_t, Tracee>& tracees, Tracee& leader);
    bool absolute_on_monotonic(Tracee& t, Call call, const std::uint64_t* a);
    void note_forged(Tracee& t, Call call, const std::uint64_t* a);
    bool start_unmapping(Tracee& t);
    void on_unmapping(Tracee& t);
    void code_at(Tracee& t, std::uint64_t rip, bool long_mode, std::uint8_t* code, std::size_t& n,
                 Insn& insn);
    bool cacheable(Tracee& t, std::uint64_t from, std::uint64_t to);
    void remark(const std::string& text);

    // The ptrace and wait calls, counted.
    long trace(int request, pid_t pid, void* addr, void* data);
    std::size_t peek(pid_t pid, std::uint64_t addr, void* out, std::size_t n);
    bool poke(pid_t pid, std::uint64_t addr, const void* in, std::size_t n);
    bool set_user(pid_t pid, std::size_t offset, std::uint64_t value);

    orvsim::Board& board_;
    std::FILE* log_;
    bool log_ok_ = true;
    Stats stats_;
    std::string error_;
    std::string fatal_;  // a reason the run cannot go on
    std::string name_;   // the program, for messages
    bool started_ = false;
    // Fault signals the program sent itself with a kernel's si_code
    // (rt_sigqueueinfo and the like), by (signal, si_code): they go to its
    // handler, never to the port emulation.
    std::map<std::pair<int, int>, int> forged_;
    // Decoded instructions are kept only while no system call of the
    // program has run since and none is running (any one may change code):
    // the count of system calls seen, and of those under way.
    std::uint64_t epoch_ = 0;
    int calls_under_way_ = 0;
    // Likewise the program's mappings, counted by the calls that change them.
    std::uint64_t map_epoch_ = 0;
};

}  // namespace orvrun
