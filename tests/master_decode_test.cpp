// SPDX-License-Identifier: MIT
// The transactions as the wires carry them, decoded by sigrok from the
// board's trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "devices.hpp"
#include "i2c_decode.hpp"
#include "sim_board.hpp"
#include "vcd.hpp"
#include "scratch_dir.hpp"

namespace {
namespace master_decode_test {

using Events = std::vector<std::string>;

std::string trace_path(const char* name) {
    return orvtest::temp_dir() + "/" + name + ".vcd";
}

bool register_read(unsigned addr, unsigned reg, unsigned& byte) {
    if (!i2cmaster_StartN(0, addr, 0, 1) || !i2cmaster_SetRestartN(0, 1, 1) ||
        !i2cmaster_WriteN(0, reg))
        return false;
    byte = i2cmaster_ReadN(0);
    return byte != 0xFFFF;
}

// The console's read in software mode 32: the register write ends in a stop,
// a clock pulse and a new start before the read address.
TEST(Decoded, ConsoleReadInSoftwareMode32) {
    ORVTEST_SKIP_WITHOUT_I2C_DECODE();
    orvsim::Board& board = orvtest::install_board();
    std::string path = trace_path("console-read");
    board.start_trace(path);
    board.decoder(0).attach(
        1, std::make_shared<orvsim::UltrasonicSensor>(std::vector<orvsim::Reading>{0x25}));
    ASSERT_TRUE(i2c_InitSW(I2CSW_STOP_RESTART, 100));
    unsigned byte = 0;
    ASSERT_TRUE(register_read(1, 0x42, byte)) << orvkit_GetErrMsg();
    EXPECT_EQ(byte, 0x25u);
    board.trace()->close();

    EXPECT_EQ(orvtest::i2c_decode(path, 0),
              (Events{"START", "ADDR W 0x01", "ACK", "DATA 0x42", "ACK", "STOP", "START",
                      "ADDR R 0x01", "ACK", "DATA 0x25", "NACK", "STOP"}));
}

// The controller at 100 kHz does what a plain register chip wants: a write,
// then a true repeated start into the read.
TEST(Decoded, ControllerWriteThenReadWithPlainRepeatedStart) {
    ORVTEST_SKIP_WITHOUT_I2C_DECODE();
    orvsim::Board& board = orvtest::install_board();
    std::string path = trace_path("controller-restart");
    board.start_trace(path);
    board.decoder(0).attach(0x50, std::make_shared<orvsim::RegisterChip>(
                                      std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x13}));
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    ASSERT_EQ(i2c_SetSpeed(0, I2CMODE_AUTO, 100000), 100000u);
    ASSERT_TRUE(i2cmaster_StartN(0, 0x50, 0, 2));
    ASSERT_TRUE(i2cmaster_SetRestartN(0, 1, 2));
    ASSERT_TRUE(i2cmaster_WriteN(0, 0x01));
    ASSERT_TRUE(i2cmaster_WriteN(0, 0x02)) << orvkit_GetErrMsg();  // the chip's pointer: 0x02
    EXPECT_EQ(i2cmaster_ReadN(0), 0x12u) << orvkit_GetErrMsg();
    EXPECT_EQ(i2cmaster_ReadN(0), 0x13u) << orvkit_GetErrMsg();
    board.trace()->close();

    EXPECT_EQ(
        orvtest::i2c_decode(path, 0),
        (Events{"START", "ADDR W 0x50", "ACK", "DATA 0x01", "ACK", "DATA 0x02", "ACK", "RESTART",
                "ADDR R 0x50", "ACK", "DATA 0x12", "ACK", "DATA 0x13", "NACK", "STOP"}));
}

// What the controller can do, the sensor will not take: a true repeated start
// before its read address, and a 100 kHz clock. That is why the console
// bit-bangs in mode 32.
TEST(SensorRefuses, TheControllersRepeatedStartAndClock) {
    orvsim::Board& board = orvtest::install_board();
    auto sensor = std::make_shared<orvsim::UltrasonicSensor>(std::vector<orvsim::Reading>{0x25});
    board.decoder(0).attach(1, sensor);
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    unsigned byte = 0;
    EXPECT_FALSE(register_read(1, 0x42, byte));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_NO_ACK);
    EXPECT_GT(sensor->lost_transfers(), 0u);
}

TEST(SensorRefuses, APlainRepeatedStartEvenAtASlowClock) {
    orvsim::Board& board = orvtest::install_board();
    board.decoder(0).attach(
        1, std::make_shared<orvsim::UltrasonicSensor>(std::vector<orvsim::Reading>{0x25}));
    ASSERT_TRUE(i2c_InitSW(1, 100));  // mode 1: plain repeated start
    unsigned byte = 0;
    EXPECT_FALSE(register_read(1, 0x42, byte));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_NO_ACK);
    EXPECT_STREQ(orvkit_GetErrMsg(), "receive no ACK after transmitting");
}

}  // namespace master_decode_test
}  // namespace
