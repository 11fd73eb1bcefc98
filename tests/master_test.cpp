// SPDX-License-Identifier: MIT
// Master transactions on both back ends: the same sequences of calls give the
// same results, errors and states on the software bus engine and on the
// hardware controller. A row's state is shown by what the next call does (a
// start only succeeds on an idle module, a write only in a write transaction).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "devices.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {
namespace master_test {

using orvsim::RegisterChip;

enum class Op {
    start,
    write,
    write_last,
    read1,
    read_last,
    set_restart,
    start_n,
    write_n,
    read_n,
    set_restart_n
};

struct Step {
    Op op;
    unsigned a = 0, b = 0, c = 0;  // arguments in the order of the call
    unsigned result = 1;           // bool results as 0/1, bytes as the byte or 0xFFFF
    int error = 0;                 // code recorded by the call, 0 for none
    const char* message = nullptr;
};

Step start(unsigned addr, unsigned rw, unsigned ok = 1, int err = 0) {
    return {Op::start, addr, rw, 0, ok, err};
}
Step write(unsigned v, unsigned ok = 1, int err = 0) {
    return {Op::write, v, 0, 0, ok, err};
}
Step write_last(unsigned v, unsigned ok = 1, int err = 0) {
    return {Op::write_last, v, 0, 0, ok, err};
}
Step read1(bool second_last, unsigned byte, int err = 0) {
    return {Op::read1, second_last, 0, 0, byte, err};
}
Step read_last(unsigned byte, int err = 0) {
    return {Op::read_last, 0, 0, 0, byte, err};
}
Step set_restart(unsigned addr, unsigned rw, unsigned ok = 1, int err = 0) {
    return {Op::set_restart, addr, rw, 0, ok, err};
}
Step start_n(unsigned addr, unsigned rw, unsigned n, unsigned ok = 1, int err = 0) {
    return {Op::start_n, addr, rw, n, ok, err};
}
Step write_n(unsigned v, unsigned ok = 1, int err = 0) {
    return {Op::write_n, v, 0, 0, ok, err};
}
Step read_n(unsigned byte, int err = 0) {
    return {Op::read_n, 0, 0, 0, byte, err};
}
Step set_restart_n(unsigned rw, unsigned n, unsigned ok = 1, int err = 0) {
    return {Op::set_restart_n, rw, n, 0, ok, err};
}
Step with_message(Step s, const char* m) {
    s.message = m;
    return s;
}

unsigned run(const Step& s) {
    switch (s.op) {
        case Op::start:
            return i2cmaster_Start(0, s.a, s.b);
        case Op::write:
            return i2cmaster_Write(0, s.a);
        case Op::write_last:
            return i2cmaster_WriteLast(0, s.a);
        case Op::read1:
            return i2cmaster_Read1(0, s.a != 0);
        case Op::read_last:
            return i2cmaster_ReadLast(0);
        case Op::set_restart:
            return i2cmaster_SetRestart(0, s.a, s.b);
        case Op::start_n:
            return i2cmaster_StartN(0, s.a, s.b, int(s.c));
        case Op::write_n:
            return i2cmaster_WriteN(0, s.a);
        case Op::read_n:
            return i2cmaster_ReadN(0);
        case Op::set_restart_n:
            return i2cmaster_SetRestartN(0, s.a, int(s.b));
    }
    return 0;
}

// Chips at 0x50 and 0x53 hold 0xA0, 0xA1, ... from register 0; 0x51 refuses
// the second data byte of every transfer; nobody answers 0x60.
constexpr unsigned kChip = 0x50, kPicky = 0x51, kOther = 0x53, kNobody = 0x60;

struct Row {
    const char* name;
    std::vector<Step> steps;
};

const char* const kNotIdle = "can't start a transaction because I2C0 isn't idle";
const char* const kNoAck = "receive no ACK after transmitting";
const char* const kBadRead = "must start a correct transaction before reading data";

std::vector<Row> rows() {
    return {
        {"WriteThenStopLeavesIdle",
         {start(kChip, 0), write(0x05), write(0x11), write_last(0x22), start(kChip, 0)}},
        {"StartRefusedUnlessIdle",
         {start(kChip, 0), with_message(start(kChip, 0, 0, ERR_I2C_USAGE), kNotIdle), write(1)}},
        {"UnansweredAddressLeavesIdle",
         {with_message(start(kNobody, 0, 0, ERR_I2C_NO_ACK), kNoAck), start(kChip, 1)}},
        {"UnansweredByteLeavesIdle",
         {start(kPicky, 0), write(0x00), write(0x01, 0, ERR_I2C_NO_ACK),
          with_message(write(0x02, 0, ERR_I2C_USAGE),
                       "must start a correct transaction before writing data"),
          start(kChip, 0)}},
        {"ReadOfThreeBytes",
         {start(kChip, 1), read1(false, 0xA0), read1(true, 0xA1),
          with_message(read1(false, 0xFFFF, ERR_I2C_USAGE),
                       "call i2cmaster_ReadLast() to read the last byte"),
          read_last(0xA2), start(kChip, 0)}},
        {"ReadLastNeedsTheSecondLastFlag",
         {start(kChip, 1), read1(false, 0xA0),
          with_message(read_last(0xFFFF, ERR_I2C_USAGE),
                       "set Second-Last-Read before calling i2cmaster_ReadLast()"),
          read1(true, 0xA1), read_last(0xA2)}},
        {"ReadOfOneByte", {start(kChip, 1), read_last(0xA0), start(kChip, 1), read_last(0xA1)}},
        {"ReadLastOutsideARead",
         {with_message(read_last(0xFFFF, ERR_I2C_USAGE), kBadRead), start(kChip, 0),
          with_message(read_last(0xFFFF, ERR_I2C_USAGE), kBadRead), write_last(0)}},
        {"SetRestartOnlyBeforeData",
         {with_message(set_restart(kChip, 1, 0, ERR_I2C_USAGE),
                       "wrong time to call i2cmaster_SetRestart()"),
          start(kChip, 1), read1(false, 0xA0), set_restart(kChip, 0, 0, ERR_I2C_USAGE),
          read1(true, 0xA1), read_last(0xA2)}},
        {"WriteThenRepeatedStartRead",
         {start(kChip, 0), set_restart(kChip, 1), write_last(0x02), read_last(0xA2),
          start(kChip, 0)}},
        {"RepeatedStartUnansweredLeavesIdle",
         {start(kChip, 0), set_restart(kNobody, 1), write_last(0x02, 0, ERR_I2C_NO_ACK),
          start(kChip, 0)}},
        {"ReadThenRepeatedStartWrite",
         {start(kChip, 1), set_restart(kChip, 0), read1(true, 0xA0), read_last(0xA1), write(0x07),
          write_last(0x55), start(kChip, 0)}},
        {"CountedRegisterRead",
         {start_n(kChip, 0, 1), set_restart_n(1, 1), write_n(0x03), read_n(0xA3), write_n(9),
          read_n(0), start(kChip, 0)}},
        {"CountedReadOfTwo",
         {start_n(kChip, 0, 1), set_restart_n(1, 2), write_n(0x04), read_n(0xA4), read_n(0xA5),
          read_n(0), start(kChip, 0)}},
        {"CountedStartNeedsACount",
         {with_message(start_n(kChip, 0, 0, 0, ERR_I2C_USAGE),
                       "the number of bytes to read/write must > 0"),
          start_n(kChip, 0, unsigned(-1), 0, ERR_I2C_USAGE), start(kChip, 0)}},
        {"CountedWriteStopsCountingAtAFailure",
         {start_n(kPicky, 0, 3), write_n(0x00), write_n(0x01, 0, ERR_I2C_NO_ACK), write_n(0x02),
          start(kChip, 0)}},
        {"CurrentAddressStaysWithTheStart",
         {start(kChip, 0), set_restart(kOther, 0), write_last(0x00), set_restart_n(1, 1),
          write_last(0x07), read_n(0xA0)}},
    };
}

ORVTEST_PRINT_BY_NAME(Row);

enum class Backend { software, hardware };
void PrintTo(Backend b, std::ostream* os) {
    *os << (b == Backend::software ? "Software" : "Hardware");
}

struct MasterTable : testing::TestWithParam<std::tuple<Backend, Row>> {};

TEST_P(MasterTable, SameResultsErrorsAndStates) {
    auto [backend, row] = GetParam();
    orvsim::Board& board = orvtest::install_board();
    std::vector<std::uint8_t> regs;
    for (unsigned i = 0; i < 16; ++i) regs.push_back(std::uint8_t(0xA0 + i));
    auto chip = std::make_shared<RegisterChip>(regs);
    auto other = std::make_shared<RegisterChip>(regs);
    board.decoder(0).attach(kChip, chip);
    board.decoder(0).attach(kOther, other);
    board.decoder(0).attach(
        kPicky, std::make_shared<orvsim::NackAtByte>(std::make_shared<RegisterChip>(regs), 2));
    if (backend == Backend::software) {
        ASSERT_TRUE(i2c_InitSW(1, 5));  // plain repeated starts, a fast step
    } else {
        ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    }

    for (std::size_t i = 0; i < row.steps.size(); ++i) {
        const Step& s = row.steps[i];
        err_SetMsg(1, "marker");
        unsigned result = run(s);
        EXPECT_EQ(result, s.result) << "step " << i << ": " << orvkit_GetErrMsg();
        EXPECT_EQ(orvkit_GetErrCode(), s.error ? s.error : 1)
            << "step " << i << ": " << orvkit_GetErrMsg();
        if (s.message) {
            EXPECT_STREQ(orvkit_GetErrMsg(), s.message) << "step " << i;
        }
    }
    if (std::string(row.name) == "WriteThenStopLeavesIdle") {
        EXPECT_EQ(chip->reg(5), 0x11);
        EXPECT_EQ(chip->reg(6), 0x22);
    }
    if (std::string(row.name) == "CurrentAddressStaysWithTheStart") {
        // 0x00 went to the start's address, 0x07 to the other chip; the
        // counted repeated start then read back from the start's address.
        EXPECT_EQ(chip->received(), (std::vector<std::uint8_t>{0x00}));
        EXPECT_EQ(other->received(), (std::vector<std::uint8_t>{0x07}));
    }
}

INSTANTIATE_TEST_SUITE_P(BothBackends, MasterTable,
                         testing::Combine(testing::Values(Backend::software, Backend::hardware),
                                          testing::ValuesIn(rows())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Backend::software
                                                    ? "Software_"
                                                    : "Hardware_") +
                                    std::get<1>(info.param).name;
                         });

}  // namespace master_test
}  // namespace
