// SPDX-License-Identifier: MIT
// Behaviours with one observable each: a log file replaced or closed is
// closed (its descriptor given back), the fatal exit is the normal exit (so
// other streams are flushed), and the console's sensor read stores only the
// bytes that were read.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/io.h>

#include "fake_controller.hpp"
#include "sensor.h"
#include "sim_board.hpp"

namespace {

// Descriptors this process has open.
int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

TEST(LogFiles, AReplacedOrClosedLogFileIsClosed) {
    orvtest::install_board();
    std::string a = orvtest::temp_path("first"), b = orvtest::temp_path("second");
    int before = open_descriptors();
    ASSERT_TRUE(err_SetLogFile(a.c_str()));
    EXPECT_EQ(open_descriptors(), before + 1);
    ASSERT_TRUE(err_SetLogFile(b.c_str()));
    EXPECT_EQ(open_descriptors(), before + 1);  // the first one went
    ASSERT_TRUE(err_SetLogFile(nullptr));
    EXPECT_EQ(open_descriptors(), before);
    ASSERT_TRUE(err_SetLogFile(a.c_str()));
    err_CloseLogFile();
    EXPECT_EQ(open_descriptors(), before);
    // A path that cannot be opened still closes the file before it.
    ASSERT_TRUE(err_SetLogFile(b.c_str()));
    EXPECT_FALSE(err_SetLogFile("/nonexistent-directory/log"));
    EXPECT_EQ(open_descriptors(), before);
    unlink(a.c_str());
    unlink(b.c_str());
}

TEST(ErrmsgExitDeathTest, EndsThroughTheNormalExitSoOtherStreamsAreFlushed) {
    orvtest::install_board();
    std::string path = orvtest::temp_path("pending");
    EXPECT_EXIT(
        {
            std::FILE* f = std::fopen(path.c_str(), "w");
            std::fputs("still buffered", f);  // no flush: only exit() writes it
            errmsg_exit("fatal\n");
        },
        testing::ExitedWithCode(2), "^fatal\n$");
    EXPECT_EQ(orvtest::read_file(path), "still buffered");
    unlink(path.c_str());
}

// A controller stand-in that has a received byte ready for the first two
// reads of the data register only (the discarded first read and the fetch
// of the first byte); after that the byte never comes.
class FirstByteOnly : public orvtest::FakeController {
  public:
    using FakeController::FakeController;
    std::uint32_t port_read(std::uint16_t port, unsigned width) override {
        std::uint32_t v = FakeController::port_read(port, width);
        if (port == base() + 1 && data_reads_ < 2) v |= 0x40;
        if (port == base() + 4) ++data_reads_;
        return v;
    }

  private:
    int data_reads_ = 0;
};

TEST(SensorReadFailure, StoresTheBytesReadAndNothingForTheOneThatFailed) {
    orvsim::Board& board = orvtest::install_board();
    FirstByteOnly fake(board, 0xFB00);
    ASSERT_TRUE(i2c_Init2(0xFB00, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    unsigned char buf[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_FALSE(i2c_SensorRead(1, 0x42, buf, 2));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_BUS);
    EXPECT_STREQ(orvkit_GetErrMsg(), "I2C0 module doesn't respond");
    // The stand-in's data register reads back the last byte written to it,
    // the register number.
    EXPECT_EQ(buf[0], 0x42);
    EXPECT_EQ(buf[1], 0xEE);
    EXPECT_EQ(buf[2], 0xEE);
}

// Section handles at both ends of 0..127, and just outside them.
TEST(SectionHandles, BothEndsAreHandedOutAndGivenBackAndNeighboursAreIgnored) {
    orvsim::Board& board = orvtest::install_board();
    for (int i = 0; i < 128; ++i) ASSERT_EQ(io_Init(), i);
    // Just outside the range: ignored, all 128 stay taken.
    io_Close(128);
    io_Close(-1);
    EXPECT_TRUE(io_InUse());
    EXPECT_EQ(io_Init(), -1);
    EXPECT_EQ(orvkit_GetErrCode(), ERR_IO_NO_SECTION);
    // The last and the first are given back and handed out again, without
    // identifying anything (the layer kept running).
    board.clear_access_log();
    io_Close(127);
    EXPECT_EQ(io_Init(), 127);
    io_Close(0);
    EXPECT_TRUE(io_InUse());
    EXPECT_EQ(io_Init(), 0);
    EXPECT_TRUE(board.access_log().empty());
    // The layer stops only with the last one given back, whichever it is.
    for (int i = 127; i >= 1; --i) io_Close(i);
    EXPECT_TRUE(io_InUse());
    io_Close(0);
    EXPECT_FALSE(io_InUse());
}

}  // namespace
