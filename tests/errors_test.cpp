// SPDX-License-Identifier: MIT
// The last-error state, the error output device and allocation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <orvkit/common.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "scratch_dir.hpp"
#include "sim_board.hpp"

#include "asan_allocator.hpp"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A fresh file path in the temporary directory, removed again with the test.
class TempFile {
  public:
    explicit TempFile(const char* leaf) {
        path_ = orvtest::temp_dir() + "orvkit-" + std::to_string(getpid()) + "-" + leaf;
        std::remove(path_.c_str());
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& str() const { return path_; }
    const char* c_str() const { return path_.c_str(); }

  private:
    std::string path_;
};

std::string slurp(const TempFile& file) {
    std::ifstream in(file.str());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char* const kUnopenable = "/nonexistent-dir/orvkit/log.txt";

// --- error state

TEST(ErrorState, EmptyBeforeAnyError) {
    orvtest::install_board();
    EXPECT_EQ(orvkit_GetErrCode(), 0);
    EXPECT_STREQ(orvkit_GetErrMsg(), "");
}

TEST(ErrorState, ANewErrorReplacesCodeAndTextWhole) {
    orvtest::install_board();
    const char* buf = orvkit_GetErrMsg();
    err_SetMsg(ERR_I2C_USAGE, "can't start a transaction because I2C%d isn't idle", 1);
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_USAGE);
    EXPECT_STREQ(orvkit_GetErrMsg(), "can't start a transaction because I2C1 isn't idle");
    err_SetMsg(ERR_I2C_BUS, "I2C%d module doesn't respond", 0);
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_BUS);
    EXPECT_STREQ(orvkit_GetErrMsg(), "I2C0 module doesn't respond");
    // The same buffer, not a copy.
    EXPECT_EQ(orvkit_GetErrMsg(), buf);
}

TEST(ErrorState, ASuccessLeavesTheLastErrorInPlace) {
    orvtest::install_board();
    EXPECT_FALSE(orvkit_SetOVVer(7));
    EXPECT_TRUE(orvkit_SetOVVer(OV_100));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_OV_INVALID);
    EXPECT_STREQ(orvkit_GetErrMsg(), "unknown Orvane version");
}

TEST(ErrorState, MessageBuiltFromThePreviousMessage) {
    orvtest::install_board();
    err_SetMsg(ERR_I2C_NO_ACK, "receive no ACK after transmitting");
    err_SetMsg(ERR_I2C_BUS, "%s (then: %s)", orvkit_GetErrMsg(), orvkit_GetErrMsg());
    EXPECT_STREQ(orvkit_GetErrMsg(),
                 "receive no ACK after transmitting (then: receive no ACK after transmitting)");
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_BUS);
}

TEST(ErrorState, LongTextIsCutTo511Characters) {
    orvtest::install_board();
    std::string long_text(600, 'x');
    err_SetMsg(1, "%s", long_text.c_str());
    EXPECT_EQ(std::string(orvkit_GetErrMsg()), std::string(511, 'x'));
    // Growing the previous message past the limit stays bounded too.
    err_SetMsg(2, "ab%s", orvkit_GetErrMsg());
    EXPECT_EQ(std::string(orvkit_GetErrMsg()), "ab" + std::string(509, 'x'));
}

// --- error output device

TEST(LogDevice, StandardErrorInitiallyWithNothingAdded) {
    orvtest::install_board();
    CaptureStderr();
    errmsg("WARNING: %s() receives wrong clk divisors!\n", "i2c_SetClockDivisors");
    errmsg("no line end %d", 5);
    EXPECT_EQ(GetCapturedStderr(),
              "WARNING: i2c_SetClockDivisors() receives wrong clk divisors!\nno line end 5");
}

TEST(LogDevice, RecordingAnErrorWritesNothing) {
    orvtest::install_board();
    CaptureStderr();
    err_SetMsg(ERR_IO_BAD_CPU, "unrecognized CPU");
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(LogDevice, OffUntilClosed) {
    orvtest::install_board();
    EXPECT_TRUE(err_SetLogFile(nullptr));
    CaptureStderr();
    errmsg("hidden\n");
    err_CloseLogFile();
    errmsg("shown\n");
    EXPECT_EQ(GetCapturedStderr(), "shown\n");
}

TEST(LogDevice, CloseWhileOnStandardErrorKeepsItOpen) {
    orvtest::install_board();
    err_CloseLogFile();
    err_CloseLogFile();
    CaptureStderr();
    errmsg("still here\n");
    EXPECT_EQ(GetCapturedStderr(), "still here\n");
}

TEST(LogDevice, FileTruncatedAndEveryMessageFlushed) {
    orvtest::install_board();
    TempFile path("log");
    { std::ofstream(path.str()) << "old contents\n"; }
    ASSERT_TRUE(err_SetLogFile(path.c_str()));
    CaptureStderr();
    errmsg("one %d\n", 1);
    // Readable while the file is still open.
    EXPECT_EQ(slurp(path), "one 1\n");
    errmsg("two\n");
    err_CloseLogFile();
    errmsg("after\n");
    EXPECT_EQ(GetCapturedStderr(), "after\n");
    EXPECT_EQ(slurp(path), "one 1\ntwo\n");
}

TEST(LogDevice, SecondFileReplacesTheFirst) {
    orvtest::install_board();
    TempFile first("first");
    TempFile second("second");
    ASSERT_TRUE(err_SetLogFile(first.c_str()));
    errmsg("to first\n");
    ASSERT_TRUE(err_SetLogFile(second.c_str()));
    errmsg("to second\n");
    EXPECT_EQ(slurp(first), "to first\n");
    EXPECT_EQ(slurp(second), "to second\n");
    err_CloseLogFile();
}

// A failed open from each of the three states falls back to standard error.
class FailedOpen : public testing::TestWithParam<int> {};

TEST_P(FailedOpen, FallsBackToStandardErrorAndRecordsNothing) {
    orvtest::install_board();
    TempFile earlier("earlier");
    if (GetParam() == 1) {
        ASSERT_TRUE(err_SetLogFile(earlier.c_str()));
    }
    if (GetParam() == 2) {
        ASSERT_TRUE(err_SetLogFile(nullptr));
    }
    CaptureStderr();
    EXPECT_FALSE(err_SetLogFile(kUnopenable));
    errmsg("where?\n");
    EXPECT_EQ(GetCapturedStderr(), "where?\n");
    EXPECT_EQ(orvkit_GetErrCode(), 0);
    if (GetParam() == 1) {
        EXPECT_EQ(slurp(earlier), "");  // closed, nothing more went there
    }
}

std::string state_name(const testing::TestParamInfo<int>& info) {
    static const char* const names[] = {"standard_error", "log_file", "off"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(FromEachState, FailedOpen, testing::Values(0, 1, 2), state_name);

// --- fatal errors

TEST(ErrmsgExitDeathTest, WritesAndEndsWithStatus2) {
    orvtest::install_board();
    EXPECT_EXIT(errmsg_exit("ERROR: %s!\n", "fatal"), testing::ExitedWithCode(2),
                "^ERROR: fatal!\n$");
}

TEST(ErrmsgExitDeathTest, WritesNothingWhenOff) {
    orvtest::install_board();
    EXPECT_EXIT(
        {
            err_SetLogFile(nullptr);
            errmsg_exit("ERROR: %s!\n", "fatal");
        },
        testing::ExitedWithCode(2), "^$");
}

TEST(ErrmsgExitDeathTest, LogFileHoldsTheMessage) {
    orvtest::install_board();
    TempFile path("fatal");
    EXPECT_EXIT(
        {
            err_SetLogFile(path.c_str());
            errmsg("before\n");
            errmsg_exit("last words");
        },
        testing::ExitedWithCode(2), "^$");
    EXPECT_EQ(slurp(path), "before\nlast words");
}

// --- allocation

TEST(Allocation, BlocksAreUsableAndKeepTheirContents) {
    orvtest::install_board();
    char* p = static_cast<char*>(mem_alloc(16));
    ASSERT_NE(p, nullptr);
    std::strcpy(p, "orvkit");
    p = static_cast<char*>(mem_realloc(p, 1 << 20));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "orvkit");
    p[(1 << 20) - 1] = 1;
    free(p);
}

TEST(Allocation, ZeroBytesIsABlockNotAFailure) {
    orvtest::install_board();
    void* p = mem_alloc(0);
    EXPECT_NE(p, nullptr);
    // realloc(p, 0) may free and return null; that is no shortage of memory.
    p = mem_realloc(p, 0);
    EXPECT_NE(p, nullptr);
    free(p);
}

// The address space is lowered inside the child only, so the allocator
// really fails there (asan_allocator.hpp: how under the sanitizer).
using orvtest::limit_address_space;
using orvtest::out_of_memory_output;

// Holds the block that the failing reallocation leaves: a block still in use
// when the program ends is no leak.
void* volatile kept_block;

TEST(AllocationDeathTest, OutOfMemoryEndsWithStatus2) {
    orvtest::install_board();
    EXPECT_EXIT(
        {
            limit_address_space();
            mem_alloc(3000000000u);
        },
        testing::ExitedWithCode(2),
        out_of_memory_output("ERROR: no enough memory to allocate 3000000000 bytes!"));
    EXPECT_EXIT(
        {
            limit_address_space();
            kept_block = mem_alloc(16);
            mem_realloc(kept_block, 3000000000u);
        },
        testing::ExitedWithCode(2),
        out_of_memory_output("ERROR: no enough memory to reallocate 3000000000 bytes!"));
}

TEST(AllocationDeathTest, OutOfMemoryWithOutputOffWritesNothing) {
    orvtest::install_board();
    EXPECT_EXIT(
        {
            err_SetLogFile(nullptr);
            limit_address_space();
            mem_alloc(3000000000u);
        },
        testing::ExitedWithCode(2), out_of_memory_output(""));
}

}  // namespace
