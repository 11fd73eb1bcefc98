// SPDX-License-Identifier: MIT
// The library's software bus engine against the sensor model, seen through
// the VCD trace and sigrok's decoder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "devices.hpp"
#include "i2c_decode.hpp"
#include "sim_board.hpp"
#include "vcd.hpp"
#include "scratch_dir.hpp"
#include "print_name.hpp"

namespace {

struct Case {
    const char* name;
    int swmode;
    bool read_ok;
    std::vector<std::string> events;
};

ORVTEST_PRINT_BY_NAME(Case);

class LibraryOnSensor : public testing::TestWithParam<Case> {};

TEST_P(LibraryOnSensor, RegisterReadAsTheConsoleDoesIt) {
    ORVTEST_SKIP_WITHOUT_I2C_DECODE();
    const Case& c = GetParam();
    orvsim::Board& board = orvtest::install_board();
    std::string path = orvtest::temp_dir() + "bus_model_library_" + c.name + ".vcd";
    board.start_trace(path);
    auto sensor = std::make_shared<orvsim::UltrasonicSensor>(std::vector<orvsim::Reading>{0x25});
    board.decoder(0).attach(orvsim::UltrasonicSensor::kAddress, sensor);

    ASSERT_TRUE(i2c_InitSW(c.swmode, 100)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_StartN(0, 1, 0, 1)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_SetRestartN(0, 1, 1)) << orvkit_GetErrMsg();
    bool written = i2cmaster_WriteN(0, 0x42);
    EXPECT_EQ(written, c.read_ok);
    if (c.read_ok) {
        EXPECT_EQ(i2cmaster_ReadN(0), 0x25u);
    } else {
        // The sensor refused its read address after the plain repeated start.
        EXPECT_EQ(orvkit_GetErrCode(), 622);
        EXPECT_STREQ(orvkit_GetErrMsg(), "receive no ACK after transmitting");
    }
    board.advance(100 * orvsim::kMicro);
    board.trace()->close();

    EXPECT_EQ(orvtest::i2c_decode(path, 0), c.events);
    EXPECT_EQ(sensor->measurements(), c.read_ok ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LibraryOnSensor,
    testing::Values(Case{"stop_restart",
                         32,
                         true,
                         {"START", "ADDR W 0x01", "ACK", "DATA 0x42", "ACK", "STOP", "START",
                          "ADDR R 0x01", "ACK", "DATA 0x25", "NACK", "STOP"}},
                    Case{"plain_restart",
                         1,
                         false,
                         {"START", "ADDR W 0x01", "ACK", "DATA 0x42", "ACK", "RESTART",
                          "ADDR R 0x01", "NACK"}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
