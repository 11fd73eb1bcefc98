// SPDX-License-Identifier: MIT
// The figures orvkit is judged on, each beside its floor where it has one.
// The counter names stay the same from version to version so that results
// can be compared:
//   BM_SensorRead            the console's sensor read (software mode 32,
//                            100 us step): port_accesses (floor 467), waits
//                            (floor 82), bus_time_us (virtual), bus_floor_us
//                            (82 waits + 467 port accesses), bus_time_ratio,
//                            reads_per_s (host), host_floor_ratio (host time
//                            per read over the floor's, measured beside it)
//   BM_SensorReadFloor       the floor of that read on this machine: the
//                            library's busy-wait for exactly the passes one
//                            read makes, on a counter that only adds its cost
//                            (floor.hpp): passes, waits
//   BM_HardwareByte/HZ       one byte of a long write on the controller:
//                            bus_time_us per byte, bit_time_ratio (over 9 bit
//                            times at the achieved frequency), status_reads
//   BM_TimeoutPath           host time of one 500 ms time-out on the board
//   BM_DivisorSearch         one speed selection
//   BM_LongSession/N         resident memory after N console reads
#include <benchmark/benchmark.h>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/i2c_registers.h>
#include <orvkit/io.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <unistd.h>

#include "bench_board.hpp"
#include "board.hpp"
#include "chipset.hpp"
#include "devices.hpp"
#include "floor.hpp"
#include "i2c_bus.hpp"
#include "i2c_slave.hpp"
#include "sensor.h"

namespace {

using orvbench::fresh_board;

constexpr unsigned kFloorAccesses = 467;
constexpr unsigned kFloorWaits = 82;
constexpr unsigned kStepUs = 100;

// The console's board and open, as BM_SensorRead reads on it.
orvsim::Board& sensor_board(benchmark::State& state) {
    i2c_Close();
    orvsim::Board& board = fresh_board();
    board.decoder(0).attach(
        1, std::make_shared<orvsim::UltrasonicSensor>(std::vector<orvsim::Reading>{42}));
    orvkit_SetOVVer(OV_100);
    if (!i2c_InitSW(I2CSW_STOP_RESTART, kStepUs)) state.SkipWithError(orvkit_GetErrMsg());
    return board;
}

// The floor of one sensor read, taken from a read on the board: its waits,
// their length, the clock the library waits at, a read's cost in counts and
// the counter reads the read made. Fails the benchmark where the floor's
// loop would not make exactly those reads.
orvbench::FloorRead floor_of_sensor_read(benchmark::State& state) {
    orvsim::Board& board = sensor_board(state);
    std::uint64_t reads = board.tsc_reads();
    std::uint64_t waits = board.tsc_read_runs();
    unsigned char distance = 0;
    if (!i2c_SensorRead(1, 0x42, &distance, 1)) state.SkipWithError(orvkit_GetErrMsg());
    orvbench::FloorRead floor;
    floor.waits = std::uint32_t(board.tsc_read_runs() - waits);
    floor.us = kStepUs;
    floor.clock = std::uint32_t(io_GetCPUCLK());
    floor.step = board.tsc_at(board.costs.tsc_read);
    floor.passes = board.tsc_reads() - reads;
    if (board.tsc_at(board.costs.tsc_read * 1000) != floor.step * 1000 ||
        orvbench::floor_passes(floor) != floor.passes)
        state.SkipWithError("the floor's loop would not make the sensor read's passes");
    i2c_CloseSW();
    return floor;
}

void BM_SensorReadFloor(benchmark::State& state) {
    orvbench::FloorRead floor = floor_of_sensor_read(state);
    for (auto _ : state) orvbench::floor_read(floor);
    state.counters["passes"] = double(floor.passes);
    state.counters["waits"] = double(floor.waits);
}
BENCHMARK(BM_SensorReadFloor)->Unit(benchmark::kMillisecond);

void BM_SensorRead(benchmark::State& state) {
    orvbench::FloorRead floor = floor_of_sensor_read(state);
    orvsim::Board& board = sensor_board(state);
    std::uint64_t accesses = board.port_access_count();
    std::uint64_t waits = board.tsc_read_runs();
    orvsim::Nanos begun = board.now();
    unsigned char distance = 0;
    // Each read is followed, untimed, by the floor's read, both timed here
    // too: on a shared machine the two then see the same load.
    using Clock = std::chrono::steady_clock;
    Clock::duration read_time{}, floor_time{};
    for (auto _ : state) {
        Clock::time_point a = Clock::now();
        if (!i2c_SensorRead(1, 0x42, &distance, 1)) state.SkipWithError(orvkit_GetErrMsg());
        Clock::time_point b = Clock::now();
        state.PauseTiming();
        Clock::time_point c = Clock::now();
        orvbench::floor_read(floor);
        floor_time += Clock::now() - c;
        read_time += b - a;
        state.ResumeTiming();
    }
    double n = double(state.iterations());
    double bus_us = double(board.now() - begun) / 1000.0 / n;
    double floor_us =
        kFloorWaits * kStepUs + kFloorAccesses * double(board.costs.port_access) / 1000.0;
    state.counters["port_accesses"] = double(board.port_access_count() - accesses) / n;
    state.counters["waits"] = double(board.tsc_read_runs() - waits) / n;
    state.counters["bus_time_us"] = bus_us;
    state.counters["bus_floor_us"] = floor_us;
    state.counters["bus_time_ratio"] = bus_us / floor_us;
    state.counters["reads_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["host_floor_ratio"] =
        floor_time.count() ? double(read_time.count()) / double(floor_time.count()) : 0.0;
    i2c_CloseSW();
}
BENCHMARK(BM_SensorRead)->Unit(benchmark::kMillisecond);

// The controller at the requested bus clock, writing to a register chip: each
// iteration is one byte in the middle of a long counted write (data register
// written, transmit-done polled, status cleared).
void BM_HardwareByte(benchmark::State& state) {
    i2c_Close();
    orvsim::Board& board = fresh_board();
    board.decoder(0).attach(0x50, std::make_shared<orvsim::RegisterChip>());
    orvkit_SetOVVer(OV_100);
    if (!i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) {
        state.SkipWithError(orvkit_GetErrMsg());
        return;
    }
    std::uint32_t hz = i2c_SetSpeed(0, I2CMODE_AUTO, std::uint32_t(state.range(0)));
    constexpr int kBytes = 1 << 30;  // never used up
    if (!i2cmaster_StartN(0, 0x50, 0, kBytes) || !i2cmaster_WriteN(0, 0)) {
        state.SkipWithError(orvkit_GetErrMsg());
        return;
    }
    std::uint16_t stat = std::uint16_t((board.chipset().sb(0xD4) & 0xFFF0u) + I2CREG_STAT);
    std::uint64_t status_reads = 0;
    orvsim::Nanos bus = 0;
    std::uint8_t value = 1;
    for (auto _ : state) {
        board.clear_access_log();
        board.set_logging(true);
        orvsim::Nanos begun = board.now();
        if (!i2cmaster_WriteN(0, value++)) state.SkipWithError(orvkit_GetErrMsg());
        bus += board.now() - begun;
        board.set_logging(false);
        for (const orvsim::Access& a : board.access_log())
            status_reads += a.port == stat && a.dir == orvsim::Dir::in;
    }
    double n = double(state.iterations());
    double per_byte_us = double(bus) / 1000.0 / n;
    state.counters["bus_time_us"] = per_byte_us;
    state.counters["bit_time_ratio"] = per_byte_us / (9e6 / double(hz));
    state.counters["status_reads"] = double(status_reads) / n;
    board.clear_access_log();
    i2c_Close();
}
BENCHMARK(BM_HardwareByte)->Arg(100000)->Arg(400000)->Unit(benchmark::kMicrosecond);

// A byte whose clock a device holds low from the moment the transaction has
// begun (clock stretching that never ends): the controller cannot finish it,
// and the wait gives up after 100,000 tests and then 500 ms on the
// millisecond clock.
void BM_TimeoutPath(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        i2c_Close();
        orvsim::Board& board = fresh_board();
        board.decoder(0).attach(0x50, std::make_shared<orvsim::RegisterChip>());
        orvkit_SetOVVer(OV_100);
        bool started = i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0) && i2cmaster_StartN(0, 0x50, 0, 2);
        orvsim::I2cBus& bus = board.bus(0);
        bus.pull(bus.add_driver("stretching device"), orvsim::Line::scl, true);
        orvsim::Nanos begun = board.now();
        state.ResumeTiming();
        bool failed = !i2cmaster_WriteN(0, 1);
        if (!started || !failed || board.now() - begun < 500 * orvsim::kMilli)
            state.SkipWithError("the byte did not time out");
    }
    i2c_Close();
}
BENCHMARK(BM_TimeoutPath)->Unit(benchmark::kMillisecond);

// i2c_SetSpeed on an idle module: the divisor search and the clock registers.
void BM_DivisorSearch(benchmark::State& state) {
    i2c_Close();
    fresh_board();
    orvkit_SetOVVer(OV_100);
    if (!i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) state.SkipWithError(orvkit_GetErrMsg());
    std::uint32_t hz = 1000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(i2c_SetSpeed(0, I2CMODE_AUTO, hz));
        hz = hz < 3400000 ? hz * 3 / 2 : 1000;
    }
    i2c_Close();
}
BENCHMARK(BM_DivisorSearch);

long resident_kb() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The console's session: the board a program gets (as ORVKIT_SIM configures
// it, here with no words), the console's open and N sensor reads.
void BM_LongSession(benchmark::State& state) {
    i2c_Close();
    setenv("ORVKIT_SIM", "", 1);
    for (auto _ : state) {
        state.PauseTiming();
        orvsim::install(nullptr);
        state.ResumeTiming();
        orvkit_SetOVVer(OV_100);
        if (!i2c_InitSW(I2CSW_STOP_RESTART, kStepUs)) state.SkipWithError(orvkit_GetErrMsg());
        unsigned char distance = 0;
        for (long i = 0; i < state.range(0); ++i) i2c_SensorRead(1, 0x42, &distance, 1);
        i2c_CloseSW();
    }
    state.counters["resident_mb"] = double(resident_kb()) / 1024.0;
}
// One pass takes minutes, so the library never repeats it.
BENCHMARK(BM_LongSession)->Arg(100000)->Unit(benchmark::kSecond);

}  // namespace
