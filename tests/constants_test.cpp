// SPDX-License-Identifier: MIT
// Programs are compiled against these numbers and exchange them (exit paths,
// logs, error codes shown to users), so each is pinned to its literal value.
#include <gtest/gtest.h>

#include <string>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/i2c_registers.h>
#include <orvkit/io.h>
#include "print_name.hpp"

namespace {

struct Constant {
    const char* name;
    long value;    // the header's
    long literal;  // the documented number
};
ORVTEST_PRINT_BY_NAME(Constant);

// clang-format off
#define ROW(name, literal) Constant{#name, long(name), literal}
// clang-format on

const Constant kConstants[] = {
    // processor identities
    ROW(CPU_UNSUPPORTED, 0),
    ROW(CPU_FAMILY1, 10),
    ROW(CPU_FAMILY2_A, 21),
    ROW(CPU_FAMILY2_C, 22),
    ROW(CPU_FAMILY2_D, 23),
    ROW(CPU_FAMILY2_OTHER, 24),
    ROW(CPU_FAMILY3, 30),
    ROW(CPU_FAMILY5, 33),
    // board versions
    ROW(OV_050, 50),
    ROW(OV_097, 97),
    ROW(OV_098, 98),
    ROW(OV_099, 99),
    ROW(OV_100, 100),
    ROW(OV_101, 101),
    ROW(OV_110, 110),
    // error codes
    ROW(ERR_IO_NO_SECTION, 101),
    ROW(ERR_IO_BAD_CPU, 102),
    ROW(ERR_I2C_ALREADY_OPEN, 600),
    ROW(ERR_I2C_RESET_FAILED, 602),
    ROW(ERR_I2C_BUS, 620),
    ROW(ERR_I2C_BUSLOST, 621),
    ROW(ERR_I2C_NO_ACK, 622),
    ROW(ERR_I2C_USAGE, 630),
    ROW(ERR_OV_MISMATCH, 800),
    ROW(ERR_OV_INVALID, 801),
    // module states
    ROW(I2CACT_DISABLED, 0x00),
    ROW(I2CACT_IDLE, 0x10),
    ROW(I2CACT_MASTER_WRITE, 0x20),
    ROW(I2CACT_MASTER_READ, 0x30),
    ROW(I2CACT_MASTER_READING, 0x31),
    ROW(I2CACT_MASTER_LASTREAD, 0x32),
    ROW(I2CACT_SLAVE_IDLE, 0x40),
    ROW(I2CACT_SLAVE_WREQ, 0x41),
    ROW(I2CACT_SLAVE_RXREADY, 0x42),
    // module mask, software mode, speed modes
    ROW(I2C_USEMODULE0, 1),
    ROW(I2C_USEMODULE1, 2),
    ROW(I2CSW_STOP_RESTART, 32),
    ROW(I2CMODE_STANDARD, 0),
    ROW(I2CMODE_FAST, 1),
    ROW(I2CMODE_HIGHSPEED, 2),
    ROW(I2CMODE_AUTO, 3),
    // results of i2cslave_Listen
    ROW(I2CSLAVE_ISMASTER, 0),
    ROW(I2CSLAVE_START, 1),
    ROW(I2CSLAVE_END, 2),
    ROW(I2CSLAVE_WAITING, 3),
    ROW(I2CSLAVE_WREQ, 4),
    ROW(I2CSLAVE_RXREADY, 5),
    // controller registers
    ROW(I2CREG_CTRL, 0),
    ROW(I2CREG_STAT, 1),
    ROW(I2CREG_MYADDR, 2),
    ROW(I2CREG_ADDR, 3),
    ROW(I2CREG_DATA, 4),
    ROW(I2CREG_CLK1, 5),
    ROW(I2CREG_CLK2, 6),
    ROW(I2CREG_EXCTRL, 7),
    // control, status, clock and extended-control bits
    ROW(I2CCTRL_NAK, 0x01),
    ROW(I2CCTRL_STOP, 0x02),
    ROW(I2CCTRL_INTMASK, 0xFC),
    ROW(I2CSTAT_MASTER, 0x01),
    ROW(I2CSTAT_BUSBUSY, 0x02),
    ROW(I2CSTAT_SLAVEEND, 0x04),
    ROW(I2CSTAT_ARLOSS, 0x08),
    ROW(I2CSTAT_ACKERR, 0x10),
    ROW(I2CSTAT_TXDONE, 0x20),
    ROW(I2CSTAT_RXRDY, 0x40),
    ROW(I2CSTAT_SLAVEWREQ, 0x80),
    ROW(I2CSTAT_CLEARABLE, 0xFC),
    ROW(I2CCLK2_FAST, 0x80),
    ROW(I2CEXCTRL_NOSTDHSM, 0x10),
    ROW(I2CEXCTRL_NOFILTER, 0x20),
    ROW(I2CEXCTRL_RESET, 0x80),
    ROW(SB_I2C_CONFIG, 0xD4),
};

class PublicConstant : public testing::TestWithParam<Constant> {};

TEST_P(PublicConstant, HasItsDocumentedValue) {
    EXPECT_EQ(GetParam().value, GetParam().literal) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Headers, PublicConstant, testing::ValuesIn(kConstants),
                         [](const testing::TestParamInfo<Constant>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
