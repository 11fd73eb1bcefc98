// SPDX-License-Identifier: MIT
// One register read over I2C on the virtual board: the console's read on the
// software engine (mode 32, 100 us step) and the same read on the controller
// at 100 kHz. Reported: wall-clock time to simulate it, and per read the port
// accesses, the busy-waits and the virtual time it takes on the board.
#include <benchmark/benchmark.h>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include <memory>

#include "bench_board.hpp"
#include "board.hpp"
#include "devices.hpp"
#include "i2c_slave.hpp"

namespace {

using orvbench::fresh_board;

unsigned register_read(unsigned addr, unsigned reg) {
    if (!i2cmaster_StartN(0, addr, 0, 1) || !i2cmaster_SetRestartN(0, 1, 1) ||
        !i2cmaster_WriteN(0, reg))
        return 0xFFFF;
    return i2cmaster_ReadN(0);
}

void run_reads(benchmark::State& state, orvsim::Board& board, unsigned addr, unsigned reg) {
    std::uint64_t accesses = board.port_access_count();
    std::uint64_t waits = board.tsc_read_runs();
    orvsim::Nanos begun = board.now();
    for (auto _ : state)
        if (register_read(addr, reg) == 0xFFFF) state.SkipWithError(orvkit_GetErrMsg());
    double n = double(state.iterations());
    state.counters["port_accesses"] = double(board.port_access_count() - accesses) / n;
    state.counters["waits"] = double(board.tsc_read_runs() - waits) / n;
    state.counters["virtual_us"] = double(board.now() - begun) / 1000.0 / n;
    i2c_Close();
}

void BM_ConsoleReadSoftwareMode32(benchmark::State& state) {
    orvsim::Board& board = fresh_board();
    board.decoder(0).attach(
        1, std::make_shared<orvsim::UltrasonicSensor>(std::vector<orvsim::Reading>{42}));
    if (!i2c_InitSW(I2CSW_STOP_RESTART, 100)) state.SkipWithError(orvkit_GetErrMsg());
    run_reads(state, board, 1, 0x42);
}
BENCHMARK(BM_ConsoleReadSoftwareMode32)->Unit(benchmark::kMillisecond);

void BM_RegisterReadController100kHz(benchmark::State& state) {
    orvsim::Board& board = fresh_board();
    board.decoder(0).attach(
        0x50, std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{1, 2, 3, 4}));
    if (!i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) state.SkipWithError(orvkit_GetErrMsg());
    run_reads(state, board, 0x50, 2);
}
BENCHMARK(BM_RegisterReadController100kHz)->Unit(benchmark::kMillisecond);

}  // namespace
