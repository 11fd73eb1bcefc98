// SPDX-License-Identifier: MIT
// Chains on the controller: three one-byte reads of a register chip joined by
// repeated starts (R1 Sr R1 Sr R1), through the counted calls, at the
// requested bus clock. Reported per chain segment (one addressed read): the
// heap allocations, the board's events and the port accesses; and the heap
// allocations per event the board ran. A chain in steady state should
// allocate nothing: the event queue, the bit engine and the bus keep what
// they need from the first chain on.
#include <benchmark/benchmark.h>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include <memory>
#include <vector>

#include "alloc_counter.hpp"
#include "bench_board.hpp"
#include "board.hpp"
#include "devices.hpp"
#include "i2c_slave.hpp"

namespace {

using orvbench::fresh_board;

constexpr std::uint8_t kChip = 0x50;
constexpr int kSegments = 3;

bool read_chain() {
    if (!i2cmaster_StartN(0, kChip, 1, 1)) return false;
    for (int s = 0; s < kSegments; ++s) {
        if (s + 1 < kSegments && !i2cmaster_SetRestartN(0, 1, 1)) return false;
        if (i2cmaster_ReadN(0) == 0xFFFF) return false;
    }
    return true;
}

void BM_ChainReads(benchmark::State& state) {
    i2c_Close();
    orvsim::Board& board = fresh_board();
    board.decoder(0).attach(
        kChip, std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{1, 2, 3, 4}));
    orvkit_SetOVVer(OV_100);
    if (!i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0) ||
        i2c_SetSpeed(0, I2CMODE_AUTO, std::uint32_t(state.range(0))) == 0xFFFFFFFFu) {
        state.SkipWithError(orvkit_GetErrMsg());
        return;
    }
    // One chain first, so that what grows once (the queue's storage) has grown.
    if (!read_chain()) state.SkipWithError(orvkit_GetErrMsg());
    std::uint64_t allocs = orvbench::allocations();
    std::uint64_t events = board.events_run();
    std::uint64_t accesses = board.port_access_count();
    for (auto _ : state)
        if (!read_chain()) state.SkipWithError(orvkit_GetErrMsg());
    double made = double(orvbench::allocations() - allocs);
    double ran = double(board.events_run() - events);
    double segments = double(state.iterations()) * kSegments;
    state.counters["allocs_per_event"] = ran ? made / ran : 0;
    state.counters["allocs_per_segment"] = made / segments;
    state.counters["events_per_segment"] = ran / segments;
    state.counters["port_accesses"] = double(board.port_access_count() - accesses) / segments;
    i2c_Close();
}
BENCHMARK(BM_ChainReads)->Arg(100000)->Arg(400000)->Unit(benchmark::kMicrosecond);

}  // namespace
