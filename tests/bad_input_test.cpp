// SPDX-License-Identifier: MIT
// Out-of-range and missing arguments to the public functions: each has a
// defined result and a clear error, and a refused call puts nothing on the
// bus (no access to the controller's ports or to GPIO port 3). The module
// index table of i2c_module_index_test covers -1, 2 and 1000 for every
// indexed operation; here the extremes of int and the other arguments.
#include <gtest/gtest.h>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/i2c_registers.h>
#include <orvkit/io.h>

#include <cctype>
#include <climits>
#include <functional>
#include <string>

#include "devices.hpp"
#include "i2c_slave.hpp"
#include "sensor.h"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {

using orvsim::Board;

constexpr unsigned kChip = 0x50;
constexpr int kUnchanged = 1;  // the marker's code: nothing was recorded

enum class Open { none, sw, hw };

struct Case {
    std::string name;
    Open open;
    std::function<unsigned()> call;
    unsigned result;
    int code;             // kUnchanged: the call records nothing
    std::string message;  // exact, or the marker's text
    bool may_use_bus;     // a call that is not refused goes on the bus
};

ORVTEST_PRINT_BY_NAME(Case);

bool bus_port(std::uint16_t port) {
    return port == 0x7B || port == 0x9B || (port >= 0xFB00 && port < 0xFB10);
}

unsigned u(bool b) {
    return b ? 1u : 0u;
}

std::string index_message(int mod, const char* op) {
    return "invalid I2C module index " + std::to_string(mod) + " in " + op +
           "() (I2C0 is 0, I2C1 is 1)";
}

std::vector<Case> cases() {
    static unsigned char buf[4];
    static const unsigned char reg = 0x42;
    std::vector<Case> out;
    for (int mod : {INT_MIN, INT_MAX}) {
        std::string suffix = mod < 0 ? " INT_MIN" : " INT_MAX";
        out.push_back({"module index" + suffix + ": StartN", Open::hw,
                       [mod] { return u(i2cmaster_StartN(mod, kChip, 0, 1)); }, 0, ERR_I2C_USAGE,
                       index_message(mod, "i2cmaster_StartN"), false});
        out.push_back({"module index" + suffix + ": ReadN", Open::hw,
                       [mod] { return i2cmaster_ReadN(mod); }, 0xFFFF, ERR_I2C_USAGE,
                       index_message(mod, "i2cmaster_ReadN"), false});
        out.push_back({"module index" + suffix + ": SetSpeed", Open::hw,
                       [mod] { return i2c_SetSpeed(mod, I2CMODE_AUTO, 100000); }, 0xFFFFFFFF,
                       ERR_I2C_USAGE, index_message(mod, "i2c_SetSpeed"), false});
        out.push_back({"module index" + suffix + ": slave Write", Open::hw,
                       [mod] { return u(i2cslave_Write(mod, 0)); }, 0, ERR_I2C_USAGE,
                       index_message(mod, "i2cslave_Write"), false});
    }
    const char* const kCount = "the number of bytes to read/write must > 0";
    for (int count : {0, -1, INT_MIN}) {
        out.push_back({"StartN count " + std::to_string(count), Open::sw,
                       [count] { return u(i2cmaster_StartN(0, kChip, 0, count)); }, 0,
                       ERR_I2C_USAGE, kCount, false});
    }
    // Frequencies from 0 to 2^32 - 1: never refused, the nearest divisors.
    struct Speed {
        std::uint32_t bps;
        unsigned achieved;
    };
    for (Speed s :
         {Speed{0, 1011}, Speed{1, 1011}, Speed{1011, 1011}, Speed{100000, 100000},
          Speed{3300000, 3300000}, Speed{0x80000000u, 3300000}, Speed{0xFFFFFFFFu, 3300000}}) {
        out.push_back({"SetSpeed " + std::to_string(s.bps) + " Hz", Open::hw,
                       [s] { return i2c_SetSpeed(0, I2CMODE_AUTO, s.bps); }, s.achieved, kUnchanged,
                       "before", true});
    }
    // A mode outside the table is used as passed (the fast-mode bit set).
    for (int mode : {-1, 4, INT_MIN, INT_MAX})
        out.push_back({"SetSpeed mode " + std::to_string(mode), Open::hw,
                       [mode] { return i2c_SetSpeed(0, mode, 100000); }, 100000, kUnchanged,
                       "before", true});
    for (int version : {0, -1, 102, INT_MIN, INT_MAX})
        out.push_back({"board version " + std::to_string(version), Open::none,
                       [version] {
                           bool ok = orvkit_SetOVVer(version);
                           return u(ok) | (orvkit_GetOVVer() == OV_100 ? 0 : 2);
                       },
                       0, ERR_OV_INVALID, "unknown Orvane version", false});
    // Handles that were never handed out do nothing; the held one stays.
    for (int handle : {-1, 128, 5, INT_MIN, INT_MAX})
        out.push_back({"io_Close handle " + std::to_string(handle), Open::sw,
                       [handle] {
                           io_Close(handle);
                           return u(io_InUse()) | u(i2c_InUse()) << 1;
                       },
                       3, kUnchanged, "before", false});
    // A null message format: a defined message, the code kept.
    out.push_back({"err_SetMsg null format", Open::none,
                   [] {
                       const char* volatile none = nullptr;
                       err_SetMsg(700, none);
                       return 0u;
                   },
                   0, 700, "err_SetMsg() was given no message format", false});
    // Null buffers: refused before the start goes out.
    const char* const kNull = "i2c_SensorReadEX() was given a null buffer";
    out.push_back({"sensor read null buffer", Open::sw,
                   [] { return u(i2c_SensorRead(1, 0x42, nullptr, 1)); }, 0, ERR_I2C_USAGE, kNull,
                   false});
    out.push_back({"sensor read null data", Open::sw,
                   [] { return u(i2c_SensorReadEX(1, nullptr, 1, buf, 1)); }, 0, ERR_I2C_USAGE,
                   kNull, false});
    out.push_back({"sensor read null both", Open::sw,
                   [] { return u(i2c_SensorReadEX(1, nullptr, 1, nullptr, 1)); }, 0, ERR_I2C_USAGE,
                   kNull, false});
    for (int len : {0, -1, INT_MIN})
        out.push_back({"sensor read length " + std::to_string(len), Open::sw,
                       [len] { return u(i2c_SensorReadEX(1, &reg, 1, buf, len)); }, 0,
                       ERR_I2C_USAGE, kCount, false});
    for (int len : {0, -1, INT_MIN})
        out.push_back({"sensor write length " + std::to_string(len), Open::sw,
                       [len] { return u(i2c_SensorReadEX(1, &reg, len, buf, 1)); }, 0,
                       ERR_I2C_USAGE, kCount, false});
    return out;
}

struct BadInput : testing::TestWithParam<Case> {};

TEST_P(BadInput, HasADefinedResultAndAClearError) {
    const Case& c = GetParam();
    Board& board = orvtest::install_board();
    board.costs = orvtest::fixed_costs();
    board.decoder(0).attach(kChip, std::make_shared<orvsim::RegisterChip>());
    board.decoder(0).attach(1, std::make_shared<orvsim::UltrasonicSensor>());
    if (c.open == Open::sw) {
        ASSERT_TRUE(i2c_InitSW(32, 100)) << orvkit_GetErrMsg();
    } else if (c.open == Open::hw) {
        ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    }
    err_SetMsg(kUnchanged, "before");
    board.clear_access_log();

    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(orvkit_GetErrCode(), c.code);
    EXPECT_STREQ(orvkit_GetErrMsg(), c.message.c_str());
    if (!c.may_use_bus) {
        for (const orvsim::Access& a : board.access_log())
            EXPECT_FALSE(bus_port(a.port)) << "port 0x" << std::hex << a.port;
    }
    // The driver still works as before.
    if (c.open != Open::none) {
        unsigned char got = 0;
        if (c.open == Open::sw) {
            EXPECT_TRUE(i2c_SensorRead(1, 0x42, &got, 1)) << orvkit_GetErrMsg();
        } else {
            EXPECT_TRUE(i2cmaster_StartN(0, kChip, 0, 1)) << orvkit_GetErrMsg();
            EXPECT_TRUE(i2cmaster_WriteN(0, 0)) << orvkit_GetErrMsg();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput, testing::ValuesIn(cases()), [](const auto& info) {
    std::string name;
    for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

// Clock codes 28-31 name no processor clock (0): the microsecond wait falls
// back to 1000 counts per microsecond and still ends, and a processor clock
// of 0 gives no division by zero.
TEST(BadInputClock, CodesWithoutAClockStillWait) {
    for (unsigned code : {0u, 26u, 27u, 28u, 29u, 30u, 31u}) {
        Board& board = orvtest::install_board(orvsim::Profile::for_cpu(21).with_straps(3, code));
        board.costs = orvtest::fixed_costs();
        int h = io_Init();
        ASSERT_NE(h, -1) << code;
        EXPECT_EQ(io_GetCPUCLK(), code == 26 ? 1500 : 0) << code;
        orvsim::Nanos t0 = board.now();
        delay_us(100);
        EXPECT_GE(board.now() - t0, 100 * orvsim::kMicro) << code;
        io_Close(h);
    }
}

TEST(BadInputDeathTest, NullFormatsWriteNothing) {
    orvtest::install_board();
    testing::internal::CaptureStderr();
    const char* volatile none = nullptr;
    errmsg(none);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EXIT(errmsg_exit(none), testing::ExitedWithCode(2), "^$");
}

}  // namespace
