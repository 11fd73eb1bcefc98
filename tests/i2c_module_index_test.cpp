// SPDX-License-Identifier: MIT
// Every operation that takes a module index refuses one that names no
// module, before it touches a port or the driver's state: an index is used
// to pick array elements and port numbers, so a stray one would read and
// write memory and ports that belong to nothing.
#include <functional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/io.h>

#include "fake_controller.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {
namespace i2c_module_index_test {

constexpr long kVoid = -1;

struct IndexedOp {
    const char* name;
    std::function<long(int)> call;
    long failure;  // kVoid for an operation without a result
};
ORVTEST_PRINT_BY_NAME(IndexedOp);

template <typename F>
std::function<long(int)> v(F f) {
    return [f](int m) {
        f(m);
        return kVoid;
    };
}

const std::vector<IndexedOp>& ops() {
    static const std::vector<IndexedOp> list = {
        // Registers.
        {"ReadStatREG", [](int m) { return long(i2c_ReadStatREG(m)); }, 0},
        {"IsMaster", [](int m) { return long(i2c_IsMaster(m)); }, 0},
        {"ClearTXDone", v(i2c_ClearTXDone), kVoid},
        {"SetCLKREG", v([](int m) { i2c_SetCLKREG(m, 0, 165, 1); }), kVoid},
        {"DisableStandardHSM", v(i2c_DisableStandardHSM), kVoid},
        {"Reset", [](int m) { return long(i2c_Reset(m)); }, 0},
        // Master transactions.
        {"Start", [](int m) { return long(i2cmaster_Start(m, 0x50, 0)); }, 0},
        {"StartN", [](int m) { return long(i2cmaster_StartN(m, 0x50, 1, 2)); }, 0},
        {"WriteN", [](int m) { return long(i2cmaster_WriteN(m, 0x42)); }, 0},
        {"ReadN", [](int m) { return long(i2cmaster_ReadN(m)); }, 0xFFFF},
        {"ReadLast", [](int m) { return long(i2cmaster_ReadLast(m)); }, 0xFFFF},
        {"SetRestartN", [](int m) { return long(i2cmaster_SetRestartN(m, 1, 1)); }, 0},
        // Speed.
        {"SetSpeed", [](int m) { return long(i2c_SetSpeed(m, I2CMODE_AUTO, 100000)); }, 0xFFFFFFFF},
        // Slave.
        {"Listen", [](int m) { return long(i2cslave_Listen(m)); }, 0xFFFF},
        {"SlaveRead", [](int m) { return long(i2cslave_Read(m)); }, 0xFFFF},
        {"SlaveWrite", [](int m) { return long(i2cslave_Write(m, 0x42)); }, 0},
    };
    return list;
}

// Whether the message names the index as a number of its own (the module
// names I2C0 and I2C1 aside, whose digit is not an index).
bool names_index(std::string msg, int index) {
    for (std::size_t at; (at = msg.find("I2C")) != std::string::npos;) msg.erase(at, 3);
    std::regex number("(^|[^0-9-])" + std::to_string(index) + "([^0-9]|$)");
    return std::regex_search(msg, number);
}

class BadModuleIndex : public ::testing::TestWithParam<std::tuple<IndexedOp, int>> {};

TEST_P(BadModuleIndex, IsRefusedWithoutAnyAccess) {
    const auto& [op, index] = GetParam();
    orvsim::Board& board = orvtest::install_board();
    orvtest::FakeController fake(board);
    // Module 0 is open and idle, so only the index can be the reason.
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    board.clear_access_log();

    EXPECT_EQ(op.call(index), op.failure);

    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_USAGE);
    EXPECT_TRUE(names_index(orvkit_GetErrMsg(), index)) << orvkit_GetErrMsg();
    EXPECT_TRUE(board.access_log().empty());
    // Module 0 was not disturbed.
    EXPECT_EQ(i2c_SetSpeed(0, I2CMODE_AUTO, 100000), 100000u);
    EXPECT_TRUE(i2cmaster_StartN(0, 0x50, 0, 1)) << orvkit_GetErrMsg();
}

INSTANTIATE_TEST_SUITE_P(Table, BadModuleIndex,
                         ::testing::Combine(::testing::ValuesIn(ops()),
                                            ::testing::Values(-1, 2, 1000)),
                         [](const auto& info) {
                             int index = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    (index < 0 ? "Minus" + std::to_string(-index)
                                               : std::to_string(index));
                         });

}  // namespace i2c_module_index_test
}  // namespace
