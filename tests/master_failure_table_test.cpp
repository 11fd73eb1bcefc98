// SPDX-License-Identifier: MIT
// Each kind of master failure, on each back end where it can happen: the
// result, the error code and message, the module's state and count after it,
// and that no stop condition went out (no failure ends the transaction on
// the bus; the next start begins afresh).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "controller.hpp"
#include "devices.hpp"
#include "i2c_slave.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {
namespace master_failure_table_test {

using orvsim::Board;
using orvsim::Controller;

constexpr std::uint8_t kChip = 0x50, kFussy = 0x51, kNobody = 0x33;
constexpr unsigned kFail = 0xFFFF;

enum class Backend { software, hardware };
void PrintTo(Backend b, std::ostream* os) {
    *os << (b == Backend::software ? "Software" : "Hardware");
}

struct Row {
    const char* name;
    std::vector<Backend> backends;
    // Brings the module to the failing call (the fault armed, if any).
    std::function<void(Controller&)> setup;
    std::function<unsigned()> call;
    unsigned result;
    int code;
    const char* message;
    // After the failure: the state (shown by what the next calls may do) and
    // whether the counted layer still has bytes left (StartN keeps the old
    // count, 0 here; every other failure sets it to 0).
    bool idle_after = true;
    // The stop that is the failing step itself (asked for, it never
    // finished), or one another master sent after winning the bus.
    enum { none, own_stop, rival_stop } stop_seen = none;
};

ORVTEST_PRINT_BY_NAME(Row);

using orvtest::stops_since;

void start_n(std::uint8_t addr, int rw, int n) {
    ASSERT_TRUE(i2cmaster_StartN(0, addr, std::uint8_t(rw), n)) << orvkit_GetErrMsg();
}

const std::vector<Backend> kBoth{Backend::software, Backend::hardware};
const std::vector<Backend> kHw{Backend::hardware};

const Row kRows[] = {
    // start
    {"StartNotAcknowledged", kBoth, nullptr,
     [] { return unsigned(i2cmaster_StartN(0, kNobody, 0, 2)); }, 0, ERR_I2C_NO_ACK,
     "receive no ACK after transmitting"},
    {"StartArbitrationLost", kHw, [](Controller& c) { c.fault_lose_arbitration(); },
     [] { return unsigned(i2cmaster_StartN(0, kChip, 0, 2)); }, 0, ERR_I2C_BUSLOST,
     "arbitration loss for I2C bus", true, Row::rival_stop},
    {"StartInSlaveState", kHw, [](Controller& c) { c.fault_not_master(true); },
     [] { return unsigned(i2cmaster_StartN(0, kChip, 0, 2)); }, 0, ERR_I2C_USAGE,
     "can't start a transaction in Slave state"},
    {"StartNotResponding", kHw, [](Controller& c) { c.fault_never_done(true); },
     [] { return unsigned(i2cmaster_StartN(0, kChip, 0, 2)); }, 0, ERR_I2C_BUS,
     "I2C0 module doesn't respond"},
    // byte written
    {"WriteNotAcknowledged", kBoth, [](Controller&) { start_n(kFussy, 0, 3); },
     [] { return unsigned(i2cmaster_WriteN(0, 0x10)); }, 0, ERR_I2C_NO_ACK,
     "receive no ACK after transmitting"},
    {"LastWriteNotAcknowledged", kBoth,
     [](Controller&) {
         start_n(kFussy, 0, 1);
         ASSERT_TRUE(i2cmaster_SetRestartN(0, 1, 1));
     },
     [] { return unsigned(i2cmaster_WriteN(0, 0x10)); }, 0, ERR_I2C_NO_ACK,
     "receive no ACK after transmitting"},
    {"WriteArbitrationLost", kHw,
     [](Controller& c) {
         start_n(kChip, 0, 3);
         c.fault_lose_arbitration();
     },
     [] { return unsigned(i2cmaster_WriteN(0, 0xFF)); }, 0, ERR_I2C_BUSLOST,
     "arbitration loss for I2C bus", true, Row::rival_stop},
    {"WriteNotMaster", kHw,
     [](Controller& c) {
         start_n(kChip, 0, 3);
         c.fault_not_master(true);
     },
     [] { return unsigned(i2cmaster_WriteN(0, 0x01)); }, 0, ERR_I2C_BUS,
     "I2C0 module isn't in Master Mode"},
    // byte read
    {"ReadNotMaster", kHw,
     [](Controller& c) {
         start_n(kChip, 1, 3);
         c.fault_not_master(true);
     },
     [] { return i2cmaster_ReadN(0); }, kFail, ERR_I2C_BUS, "I2C0 module isn't in Master Mode"},
    {"ReadNotResponding", kHw,
     [](Controller& c) {
         start_n(kChip, 1, 3);
         c.fault_never_done(true);
     },
     [] { return i2cmaster_ReadN(0); }, kFail, ERR_I2C_BUS, "I2C0 module doesn't respond"},
    // stop
    {"StopNotCompleted", kHw,
     [](Controller& c) {
         start_n(kChip, 0, 1);
         c.fault_stop_stuck(true);
     },
     [] { return unsigned(i2cmaster_WriteN(0, 0x01)); }, 0, ERR_I2C_BUS,
     "fail to stop the transaction", true, Row::own_stop},
    {"StopAfterReadNotCompleted", kHw,
     [](Controller& c) {
         start_n(kChip, 1, 1);
         c.fault_stop_stuck(true);
     },
     [] { return i2cmaster_ReadN(0); }, kFail, ERR_I2C_BUS, "fail to stop the transaction", true,
     Row::own_stop},
    // repeated start
    {"RepeatedStartAfterWriteNotAcknowledged", kBoth,
     [](Controller&) {
         start_n(kChip, 0, 1);
         ASSERT_TRUE(i2cmaster_SetRestart(0, kNobody, 1));
     },
     [] { return unsigned(i2cmaster_WriteN(0, 0x01)); }, 0, ERR_I2C_NO_ACK,
     "receive no ACK after transmitting"},
    {"RepeatedStartAfterReadNotAcknowledged", kBoth,
     [](Controller&) {
         start_n(kChip, 1, 1);
         ASSERT_TRUE(i2cmaster_SetRestart(0, kNobody, 0));
     },
     [] { return i2cmaster_ReadN(0); }, kFail, ERR_I2C_NO_ACK, "receive no ACK after transmitting"},
    // refused for the state: state unchanged, count 0 inside the counted layer
    {"ReadInAWriteTransaction", kBoth, [](Controller&) { start_n(kChip, 0, 3); },
     [] { return i2cmaster_ReadN(0); }, kFail, ERR_I2C_USAGE,
     "must start a correct transaction before reading data", false},
    {"CountBelowOne", kBoth, nullptr, [] { return unsigned(i2cmaster_StartN(0, kChip, 0, 0)); }, 0,
     ERR_I2C_USAGE, "the number of bytes to read/write must > 0"},
};

class MasterFailure : public testing::TestWithParam<std::tuple<Row, Backend>> {};

TEST_P(MasterFailure, ResultErrorStateCountAndNoStop) {
    const auto& [row, backend] = GetParam();

    Board& board = orvtest::install_board();
    board.costs = orvtest::fixed_costs();
    auto chip = std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{0xA0, 0xA1});
    board.decoder(0).attach(kChip, chip);
    // Refuses the first data byte of every write.
    board.decoder(0).attach(
        kFussy, std::make_shared<orvsim::NackAtByte>(std::make_shared<orvsim::RegisterChip>(), 1));
    if (backend == Backend::software) {
        ASSERT_TRUE(i2c_InitSW(1, 5)) << orvkit_GetErrMsg();
    } else {
        ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    }
    Controller& controller = board.controller(0);
    if (row.setup) row.setup(controller);
    err_SetMsg(1, "marker");

    std::size_t lines = board.bus(0).history().size();
    std::size_t log = board.access_log().size();
    EXPECT_EQ(row.call(), row.result);
    EXPECT_EQ(orvkit_GetErrCode(), row.code);
    EXPECT_STREQ(orvkit_GetErrMsg(), row.message);

    // No stop went out (but the failing one, or a rival's), none was asked
    // of the controller, and it was not reset.
    EXPECT_EQ(stops_since(board.bus(0), lines), row.stop_seen == Row::none ? 0 : 1);
    std::uint16_t ctrl = controller.base_port();
    int stop_requests = 0;
    for (std::size_t i = log; i < board.access_log().size(); ++i) {
        const orvsim::Access& a = board.access_log()[i];
        if (backend != Backend::hardware || a.dir != orvsim::Dir::out) continue;
        if (a.port == ctrl && (a.value & I2CCTRL_STOP)) ++stop_requests;
        EXPECT_NE(a.port, ctrl + 7) << "controller reset";
    }
    EXPECT_EQ(stop_requests, row.stop_seen == Row::own_stop ? 1 : 0);

    // Count 0: the counted layer has nothing left and touches nothing.
    std::uint64_t accesses = board.port_access_count();
    EXPECT_TRUE(i2cmaster_WriteN(0, 0x33));
    EXPECT_EQ(i2cmaster_ReadN(0), 0u);
    EXPECT_EQ(board.port_access_count(), accesses);

    controller.fault_never_done(false);
    controller.fault_not_master(false);
    err_SetMsg(1, "marker");
    if (row.idle_after) {
        // Idle: a new start is not refused for the module's state.
        i2cmaster_Start(0, kChip, 0);
        EXPECT_NE(orvkit_GetErrCode(), ERR_I2C_USAGE) << orvkit_GetErrMsg();
    } else {
        // Still the write transaction it was: a write is accepted.
        EXPECT_TRUE(i2cmaster_Write(0, 0x44)) << orvkit_GetErrMsg();
    }
}

// Each row on the back ends where it can happen (the software engine only
// ever sees a missing acknowledge).
std::vector<std::tuple<Row, Backend>> applicable() {
    std::vector<std::tuple<Row, Backend>> all;
    for (const Row& r : kRows)
        for (Backend b : r.backends) all.emplace_back(r, b);
    return all;
}

INSTANTIATE_TEST_SUITE_P(Table, MasterFailure, testing::ValuesIn(applicable()), [](const auto& i) {
    return std::string(std::get<0>(i.param).name) +
           (std::get<1>(i.param) == Backend::software ? "Software" : "Hardware");
});

// A repeated start recorded for a write that then fails stays recorded, but
// the next start clears it: that transaction's last byte ends with a stop.
class PendingAfterFailure : public testing::TestWithParam<Backend> {};

TEST_P(PendingAfterFailure, IsClearedByTheNextStart) {
    Board& board = orvtest::install_board();
    board.costs = orvtest::fixed_costs();
    auto chip = std::make_shared<orvsim::RegisterChip>();
    board.decoder(0).attach(kChip, chip);
    board.decoder(0).attach(
        kFussy, std::make_shared<orvsim::NackAtByte>(std::make_shared<orvsim::RegisterChip>(), 1));
    if (GetParam() == Backend::software) {
        ASSERT_TRUE(i2c_InitSW(1, 5));
    } else {
        ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0));
    }
    ASSERT_TRUE(i2cmaster_Start(0, kFussy, 0));
    ASSERT_TRUE(i2cmaster_SetRestart(0, kChip, 1));
    EXPECT_FALSE(i2cmaster_WriteLast(0, 0x01));

    ASSERT_TRUE(i2cmaster_Start(0, kChip, 0)) << orvkit_GetErrMsg();
    std::size_t lines = board.bus(0).history().size();
    EXPECT_TRUE(i2cmaster_WriteLast(0, 0x07)) << orvkit_GetErrMsg();
    EXPECT_EQ(stops_since(board.bus(0), lines), 1);
    // Idle, not reading: a read is refused.
    EXPECT_EQ(i2cmaster_ReadLast(0), kFail);
    EXPECT_STREQ(orvkit_GetErrMsg(), "must start a correct transaction before reading data");
    EXPECT_EQ(chip->received(), std::vector<std::uint8_t>{0x07});
}

INSTANTIATE_TEST_SUITE_P(Backends, PendingAfterFailure,
                         testing::Values(Backend::software, Backend::hardware), [](const auto& i) {
                             return i.param == Backend::software ? "Software" : "Hardware";
                         });

}  // namespace master_failure_table_test
}  // namespace
