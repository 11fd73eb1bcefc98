// SPDX-License-Identifier: MIT
// The whole transactions of i2c_xfer.h on the virtual board, on both back
// ends (the software engine with plain repeated starts, the controller at
// two speeds): the traffic on the bus, the bytes the chips received and
// returned, the error codes and messages of a missing acknowledge, an
// absent device and a held line, and the recovery of a held SDA.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/i2c_xfer.h>
#include <orvkit/io.h>

#include "bus_traffic.hpp"
#include "devices.hpp"
#include "remote_master.hpp"
#include "sim_board.hpp"
#include "print_name.hpp"

namespace {
namespace i2c_xfer_test {

using orvsim::Line;

struct Backend {
    const char* name;
    bool hw;
    std::uint32_t hz;  // the controller's clock; the engine runs at 10 us a half bit
};
ORVTEST_PRINT_BY_NAME(Backend);

const Backend kBackends[] = {{"Sw", false, 0}, {"Hw100k", true, 100000}, {"Hw400k", true, 400000}};

bool open_backend(const Backend& b) {
    if (!orvkit_SetOVVer(OV_100)) return false;
    // Mode 1: plain repeated starts, as the controller makes them.
    if (!b.hw) return i2c_InitSW(1, 10);
    return i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0) &&
           i2c_SetSpeed(0, I2CMODE_AUTO, b.hz) != 0xFFFFFFFF;
}

class Xfer : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        chip_ = std::make_shared<orvsim::RegisterChip>(
            std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14});
        board_.decoder(0).attach(0x50, chip_);
        board_.decoder(0).attach(
            0x23, std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{0x01, 0x02}));
        ASSERT_TRUE(open_backend(GetParam())) << orvkit_GetErrMsg();
        from_ = board_.bus(0).history().size();
    }
    void TearDown() override { i2c_Close(); }

    std::string traffic() const { return orvtest::bus_traffic(board_.bus(0), from_); }
    bool lines_high() const {
        return board_.bus(0).level(Line::scl) && board_.bus(0).level(Line::sda);
    }
    void expect_error(int code, const std::string& msg) const {
        EXPECT_EQ(orvkit_GetErrCode(), code);
        EXPECT_EQ(std::string(orvkit_GetErrMsg()), msg);
    }

    orvsim::Board& board_ = orvtest::install_board();
    std::shared_ptr<orvsim::RegisterChip> chip_;
    std::size_t from_ = 0;
};

TEST_P(Xfer, ReadRegisterByteWordAndBlock) {
    EXPECT_EQ(i2cmaster_ReadRegByte(0, 0x50, 0x02), 0x12u);
    std::uint16_t w = 0;
    ASSERT_TRUE(i2cmaster_ReadRegWord(0, 0x50, 0x01, &w)) << orvkit_GetErrMsg();
    EXPECT_EQ(w, 0x1211);  // SMBus order: the low byte first
    std::uint8_t block[3] = {};
    ASSERT_TRUE(i2cmaster_ReadRegBlock(0, 0x50, 0x02, block, 3)) << orvkit_GetErrMsg();
    EXPECT_EQ(std::vector<std::uint8_t>(block, block + 3),
              (std::vector<std::uint8_t>{0x12, 0x13, 0x14}));
    EXPECT_EQ(traffic(),
              "S a0+ 02+ Sr a1+ 12- P S a0+ 01+ Sr a1+ 11+ 12- P S a0+ 02+ Sr a1+ 12+ 13+ 14- P");
    EXPECT_EQ(chip_->received(), (std::vector<std::uint8_t>{0x02, 0x01, 0x02}));
    EXPECT_EQ(chip_->sent(), (std::vector<std::uint8_t>{0x12, 0x11, 0x12, 0x12, 0x13, 0x14}));
    EXPECT_TRUE(lines_high());
}

TEST_P(Xfer, WriteRegisterByteWordAndBlock) {
    ASSERT_TRUE(i2cmaster_WriteRegByte(0, 0x50, 0x05, 0xAB)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_WriteRegWord(0, 0x50, 0x06, 0xBEEF)) << orvkit_GetErrMsg();
    const std::uint8_t block[] = {0x01, 0x02, 0x03};
    ASSERT_TRUE(i2cmaster_WriteRegBlock(0, 0x50, 0x08, block, 3)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_WriteRegBlock(0, 0x50, 0x03, nullptr, 0)) << orvkit_GetErrMsg();
    EXPECT_EQ(traffic(), "S a0+ 05+ ab+ P S a0+ 06+ ef+ be+ P S a0+ 08+ 01+ 02+ 03+ P S a0+ 03+ P");
    EXPECT_EQ(chip_->reg(0x05), 0xAB);
    EXPECT_EQ(chip_->reg(0x06), 0xEF);
    EXPECT_EQ(chip_->reg(0x07), 0xBE);
    EXPECT_EQ(chip_->reg(0x0A), 0x03);
    EXPECT_EQ(chip_->pointer(), 0x03);
}

// Linux's I2C_RDWR: messages to two chips joined by repeated starts, one
// stop at the end, every read byte acknowledged but each message's last.
TEST_P(Xfer, MessageListJoinedByRepeatedStarts) {
    std::uint8_t reg = 0x01, a[2] = {}, b[1] = {};
    I2CMessage msgs[] = {{0x50, 0, 1, &reg}, {0x50, I2CMSG_READ, 2, a}, {0x23, I2CMSG_READ, 1, b}};
    I2CTransferPos at{-5, -5};
    ASSERT_TRUE(i2cmaster_Transfer(0, msgs, 3, &at)) << orvkit_GetErrMsg();
    EXPECT_EQ(traffic(), "S a0+ 01+ Sr a1+ 11+ 12- Sr 47+ 01- P");
    EXPECT_EQ(a[0], 0x11);
    EXPECT_EQ(a[1], 0x12);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(at.msg, 3);
}

TEST_P(Xfer, ProbesEndWithAStopAnsweredOrNot) {
    EXPECT_EQ(i2cmaster_Probe(0, 0x50, I2CPROBE_READ), I2CPROBE_PRESENT);
    EXPECT_EQ(i2cmaster_Probe(0, 0x51, I2CPROBE_READ), I2CPROBE_ABSENT);
    expect_error(ERR_I2C_NO_ACK, "receive no ACK after transmitting");
    EXPECT_EQ(i2cmaster_Probe(0, 0x50, I2CPROBE_QUICK), I2CPROBE_PRESENT);
    EXPECT_EQ(i2cmaster_Probe(0, 0x51, I2CPROBE_QUICK), I2CPROBE_ABSENT);
    EXPECT_EQ(traffic(), "S a1+ 10- P S a3- P S a0+ P S a2- P");
    EXPECT_TRUE(chip_->received().empty()) << "neither probe writes a byte";
    EXPECT_TRUE(lines_high());
}

// An absent device and a byte refused: the cause's error, the transaction
// ended with a stop, the module idle for the next one.
TEST_P(Xfer, NoAcknowledgeEndsWithAStopAndKeepsTheCause) {
    EXPECT_EQ(i2cmaster_ReadRegByte(0, 0x51, 0x00), 0xFFFFu);
    expect_error(ERR_I2C_NO_ACK, "receive no ACK after transmitting");
    EXPECT_TRUE(lines_high());
    board_.decoder(0).attach(
        0x52, std::make_shared<orvsim::NackAtByte>(std::make_shared<orvsim::RegisterChip>(), 2));
    EXPECT_FALSE(i2cmaster_WriteRegWord(0, 0x52, 0x06, 0xBEEF));
    expect_error(ERR_I2C_NO_ACK, "receive no ACK after transmitting");
    std::uint8_t reg = 0, in[1];
    I2CMessage msgs[] = {{0x50, 0, 1, &reg}, {0x51, I2CMSG_READ, 1, in}};
    I2CTransferPos at{};
    EXPECT_FALSE(i2cmaster_Transfer(0, msgs, 2, &at));
    EXPECT_EQ(at.msg, 0);
    EXPECT_EQ(at.byte, 0) << "the repeated start is the last byte's";
    EXPECT_EQ(i2cmaster_ReadRegByte(0, 0x50, 0x01), 0x11u) << orvkit_GetErrMsg();
    EXPECT_EQ(traffic(), "S a2- P S a4+ 06+ ef- P S a0+ 00+ Sr a3- P S a0+ 01+ Sr a1+ 11- P");
    EXPECT_TRUE(lines_high());
}

// Bad arguments are refused before anything goes on the bus.
TEST_P(Xfer, BadArgumentsPutNothingOnTheBus) {
    std::uint8_t buf[1] = {};
    I2CMessage empty[] = {{0x50, 0, 0, buf}};
    EXPECT_FALSE(i2cmaster_Transfer(0, empty, 1, nullptr));
    expect_error(ERR_I2C_USAGE,
                 "message 0: no bytes (an address-only write is i2cmaster_Probe()'s quick write)");
    I2CMessage flags[] = {{0x50, 0, 1, buf}, {0x50, 0x0010, 1, buf}};
    I2CTransferPos at{};
    EXPECT_FALSE(i2cmaster_Transfer(0, flags, 2, &at));
    expect_error(ERR_I2C_USAGE, "message 1: flags other than I2CMSG_READ");
    EXPECT_EQ(at.msg, 1);
    EXPECT_EQ(at.byte, -1);
    EXPECT_EQ(i2cmaster_ReadRegByte(0, 0x80, 0x00), 0xFFFFu);
    expect_error(ERR_I2C_USAGE, "i2cmaster_ReadRegByte(): address 0x80 is not a 7-bit address");
    EXPECT_FALSE(i2cmaster_ReadRegBlock(0, 0x50, 0x00, buf, 0));
    expect_error(ERR_I2C_USAGE, "i2cmaster_ReadRegBlock(): length 0 out of range (1-65535)");
    EXPECT_EQ(i2cmaster_Probe(0, 0x50, 7), -1);
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_USAGE);
    // A transaction under way is not disturbed by one that cannot start.
    ASSERT_TRUE(i2cmaster_Start(0, 0x50, 0));
    EXPECT_EQ(i2cmaster_ReadRegByte(0, 0x50, 0x00), 0xFFFFu);
    expect_error(ERR_I2C_USAGE, "can't start a transaction because I2C0 isn't idle");
    EXPECT_TRUE(i2cmaster_Stop(0));
    EXPECT_EQ(traffic(), "S a0+ P");
}

// The stop a program sends after a failed single master operation.
TEST_P(Xfer, StopEndsATransactionAFailureLeft) {
    EXPECT_FALSE(i2cmaster_Start(0, 0x51, 1));
    EXPECT_TRUE(i2cmaster_Stop(0)) << orvkit_GetErrMsg();
    EXPECT_TRUE(lines_high());
    EXPECT_TRUE(i2c_IsBusFree(0));
    EXPECT_EQ(traffic(), "S a3- P");
    EXPECT_TRUE(i2cmaster_StartN(0, 0x50, 1, 1)) << "the module is idle again";
    EXPECT_EQ(i2cmaster_ReadN(0), 0x10u);
}

// SDA held low for good: the controller's transaction fails, the engine's
// cannot tell; either way the stop reports the bus still held.
TEST_P(Xfer, HeldSdaFailsAndTheStopSaysSo) {
    orvsim::LineFault sda(board_, 0, Line::sda);
    if (GetParam().hw) {
        EXPECT_EQ(i2cmaster_ReadRegByte(0, 0x50, 0x00), 0xFFFFu);
        // SDA low where the controller sent a 1 bit of the address byte.
        expect_error(ERR_I2C_BUSLOST, "arbitration loss for I2C bus");
    } else {
        // The engine samples SDA only: a line held low reads as a device that
        // acknowledges everything and sends 0x00.
        EXPECT_EQ(i2cmaster_ReadRegByte(0, 0x50, 0x00), 0x00u);
    }
    EXPECT_FALSE(i2c_IsBusFree(0));
    EXPECT_FALSE(i2cmaster_Stop(0));
    expect_error(ERR_I2C_BUS, GetParam().hw ? "I2C0 bus still busy after the stop"
                                            : "I2C0 bus still held after the stop (SDA low)");
}

// A probe that fails on the bus, not by a missing acknowledge, says neither
// present nor absent: a scan must not show a held bus as an empty one.
TEST_P(Xfer, ProbeOfAHeldBusIsAFailureNotAnAbsence) {
    orvsim::LineFault sda(board_, 0, Line::sda);
    if (GetParam().hw) {
        EXPECT_EQ(i2cmaster_Probe(0, 0x51, I2CPROBE_QUICK), -1);
        expect_error(ERR_I2C_BUSLOST, "arbitration loss for I2C bus");
    } else {
        // The engine reads the held SDA as an acknowledge.
        EXPECT_EQ(i2cmaster_Probe(0, 0x51, I2CPROBE_QUICK), I2CPROBE_PRESENT);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Xfer, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

// A chip cut off in the middle of a read holds SDA low at its 0 bits until
// enough clock pulses bring it to a 1 bit or to the acknowledge slot; on the
// controller the pins are lent to GPIO for the pulses.
struct StuckCase {
    Backend backend;
    std::uint8_t byte;  // what the chip sends
    int pulses;
};
void PrintTo(const StuckCase& c, std::ostream* os) {
    *os << c.backend.name << ", byte " << int(c.byte);
}

class Recovery : public ::testing::TestWithParam<StuckCase> {};

TEST_P(Recovery, ClocksTheChipOffSdaThenStops) {
    const StuckCase& c = GetParam();
    orvsim::Board& board = orvtest::install_board();
    // The engine's read is cut off in the first byte; the controller
    // receives the first byte (0x00) on its own and is cut off in the second.
    std::vector<std::uint8_t> bytes{c.byte};
    if (c.backend.hw) bytes.insert(bytes.begin(), 0x00);
    board.decoder(0).attach(0x50, std::make_shared<orvsim::RegisterChip>(bytes));
    ASSERT_TRUE(open_backend(c.backend)) << orvkit_GetErrMsg();
    std::uint32_t pins = io_inpcidw(orvsim::pci::kSouthBridge + orvsim::pci::kPinFunction) &
                         orvsim::pci::pin_function_bit(0);
    std::uint8_t dir = io_inpb(0x9B) & 0x30;
    ASSERT_TRUE(i2cmaster_Start(0, 0x50, 1));
    if (c.backend.hw) i2cmaster_Read1(0, false);
    ASSERT_FALSE(board.bus(0).level(Line::sda)) << "the chip should hold SDA";
    I2CRecovery r{};
    EXPECT_TRUE(i2c_RecoverBus(0, &r)) << orvkit_GetErrMsg();
    EXPECT_TRUE(r.sdaWasLow);
    EXPECT_FALSE(r.sclHeld);
    // The engine stops where the chip's byte began; the controller may have
    // clocked some of its bits before it let go of the pins.
    if (c.backend.hw) {
        EXPECT_GE(r.pulses, 1);
        EXPECT_LE(r.pulses, c.pulses);
    } else {
        EXPECT_EQ(r.pulses, c.pulses);
    }
    EXPECT_TRUE(r.busFree);
    EXPECT_TRUE(board.bus(0).level(Line::scl));
    EXPECT_TRUE(board.bus(0).level(Line::sda));
    EXPECT_EQ(io_inpcidw(orvsim::pci::kSouthBridge + orvsim::pci::kPinFunction) &
                  orvsim::pci::pin_function_bit(0),
              pins)
        << "the pins' function is put back";
    EXPECT_EQ(io_inpb(0x9B) & 0x30, dir);
    // The module works again.
    EXPECT_EQ(i2cmaster_ReadRegByte(0, 0x50, 0x00), bytes[0]) << orvkit_GetErrMsg();
    i2c_Close();
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, Recovery,
    ::testing::Values(StuckCase{kBackends[0], 0x3F, 2}, StuckCase{kBackends[0], 0x00, 8},
                      StuckCase{kBackends[0], 0x01, 7}, StuckCase{kBackends[1], 0x3F, 2},
                      StuckCase{kBackends[1], 0x00, 8}, StuckCase{kBackends[2], 0x01, 7}),
    [](const auto& info) {
        return std::string(info.param.backend.name) + "Byte" + std::to_string(int(info.param.byte));
    });

// SDA that never lets go: nine pulses, then the bus reported still held;
// SCL held: no pulse at all.
struct HeldLine {
    const char* name;
    Line line;
};
ORVTEST_PRINT_BY_NAME(HeldLine);

class RecoveryStuck : public ::testing::TestWithParam<HeldLine> {};

TEST_P(RecoveryStuck, ReportsTheLineThatStaysLow) {
    orvsim::Board& board = orvtest::install_board();
    ASSERT_TRUE(open_backend(kBackends[0]));
    orvsim::LineFault fault(board, 0, GetParam().line);
    I2CRecovery r{};
    EXPECT_FALSE(i2c_RecoverBus(0, &r));
    EXPECT_FALSE(r.busFree);
    if (GetParam().line == Line::sda) {
        EXPECT_EQ(r.pulses, 9);
        EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_BUS);
        EXPECT_STREQ(orvkit_GetErrMsg(), "I2C0 bus still held after recovery (SDA low)");
    } else {
        EXPECT_TRUE(r.sclHeld);
        EXPECT_EQ(r.pulses, 0);
        EXPECT_STREQ(orvkit_GetErrMsg(), "I2C0 SCL held low: no clock pulse can be given");
    }
    fault.release();
    i2c_Close();
}

INSTANTIATE_TEST_SUITE_P(Lines, RecoveryStuck,
                         ::testing::Values(HeldLine{"Sda", Line::sda}, HeldLine{"Scl", Line::scl}),
                         [](const auto& info) { return std::string(info.param.name); });

// A module that a remote master addressed is slave: the stop and the
// recovery are refused and leave it listening, and its transaction goes on.
TEST(XferSlave, StopAndRecoveryAreRefusedWhileSlave) {
    orvsim::Board& board = orvtest::install_board();
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    orvsim::RemoteMaster rm(board, 0, 100000);
    rm.run({orvsim::RemoteMaster::write(0x7F, {0x31})});
    std::vector<unsigned> events;
    auto listen_until = [&](unsigned want) {
        for (int i = 0; i < 200000; ++i) {
            unsigned e = i2cslave_Listen(0);
            if (e == I2CSLAVE_WAITING || e == I2CSLAVE_ISMASTER) continue;
            events.push_back(e);
            if (e == I2CSLAVE_RXREADY) i2cslave_Read(0);
            if (e == want || e == 0xFFFF) return;
        }
    };
    listen_until(I2CSLAVE_START);
    EXPECT_FALSE(i2cmaster_Stop(0));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_USAGE);
    EXPECT_STREQ(orvkit_GetErrMsg(), "can't use i2cmaster_Stop() when I2C0 is slave");
    I2CRecovery r{};
    EXPECT_FALSE(i2c_RecoverBus(0, &r));
    EXPECT_STREQ(orvkit_GetErrMsg(), "can't use i2c_RecoverBus() when I2C0 is slave");
    EXPECT_EQ(r.pulses, 0);
    listen_until(I2CSLAVE_END);
    EXPECT_EQ(events, (std::vector<unsigned>{I2CSLAVE_START, I2CSLAVE_RXREADY, I2CSLAVE_END}));
    i2c_Close();
}

// A cancelled transfer ends in order: the read under way gets its last byte
// unacknowledged and its stop, and the error says where it stopped.
TEST(XferCancel, EndsTheReadWithItsLastByteAndAStop) {
    orvsim::Board& board = orvtest::install_board();
    board.decoder(0).attach(0x50, std::make_shared<orvsim::RegisterChip>(
                                      std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(open_backend(kBackends[0]));
    volatile std::sig_atomic_t flag = 1;
    i2cmaster_SetCancelFlag(&flag);
    std::uint8_t in[4] = {};
    I2CMessage msgs[] = {{0x50, I2CMSG_READ, 4, in}};
    I2CTransferPos at{};
    EXPECT_FALSE(i2cmaster_Transfer(0, msgs, 1, &at));
    i2cmaster_SetCancelFlag(nullptr);
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_CANCELLED);
    EXPECT_STREQ(orvkit_GetErrMsg(), "transfer cancelled at msg 0, byte 0");
    EXPECT_EQ(orvtest::bus_traffic(board.bus(0)), "S a1+ 00- P P");
    EXPECT_TRUE(board.bus(0).level(Line::sda));
    i2c_Close();
}

}  // namespace i2c_xfer_test
}  // namespace
