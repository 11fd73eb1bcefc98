// SPDX-License-Identifier: MIT
// The library frame on the virtual board: what a configuration access, a
// start of the hardware layer and the time base cost in wall-clock time, and
// how much virtual time each takes on the board.
#include <benchmark/benchmark.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include <memory>

#include "bench_board.hpp"
#include "board.hpp"
#include "chipset.hpp"

namespace {

using orvbench::fresh_board;

// Virtual nanoseconds per iteration, reported beside the wall-clock time.
void report_virtual(benchmark::State& state, const orvsim::Board& board, orvsim::Nanos begun) {
    state.counters["virtual_ns"] =
        benchmark::Counter(double(board.now() - begun) / double(state.iterations()));
}

void BM_ConfigReadDword(benchmark::State& state) {
    orvsim::Board& board = fresh_board();
    orvsim::Nanos begun = board.now();
    for (auto _ : state) benchmark::DoNotOptimize(io_inpcidw(orvsim::pci::kNorthBridge + 0x90));
    report_virtual(state, board, begun);
}
BENCHMARK(BM_ConfigReadDword);

void BM_ConfigWriteByte(benchmark::State& state) {
    orvsim::Board& board = fresh_board();
    orvsim::Nanos begun = board.now();
    std::uint8_t v = 0;
    for (auto _ : state) io_outpcib(orvsim::pci::kNorthBridge + 0x42, v++);
    report_virtual(state, board, begun);
}
BENCHMARK(BM_ConfigWriteByte);

void BM_PortReadByte(benchmark::State& state) {
    orvsim::Board& board = fresh_board();
    orvsim::Nanos begun = board.now();
    for (auto _ : state) benchmark::DoNotOptimize(io_inpb(0x7B));
    report_virtual(state, board, begun);
}
BENCHMARK(BM_PortReadByte);

// A start (identification, board check, clocks) and the stop after it.
void BM_StartAndStopLayer(benchmark::State& state) {
    orvsim::Board& board = fresh_board();
    orvsim::Nanos begun = board.now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(io_Init());
        io_Close(0);
    }
    report_virtual(state, board, begun);
}
BENCHMARK(BM_StartAndStopLayer);

// Wall-clock cost of simulating a busy-wait of the given virtual length.
void BM_DelayUs(benchmark::State& state) {
    orvsim::Board& board = fresh_board();
    orvsim::Nanos begun = board.now();
    for (auto _ : state) delay_us(std::uint32_t(state.range(0)));
    report_virtual(state, board, begun);
}
BENCHMARK(BM_DelayUs)->Arg(0)->Arg(10)->Arg(100);

void BM_TimerNowtime(benchmark::State& state) {
    orvsim::Board& board = fresh_board();
    orvsim::Nanos begun = board.now();
    for (auto _ : state) benchmark::DoNotOptimize(timer_nowtime());
    report_virtual(state, board, begun);
}
BENCHMARK(BM_TimerNowtime);

}  // namespace
