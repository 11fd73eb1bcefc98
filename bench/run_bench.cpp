// SPDX-License-Identifier: MIT
// orvkit-run's cost on this machine: traps carried out per second (a probe
// that only reads the counter and a port), and host time per sensor read of
// the board's console under ptrace. Runs the board builds that the test
// build makes (board-x86_64/, board-i586/) and the probe in tests/.
#if defined(ORVKIT_RUN_BENCH)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "run_costs.hpp"
#include "runner.hpp"
#include "sim_config.hpp"

namespace {

const char* arch_of(std::int64_t i) {
    return i ? "i586" : "x86_64";
}

struct Files {
    int in = -1, out = -1;
    explicit Files(const std::string& input) {
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvkit-run-bench-XXXXXX";
        in = mkstemp(path.data());
        if (in >= 0) {
            unlink(path.c_str());
            if (write(in, input.data(), input.size()) != ssize_t(input.size())) in = -1;
        }
        out = open("/dev/null", O_WRONLY);
    }
    ~Files() {
        if (in >= 0) close(in);
        if (out >= 0) close(out);
    }
};

// One run of `args` on a fresh board; false (and the benchmark skipped) when
// it could not be made.
bool run_once(benchmark::State& state, const std::vector<std::string>& args, const Files& files,
              orvrun::Stats& total) {
    auto board = orvsim::make_board(orvsim::parse_sim_config("distance=37"));
    board->costs.tsc_read = orvrun::kTscReadCost;
    orvrun::Runner runner(*board, nullptr);
    orvrun::Program p;
    p.path = args[0];
    p.args = args;
    p.stdin_fd = files.in;
    p.stdout_fd = files.out;
    lseek(files.in, 0, SEEK_SET);
    int status = runner.run(p);
    if (status != 0) {
        state.SkipWithError(("cannot run " + args[0] + ": " + runner.error()).c_str());
        return false;
    }
    const orvrun::Stats& s = runner.stats();
    total.port_accesses += s.port_accesses;
    total.tsc_reads += s.tsc_reads;
    total.syscall_stops += s.syscall_stops;
    total.clock_reads += s.clock_reads;
    total.tracer_calls += s.tracer_calls;
    return true;
}

// Traps per second: the probe reading the counter and port 0x80 in turn.
void BM_RunTraps(benchmark::State& state) {
    std::string probe =
        std::string(ORVKIT_BUILD_DIR "/tests/port-probe-") + arch_of(state.range(0));
    if (access(probe.c_str(), X_OK) != 0) {
        state.SkipWithError(("no probe at " + probe + " (run make test first)").c_str());
        return;
    }
    Files files("");
    orvrun::Stats total;
    for (auto _ : state)
        if (!run_once(state, {probe, "spin", "20000"}, files, total)) return;
    state.counters["traps/s"] =
        benchmark::Counter(double(total.traps()), benchmark::Counter::kIsRate);
    state.counters["traps/run"] = double(total.traps()) / double(state.iterations());
    // orvkit-run's own system calls (waits, ptrace, memory reads) per trap.
    state.counters["syscalls_per_trap"] = double(total.tracer_calls) / double(total.traps());
}
BENCHMARK(BM_RunTraps)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("i586")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The board console, ENTER `reads` times and q: host time per sensor read
// (start-up included, spread over the reads) and what a read traps.
void BM_RunSensorReads(benchmark::State& state) {
    std::string console =
        std::string(ORVKIT_BUILD_DIR "/board-") + arch_of(state.range(0)) + "/bin/ulsonic";
    if (access(console.c_str(), X_OK) != 0) {
        state.SkipWithError(("no board build at " + console + " (run make test first)").c_str());
        return;
    }
    const std::int64_t reads = state.range(1);
    Files files(std::string(std::size_t(reads), '\n') + "q");
    orvrun::Stats total;
    for (auto _ : state)
        if (!run_once(state, {console}, files, total)) return;
    const double n = double(reads) * double(state.iterations());
    state.counters["read"] =
        benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["traps/read"] = double(total.traps()) / n;
    state.counters["tsc/read"] = double(total.tsc_reads) / n;
    state.counters["ports/read"] = double(total.port_accesses) / n;
    state.counters["traps/s"] =
        benchmark::Counter(double(total.traps()), benchmark::Counter::kIsRate);
    state.counters["syscalls_per_trap"] = double(total.tracer_calls) / double(total.traps());
}
BENCHMARK(BM_RunSensorReads)
    ->Args({0, 20})
    ->Args({1, 20})
    ->ArgNames({"i586", "reads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

#endif
