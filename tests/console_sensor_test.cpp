// SPDX-License-Identifier: MIT
// The console's sensor read and the module-0 shorthands, on a board with a
// recording device at the sensor's address.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "i2c_slave.hpp"
#include "sensor.h"
#include "sim_board.hpp"

namespace {
namespace console_sensor_test {

// Writes down what it sees, as text, and answers reads from a counter.
class Recorder : public orvsim::I2cDevice {
  public:
    // One token for each bus event, in order: S or Sr for a start, R or W for the address
    // direction, w or r plus two hex digits for a byte, A or N for the master's answer, P for a
    // stop. Tests compare the whole list, so a changed token breaks their expectations.
    std::vector<std::string> seen;
    // Carries on from one transfer to the next: reads give 0x25, 0x26, 0x27 and so on, so a value
    // also tells how many bytes were fetched before it.
    std::uint8_t next = 0x25;
    bool nack_writes = false;

    void on_start(bool repeated) override { seen.push_back(repeated ? "Sr" : "S"); }
    orvsim::Ack on_address(bool read) override {
        seen.push_back(read ? "R" : "W");
        return orvsim::Ack::ack;
    }
    // The byte is noted before it is answered, so a refused byte still shows in the record.
    orvsim::Ack on_write(std::uint8_t byte) override {
        seen.push_back("w" + hex(byte));
        return nack_writes ? orvsim::Ack::nack : orvsim::Ack::ack;
    }
    std::optional<std::uint8_t> on_read() override {
        seen.push_back("r" + hex(next));
        return next++;
    }
    void on_master_ack(bool ack) override { seen.push_back(ack ? "A" : "N"); }
    void on_stop() override { seen.push_back("P"); }

  private:
    static std::string hex(unsigned v) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02x", v);
        return buf;
    }
};

// The fixture keeps its own reference to the recorder, so a test can detach it from the bus,
// attach it again and still read its record.
struct Fixture : testing::Test {
    orvsim::Board& board = orvtest::install_board();
    std::shared_ptr<Recorder> sensor = std::make_shared<Recorder>();

    void SetUp() override {
        board.decoder(0).attach(1, sensor);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on an unopened
        // bus.
        ASSERT_TRUE(i2c_InitSW(I2CSW_STOP_RESTART, 100)) << orvkit_GetErrMsg();
    }
    // Only the difference between two calls matters: an equal count before and after means the bus
    // lines did not move.
    std::size_t line_changes() { return board.bus(0).history().size(); }
};

using SensorRead = Fixture;

TEST_F(SensorRead, TheConsolesReadWritesTheRegisterAndReadsOneByteBack) {
    unsigned char byte = 0;
    EXPECT_TRUE(i2c_SensorRead(1, 0x42, &byte, 1)) << orvkit_GetErrMsg();
    EXPECT_EQ(byte, 0x25);
    // Mode 32 ends the register write with a stop before the read's start.
    EXPECT_EQ(sensor->seen,
              (std::vector<std::string>{"S", "W", "w42", "P", "S", "R", "r25", "N", "P"}));
    EXPECT_EQ(orvkit_GetErrCode(), 0);
}

struct Lengths {
    std::vector<unsigned char> data;
    int buflen;
    std::vector<std::string> seen;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Lengths.
void PrintTo(const Lengths& l, std::ostream* os) {
    *os << l.data.size() << " bytes out, " << l.buflen << " in";
}

// Fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SensorReadEX : public Fixture, public testing::WithParamInterface<Lengths> {};

TEST_P(SensorReadEX, WritesTheBlockThenReadsTheBufferThroughARestart) {
    const Lengths& p = GetParam();
    // One byte longer than the length passed to the call; the extra 0xEE at the end is the guard
    // checked below.
    std::vector<unsigned char> buf(std::size_t(p.buflen) + 1, 0xEE);
    EXPECT_TRUE(i2c_SensorReadEX(1, p.data.data(), int(p.data.size()), buf.data(), p.buflen))
        << orvkit_GetErrMsg();
    for (int i = 0; i < p.buflen; ++i) EXPECT_EQ(buf[std::size_t(i)], 0x25 + i) << i;
    EXPECT_EQ(buf.back(), 0xEE) << "wrote past the buffer";
    EXPECT_EQ(sensor->seen, p.seen);
}

// The master acknowledges each byte but the last: three bytes give r25 A, r26 A, r27 N.
INSTANTIATE_TEST_SUITE_P(Blocks, SensorReadEX,
                         testing::Values(Lengths{{0x42},
                                                 3,
                                                 {"S", "W", "w42", "P", "S", "R", "r25", "A", "r26",
                                                  "A", "r27", "N", "P"}},
                                         Lengths{{0x41, 0x00, 0x7f},
                                                 2,
                                                 {"S", "W", "w41", "w00", "w7f", "P", "S", "R",
                                                  "r25", "A", "r26", "N", "P"}}));

TEST_F(SensorRead, RefusesAnEmptyBufferOrBlockBeforeTheBusMoves) {
    struct Case {
        int datalen, buflen;
    };
    const unsigned char reg = 0x42;
    unsigned char byte = 0x99;
    // Each pair spoils one length, with zero or a negative number, and leaves the other at 1.
    for (Case c : {Case{1, 0}, Case{1, -1}, Case{0, 1}, Case{-3, 1}}) {
        std::size_t before = line_changes();
        EXPECT_FALSE(i2c_SensorReadEX(1, &reg, c.datalen, &byte, c.buflen));
        EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_USAGE) << c.datalen << "/" << c.buflen;
        EXPECT_STREQ(orvkit_GetErrMsg(), "the number of bytes to read/write must > 0");
        EXPECT_EQ(line_changes(), before) << c.datalen << "/" << c.buflen;
        EXPECT_EQ(byte, 0x99);
    }
    EXPECT_TRUE(sensor->seen.empty());
    // Nothing was left open: the next read goes through whole.
    EXPECT_TRUE(i2c_SensorRead(1, 0x42, &byte, 1)) << orvkit_GetErrMsg();
    // Still the counter's first value, so none of the refused calls fetched a byte.
    EXPECT_EQ(byte, 0x25);
}

TEST_F(SensorRead, AMissingOrRefusingSensorFailsAndTheNextReadStartsCleanly) {
    unsigned char byte = 0x99;
    board.decoder(0).detach(1);
    EXPECT_FALSE(i2c_SensorRead(1, 0x42, &byte, 1));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_NO_ACK);
    EXPECT_STREQ(orvkit_GetErrMsg(), "receive no ACK after transmitting");

    board.decoder(0).attach(1, sensor);
    sensor->nack_writes = true;
    // The recorder still acknowledges its address, so this failure comes from the register byte,
    // unlike the missing device above.
    EXPECT_FALSE(i2c_SensorRead(1, 0x42, &byte, 1));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_NO_ACK);
    // Holds for both failures, since the byte was set only once, before the first.
    EXPECT_EQ(byte, 0x99);

    sensor->nack_writes = false;
    sensor->seen.clear();
    EXPECT_TRUE(i2c_SensorRead(1, 0x42, &byte, 1)) << orvkit_GetErrMsg();
    EXPECT_EQ(byte, 0x25);
    // The failed write sent no stop, so this start may count as repeated.
    ASSERT_GE(sensor->seen.size(), 4u);
    // Only the last four tokens are compared, which leaves the form of the start open; the size
    // check above keeps end() - 4 inside the vector.
    EXPECT_EQ(std::vector<std::string>(sensor->seen.end() - 4, sensor->seen.end()),
              (std::vector<std::string>{"R", "r25", "N", "P"}));
}

}  // namespace console_sensor_test
}  // namespace
