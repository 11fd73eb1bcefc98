// SPDX-License-Identifier: MIT
// The software engine's bus steps, read back from the access log as the
// sequence of pin changes, waits and samples they are made of:
//   "CD"  one pin change: clock C and data D, 1 released (input, data 1),
//         0 low (output, data 0), written direction first, then data;
//   "w"   one wait of the module's step time;
//   "s"   one sample of the data line (a lone read of the data port).
#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "i2c_private.h"  // the engine's steps are private to the driver

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {
namespace engine_steps_test {

using orvsim::Board;
using orvsim::Dir;

constexpr std::uint32_t kDelayUs = 50;
constexpr std::uint8_t kChip = 0x50;

Board& engine_board(int mode) {
    orvsim::Profile p;
    p.sb_cc = 0;  // both modules' pins on GPIO
    p.gpio3_dir = 0x00;
    p.gpio3_data = 0xFF;
    Board& board = orvtest::install_board(p);
    board.costs = orvtest::fixed_costs();
    for (int m = 0; m < 2; ++m) {
        I2C_module[m].swMode = mode;
        I2C_module[m].swDelay = kDelayUs;
    }
    return board;
}

// The steps of module `mod` in the access log from `from` on, up to `end`
// (the board's time when the operation returned).
std::string steps(const Board& board, std::size_t from, orvsim::Nanos end, int mod) {
    const auto& log = board.access_log();
    const unsigned shift = 4 + 2 * mod;
    // A wait lasts the step time and a little; the accesses of a step follow
    // each other at the cost of one access.
    const orvsim::Nanos wait = kDelayUs * orvsim::kMicro;
    std::string out;
    orvsim::Nanos last = from < log.size() ? log[from].time : end;
    auto waits = [&](orvsim::Nanos gap) {
        for (orvsim::Nanos n = gap / wait; n > 0; --n) out += "w ";
    };
    auto token = [&](const std::string& t, orvsim::Nanos at, orvsim::Nanos done) {
        waits(at - last);
        out += t + " ";
        last = done;
    };
    for (std::size_t i = from; i < log.size();) {
        const orvsim::Access& a = log[i];
        bool step = i + 3 < log.size() && a.port == 0x9B && a.dir == Dir::in &&
                    log[i + 1].port == 0x9B && log[i + 1].dir == Dir::out &&
                    log[i + 2].port == 0x7B && log[i + 2].dir == Dir::in &&
                    log[i + 3].port == 0x7B && log[i + 3].dir == Dir::out;
        if (step) {
            unsigned dir = (log[i + 1].value >> shift) & 3, data = (log[i + 3].value >> shift) & 3;
            // Released: input with data 1; low: output with data 0.
            bool consistent = (dir ^ data) == 3;
            std::string t = consistent ? std::string{dir & 1 ? '0' : '1', dir & 2 ? '0' : '1'}
                                       : "?" + std::to_string(dir) + std::to_string(data);
            token(t, a.time, log[i + 3].time);
            i += 4;
        } else if (a.port == 0x7B && a.dir == Dir::in) {
            token("s", a.time, a.time);
            ++i;
        } else {
            token("<" + std::to_string(a.port) + ">", a.time, a.time);
            ++i;
        }
    }
    waits(end - last);
    if (!out.empty()) out.pop_back();
    return out;
}

// The bit cells of a byte written, MSB first, and its acknowledge bit.
std::string byte_out(unsigned b, bool acked) {
    std::string s;
    for (int bit = 7; bit >= 0; --bit) {
        char v = (b >> bit) & 1 ? '1' : '0';
        s += std::string("0") + v + " w 1" + v + " w 0" + v + " ";
    }
    s += "01 w 11 w s";
    if (acked) s += " 01";
    return s;
}

std::string byte_in(bool noack) {
    std::string s;
    for (int i = 0; i < 8; ++i) s += "01 w 11 w s ";
    std::string a = noack ? "1" : "0";
    return s + "01 0" + a + " w 1" + a + " w 0" + a;
}

const std::string kStart = "11 w 10 w 00 ";
const std::string kRestart = "00 w 01 w 11 w 10 w 00 ";
const std::string kStopRestart = "00 w 10 w 11 w 01 w 11 w 10 w 00 ";
const std::string kStop = "00 w 10 w 11";

struct StepCase {
    const char* name;
    int mode;
    // Runs with the chip at kChip (preloaded 0xA5, 0x5A) before the
    // measured operation.
    std::function<void(int)> before;
    std::function<void(int)> op;
    std::string expected;
};
ORVTEST_PRINT_BY_NAME(StepCase);

class EngineSteps : public testing::TestWithParam<std::tuple<StepCase, int>> {};

TEST_P(EngineSteps, PinChangesWaitsAndSamplesInOrder) {
    const auto& [c, mod] = GetParam();
    Board& board = engine_board(c.mode);
    board.decoder(mod).attach(
        kChip, std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{0xA5, 0x5A}));
    if (c.before) c.before(mod);
    std::size_t from = board.access_log().size();
    c.op(mod);
    EXPECT_EQ(steps(board, from, board.now(), mod), c.expected);
    // Every other bit of both ports is written back as it was: inputs, high.
    const std::uint32_t others = mod == 0 ? 0xCFu : 0x3Fu;
    for (std::size_t i = from; i < board.access_log().size(); ++i) {
        const orvsim::Access& a = board.access_log()[i];
        if (a.dir != Dir::out) continue;
        EXPECT_EQ(a.value & others, a.port == 0x9B ? 0u : others) << "access " << i;
    }
}

void start_write(int mod) {
    ASSERT_TRUE(i2csw_Start(mod, kChip, 0, false));
}
void start_read(int mod) {
    ASSERT_TRUE(i2csw_Start(mod, kChip, 1, false));
}

const StepCase kCases[] = {
    {"StartAndAddress", 1, nullptr, [](int m) { EXPECT_TRUE(i2csw_Start(m, kChip, 0, false)); },
     kStart + byte_out(0xA0, true)},
    {"StartNotAcknowledged", 1, nullptr,
     [](int m) { EXPECT_FALSE(i2csw_Start(m, 0x33, 1, false)); }, kStart + byte_out(0x67, false)},
    {"ByteOut", 1, start_write, [](int m) { EXPECT_TRUE(i2csw_Write(m, 0x5C)); },
     byte_out(0x5C, true)},
    {"ByteInAcknowledged", 1, start_read, [](int m) { EXPECT_EQ(i2csw_Read(m, false), 0xA5u); },
     byte_in(false)},
    {"ByteInNotAcknowledged", 1, start_read, [](int m) { EXPECT_EQ(i2csw_Read(m, true), 0xA5u); },
     byte_in(true)},
    {"Stop", 1, start_write, [](int m) { i2csw_Stop(m); }, kStop},
    {"StopAfterRead", 1,
     [](int m) {
         start_read(m);
         i2csw_Read(m, true);
     },
     [](int m) { i2csw_Stop(m); }, kStop},
    {"RepeatedStart", 1, start_write, [](int m) { EXPECT_TRUE(i2csw_Start(m, kChip, 1, true)); },
     kRestart + byte_out(0xA1, true)},
    {"RepeatedStartInMode2", 2, start_write,
     [](int m) { EXPECT_TRUE(i2csw_Start(m, kChip, 1, true)); }, kRestart + byte_out(0xA1, true)},
    {"RepeatedStartWithStop", I2CSW_STOP_RESTART, start_write,
     [](int m) { EXPECT_TRUE(i2csw_Start(m, kChip, 1, true)); },
     kStopRestart + byte_out(0xA1, true)},
};

INSTANTIATE_TEST_SUITE_P(Ops, EngineSteps,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values(0, 1)),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param).name) + "OnModule" +
                                    std::to_string(std::get<1>(i.param));
                         });

}  // namespace engine_steps_test
}  // namespace
