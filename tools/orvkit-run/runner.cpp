// SPDX-License-Identifier: MIT
// The run: the program started and seized, the wait for its next event and
// one handler for each kind, and the tracer's reads and writes of it.
#include "runner.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/io.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "access_text.hpp"
#include "out_of_reach.hpp"
#include "program_check.hpp"
#include "tracee.hpp"

namespace orvrun {

std::atomic<pid_t> running_program{0};

namespace {

bool job_stop(int sig) {
    return sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

}  // namespace

long Runner::trace(int request, pid_t pid, void* addr, void* data) {
    ++stats_.tracer_calls;
    return ptrace(__ptrace_request(request), pid, addr, data);
}

// Reads n bytes at addr in the tracee, in one call, or word by word where
// that fails (so that a read running into an unmapped page still returns
// what lies before it, and where the program changed its user id away from
// ours). The bytes read.
std::size_t Runner::peek(pid_t pid, std::uint64_t addr, void* out, std::size_t n) {
    iovec local = {out, n}, remote = {reinterpret_cast<void*>(addr), n};
    ++stats_.tracer_calls;
    if (process_vm_readv(pid, &local, 1, &remote, 1, 0) == ssize_t(n)) return n;
    auto* dst = static_cast<unsigned char*>(out);
    std::size_t got = 0;
    while (got < n) {
        std::uint64_t a = addr + got;
        std::uint64_t base = a & ~std::uint64_t(7);
        errno = 0;
        long word = trace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(base), nullptr);
        if (errno != 0) break;
        unsigned char bytes[8];
        std::memcpy(bytes, &word, 8);
        for (std::size_t k = a - base; k < 8 && got < n; ++k) dst[got++] = bytes[k];
    }
    return got;
}

// Writes n bytes at addr in the tracee as the kernel's own copy to user
// memory would (not into memory the program cannot write), falling back to
// ptrace where the program changed its user id away from ours.
bool Runner::poke(pid_t pid, std::uint64_t addr, const void* in, std::size_t n) {
    // Whatever we write may be code.
    ++epoch_;
    iovec local = {const_cast<void*>(in), n}, remote = {reinterpret_cast<void*>(addr), n};
    ++stats_.tracer_calls;
    ssize_t w = process_vm_writev(pid, &local, 1, &remote, 1, 0);
    if (w == ssize_t(n)) return true;
    if (w >= 0 || errno != EPERM) return false;
    auto* src = static_cast<const unsigned char*>(in);
    std::size_t done = 0;
    while (done < n) {
        std::uint64_t a = addr + done;
        std::uint64_t base = a & ~std::uint64_t(7);
        unsigned char bytes[8];
        std::size_t from = a - base;
        // A partial word keeps the tracee's other bytes.
        if (from != 0 || n - done < 8)
            if (peek(pid, base, bytes, 8) != 8) return false;
        for (std::size_t k = from; k < 8 && done < n; ++k) bytes[k] = src[done++];
        long word;
        std::memcpy(&word, bytes, 8);
        if (trace(PTRACE_POKEDATA, pid, reinterpret_cast<void*>(base),
                  reinterpret_cast<void*>(word)) != 0)
            return false;
    }
    return true;
}

bool Runner::set_user(pid_t pid, std::size_t offset, std::uint64_t value) {
    return trace(PTRACE_POKEUSER, pid, reinterpret_cast<void*>(offset),
                 reinterpret_cast<void*>(value)) == 0;
}

void Runner::flush_log() {
    if (log_ && log_ok_ && !orvsim::write_access_lines(log_, board_.access_log())) log_ok_ = false;
    board_.clear_access_log();
}

void Runner::remark(const std::string& text) {
    flush_log();
    if (log_ && log_ok_ && std::fprintf(log_, "# %s\n", text.c_str()) < 0) log_ok_ = false;
}

namespace {

// Every trap hands the processor from the program to us and back. On one
// processor that is a switch; on two it is a wake-up across processors each
// time, several times slower on a busy machine. The program inherits the
// choice.
void keep_to_one_processor() {
    int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
}

// The child, between fork and exec: it says on `told` whether it can be
// seized (or why not), waits on `go` until it is traced, and becomes the
// program.
[[noreturn]] void become_program(const Program& program, const std::string& name, char** argv,
                                 char** envp, const int go[2], const int told[2]) {
    close(go[1]);
    close(told[0]);
    std::string why;
    const std::string said = give_up_reach_for_program(why) ? "1" : "0" + why;
    if (write(told[1], said.data(), said.size()) != ssize_t(said.size())) _exit(126);
    close(told[1]);
    char ready = 0;
    // Nothing to read: orvkit-run is gone or could not trace us.
    if (read(go[0], &ready, 1) != 1) _exit(126);
    close(go[0]);
    if (program.stdin_fd >= 0) dup2(program.stdin_fd, 0);
    if (program.stdout_fd >= 0) dup2(program.stdout_fd, 1);
    for (int fd : program.closed_fds) close(fd);
    // Port rights are inherited across fork and exec: whatever real ones
    // we were handed go, so that no port instruction of the program can
    // reach the PC's hardware. Giving rights up needs no privilege.
    ioperm(0, 65536, 0);
    iopl(0);
    // Every rdtsc/rdtscp of the program faults (SIGSEGV), so that we can
    // answer it from the board's clock; the setting survives exec, and
    // the program's own prctl calls are answered without changing it.
    if (prctl(PR_SET_TSC, PR_TSC_SIGSEGV, 0, 0, 0) != 0) {
        std::fprintf(stderr, "orvkit-run: cannot trap the time-stamp counter: %s\n",
                     std::strerror(errno));
        _exit(126);
    }
    execve(program.path.c_str(), argv, envp);
    std::fprintf(stderr, "orvkit-run: cannot start %s: %s\n", name.c_str(), std::strerror(errno));
    _exit(126);
}

void end_child(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, __WALL);
}

}  // namespace

int Runner::run(const Program& program) {
    name_ = shown_name(program.path);
    keep_to_one_processor();
    Session s;
    s.main = start(program);
    if (s.main < 0) return -1;
    s.tracees[s.main].pid = s.main;
    follow(s);
    // What the program left running cannot go on without its board.
    for (auto& [other, _] : s.tracees) kill(other, SIGKILL);
    for (auto& [other, _] : s.tracees) waitpid(other, nullptr, __WALL);
    running_program = 0;
    flush_log();
    if (!fatal_.empty()) {
        error_ = fatal_;
        return -1;
    }
    if (!s.main_ended) {
        error_ = "lost the program";
        return -1;
    }
    return s.main_status;
}

// The program's process, seized and let go on to its exec; -1 when it could
// not be (the reason in error_).
pid_t Runner::start(const Program& program) {
    std::vector<char*> argv, envp;
    std::vector<std::string> args = program.args, env = program.env;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child waits on `go` until it is traced: seized (not TRACEME), so
    // that its job-control stops are reported as such and can be kept. It
    // says on `told` first that it can be seized, or why not.
    int go[2], told[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        error_ = std::string("cannot start a process: ") + std::strerror(errno);
        return -1;
    }
    if (pipe2(told, O_CLOEXEC) != 0) {
        error_ = std::string("cannot start a process: ") + std::strerror(errno);
        close(go[0]);
        close(go[1]);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("cannot start a process: ") + std::strerror(errno);
        for (int fd : {go[0], go[1], told[0], told[1]}) close(fd);
        return -1;
    }
    if (pid == 0) become_program(program, name_, argv.data(), envp.data(), go, told);
    close(go[0]);
    close(told[1]);
    char said[512];
    ssize_t got = read(told[0], said, sizeof said);
    close(told[0]);
    if (got != 1 || said[0] != '1') {
        error_ = got > 1 ? std::string(said + 1, std::size_t(got - 1))
                         : "could not be made ready to run";
        close(go[1]);
        end_child(pid);
        return -1;
    }
    return seize(pid, go[1]) ? pid : -1;
}

// Traces the child and lets it go on (through `go`, which is closed).
bool Runner::seize(pid_t pid, int go) {
    // The program's own processes and threads run on the board too: they
    // are traced from their first instruction, with the port rights of
    // their parent (which Linux hands on at fork and clone); they all end
    // when we do.
    if (ptrace(PTRACE_SEIZE, pid, nullptr,
               PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEFORK |
                   PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE) != 0) {
        // Under a debugger, say, which traces it already.
        error_ = std::string("cannot trace the program: ") + std::strerror(errno);
        close(go);
        end_child(pid);
        return false;
    }
    running_program = pid;
    const char ready = 1;
    bool started = write(go, &ready, 1) == 1;
    close(go);
    if (!started) {
        error_ = "could not be made ready to run";
        end_child(pid);
        running_program = 0;
        return false;
    }
    return true;
}

// The next stop or end of any of the program's processes and threads; false
// when there is none of ours left (ECHILD).
bool Runner::next_event(pid_t& pid, int& status) {
    ++stats_.tracer_calls;
    while ((pid = waitpid(-1, &status, __WALL)) < 0 && errno == EINTR) {
    }
    return pid >= 0;
}

void Runner::resume(Tracee& t, int sig) {
    // Up to the exec we only wait for the exec; after it, every system call
    // stops so that the ones we answer can be.
    trace(t.exec_seen ? PTRACE_SYSCALL : PTRACE_CONT, t.pid, nullptr,
          reinterpret_cast<void*>(long(sig)));
}

// The wait loop: each event handed to its handler, until the program ends
// or cannot go on.
void Runner::follow(Session& s) {
    pid_t w;
    int st = 0;
    while (!s.tracees.empty() && next_event(w, st)) {
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            if (on_end(s, w, st)) break;
            continue;
        }
        if (!WIFSTOPPED(st)) continue;
        auto it = s.tracees.find(w);
        if (it == s.tracees.end()) {
            s.early.insert(w);
            continue;
        }
        if (!on_stop(s, it->second, st)) break;
    }
}

// A process or thread ended. True when it was the program itself.
bool Runner::on_end(Session& s, pid_t w, int st) {
    auto gone = s.tracees.find(w);
    if (gone != s.tracees.end()) {
        if (gone->second.call_under_way) --calls_under_way_;
        s.tracees.erase(gone);
    }
    if (w != s.main) return false;
    s.main_status = st;
    s.main_ended = true;
    // Its ID is free now: nothing may be passed on to it. The program is
    // over; what it left running goes with us.
    running_program = 0;
    return true;
}

// A stop of a known process or thread, handed to the handler of its kind.
// False when the run cannot go on.
bool Runner::on_stop(Session& s, Tracee& t, int st) {
    const int sig = WSTOPSIG(st), event = st >> 16;
    const bool mirror_stop = std::exchange(t.mirror_stop, false);
    const bool syscall_stop = sig == (SIGTRAP | 0x80);
    const bool new_child =
        event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE;
    int inject = 0;
    if (event == PTRACE_EVENT_STOP) {
        on_group_stop(t, sig, mirror_stop);
        return true;
    }
    if (t.unmapping && syscall_stop) {
        inject = on_unmapping_stop(t);
    } else if (sig == SIGTRAP && event == PTRACE_EVENT_EXEC) {
        on_exec_stop(s, t);
    } else if (syscall_stop) {
        if (on_syscall_stop(t)) return true;
    } else if (sig == SIGTRAP && new_child) {
        on_new_child(s, t);
    } else if (sig == SIGTRAP && event != 0) {
        // other ptrace events: nothing to do
    } else {
        inject = on_signal_stop(t, sig);
        if (inject < 0) return true;
    }
    // The program stays where it is (a call not let through) and ends.
    if (!fatal_.empty()) return false;
    resume(t, inject);
    return true;
}

// A job-control stop (SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU): the program stays
// stopped until SIGCONT, as on Linux. Any other group stop (a new child's
// first stop, the wake-up after SIGCONT): on.
void Runner::on_group_stop(Tracee& t, int sig, bool mirror_stop) {
    if (job_stop(sig)) {
        trace(PTRACE_LISTEN, t.pid, nullptr, nullptr);
        if (mirror_stop) raise(SIGSTOP);
    } else {
        resume(t, 0);
    }
}

// The entry, then the exit, of a munmap of the vDSO: the signal to go on
// with (one held back meanwhile, once the program's registers are back).
int Runner::on_unmapping_stop(Tracee& t) {
    if (t.unmapping == 1)
        t.unmapping = 2;
    else
        on_unmapping(t);
    int held = t.unmapping ? 0 : t.held_signal;
    if (!t.unmapping) t.held_signal = 0;
    return held;
}

void Runner::on_exec_stop(Session& s, Tracee& t) {
    take_over_exec(s.tracees, t);
    on_exec(t);
    if (started_) return;
    started_ = true;
    if (on_started && !on_started()) fatal_ = "the board's files could not be opened";
}

// A system-call stop. True when the program was already sent on (into the
// unmapping of the vDSO at an exec's exit).
bool Runner::on_syscall_stop(Tracee& t) {
    if (!(on_syscall(t) && start_unmapping(t))) return false;
    resume(t, 0);
    return true;
}

// A fork, vfork or clone: the child gets its parent's port rights, counter
// setting and what is known of its code.
void Runner::on_new_child(Session& s, Tracee& t) {
    unsigned long child = 0;
    trace(PTRACE_GETEVENTMSG, t.pid, nullptr, &child);
    Tracee& c = s.tracees[pid_t(child)];
    c.pid = pid_t(child);
    c.exec_seen = t.exec_seen;
    c.ports = t.ports;
    c.all_ports = t.all_ports;
    c.tsc_sigsegv = t.tsc_sigsegv;
    // A child sharing the address space shares what is known of its code;
    // any other starts from a copy.
    if (t.clone_flags & CLONE_VM)
        c.space = t.space;
    else
        c.space = std::make_shared<Space>(*t.space);
    // Its first stop, if already seen, was held until now.
    if (s.early.erase(c.pid)) resume(c, 0);
}

// A signal about to be delivered: the signal the program gets (0 when it
// was one of the instructions we carry out), or -1 when it was sent on
// already.
int Runner::on_signal_stop(Tracee& t, int sig) {
    siginfo_t si;
    if (trace(PTRACE_GETSIGINFO, t.pid, nullptr, &si) != 0) {
        resume(t, 0);
        return -1;
    }
    int inject = on_fault(t, sig, si) ? 0 : sig;
    t.mirror_stop = job_stop(sig) && si.si_code <= 0 && si.si_pid == getpid();
    if (t.unmapping && inject) {
        // Delivered once the program's own registers are back.
        if (!t.held_signal) t.held_signal = inject;
        inject = 0;
    }
    return inject;
}

}  // namespace orvrun
