// SPDX-License-Identifier: MIT
// The virtual board's I2C controller model, driven by port I/O at its base
// ports the way the library drives it, against the bus devices and a remote
// master on the same lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "bus_traffic.hpp"
#include "controller.hpp"
#include "devices.hpp"
#include "i2c_decode.hpp"
#include "i2c_slave.hpp"
#include "remote_master.hpp"
#include "sim_board.hpp"
#include "vcd.hpp"
#include "scratch_dir.hpp"

namespace {

using orvsim::Board;
using orvsim::Controller;
using orvsim::kMicro;
using orvsim::kMilli;
using orvsim::Line;
using orvsim::Nanos;
using orvsim::RegisterChip;
using orvsim::RemoteMaster;

constexpr unsigned CTRL = 0, STAT = 1, MYADDR = 2, ADDR = 3, DATA = 4, CLK1 = 5, CLK2 = 6,
                   EXCTRL = 7;
constexpr std::uint8_t kStop = 0x02, kNak = 0x01;
constexpr std::uint8_t kMaster = 0x01, kBusBusy = 0x02, kSlaveEnd = 0x04, kArLoss = 0x08,
                       kAckErr = 0x10, kTxDone = 0x20, kRxRdy = 0x40, kSlaveWReq = 0x80;
constexpr std::uint8_t kChip = 0x50;

// One module's registers through the board's ports, each access costing its
// virtual time as the library's would.
struct Regs {
    Board& board;
    int module = 0;
    std::uint16_t port(unsigned k) const {
        return std::uint16_t((board.chipset().sb(0xD4) & 0xFFF0) + 8 * module + k);
    }
    std::uint8_t in(unsigned k) { return std::uint8_t(board.port_in(port(k), 1)); }
    void out(unsigned k, std::uint8_t v) { board.port_out(port(k), 1, v); }
    // Polls STAT until one of `bits` reads 1 (at most `limit` reads); gives
    // the last value read.
    std::uint8_t wait_stat(std::uint8_t bits, int limit = 100000) {
        std::uint8_t s = in(STAT);
        for (int i = 0; i < limit && !(s & bits); ++i) s = in(STAT);
        return s;
    }
    bool wait_stop_clear(int limit = 100000) {
        for (int i = 0; i < limit; ++i)
            if (!(in(CTRL)&kStop)) return true;
        return false;
    }
    // Programs 100 kHz: first divisor 165 (the register holds 163 where the
    // block adds 2), second divisor 2.
    void clock_100k(bool offset = true) {
        out(CLK1, offset ? 163 : 165);
        out(CLK2, 1);
    }
    // Address byte, then the transmit-done evaluation; gives the status read.
    std::uint8_t send_addr(std::uint8_t byte) {
        out(ADDR, byte);
        std::uint8_t s = wait_stat(kTxDone);
        out(STAT, kTxDone | kAckErr | kArLoss);
        return s;
    }
    std::uint8_t send_data(std::uint8_t byte) {
        out(DATA, byte);
        std::uint8_t s = wait_stat(kTxDone);
        out(STAT, kTxDone | kAckErr | kArLoss);
        return s;
    }
    // The receive sequence of the library's hardware read after the address
    // is out: one discarded DATA read, then per byte a wait for RXRDY and a
    // read, with the end of the transfer (stop, or `restart` as the new
    // address byte) programmed before the second-last byte is read out, or
    // before the discarded read when there is one byte only.
    std::vector<std::uint8_t> receive(int n, int restart = -1) {
        auto end = [&] {
            if (restart >= 0)
                out(ADDR, std::uint8_t(restart));
            else
                out(CTRL, std::uint8_t(in(CTRL) | kStop));
        };
        std::vector<std::uint8_t> bytes;
        if (n == 1) end();
        in(DATA);
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(wait_stat(kRxRdy) & kRxRdy) << "byte " << i;
            out(STAT, kRxRdy);
            if (i == n - 2) end();
            bytes.push_back(in(DATA));
        }
        return bytes;
    }
};

struct Conditions {
    int starts = 0, repeated = 0, stops = 0;
};

// Start, repeated start and stop conditions in a module's line history.
Conditions conditions(const orvsim::I2cBus& bus) {
    using Kind = orvtest::BusEvent::Kind;
    std::vector<orvtest::BusEvent> events = orvtest::bus_events(bus);
    return {orvtest::count_events(events, Kind::start),
            orvtest::count_events(events, Kind::repeated_start),
            orvtest::count_events(events, Kind::stop)};
}

std::shared_ptr<RegisterChip> attach_chip(Board& board, int module = 0) {
    auto chip = std::make_shared<RegisterChip>();
    board.decoder(module).attach(kChip, chip);
    return chip;
}

void pins_to_gpio(Board& board, int module) {
    std::uint32_t cc = board.chipset().sb(orvsim::pci::kPinFunction);
    board.chipset().write(orvsim::pci::kSouthBridge, orvsim::pci::kPinFunction,
                          cc & ~orvsim::pci::pin_function_bit(module));
}

bool bus_free(Board& board, int module) {
    return board.bus(module).level(Line::scl) && board.bus(module).level(Line::sda);
}

// ------------------------------------------------------------ master side

TEST(ControllerModel, MasterWriteStoresBytesInChipAndStopBitClearsItself) {
    for (int m : {0, 1}) {
        SCOPED_TRACE(m);
        Board& board = orvtest::install_board();
        auto chip = attach_chip(board, m);
        Regs r{board, m};
        r.clock_100k();

        EXPECT_EQ(r.in(STAT), kMaster);
        std::uint8_t s = r.send_addr(kChip << 1);
        EXPECT_EQ(s, kMaster | kBusBusy | kTxDone);
        for (std::uint8_t b : {0x10, 0xA1, 0xB2}) EXPECT_EQ(r.send_data(b) & kAckErr, 0);
        r.out(CTRL, std::uint8_t(r.in(CTRL) | kStop));
        EXPECT_TRUE(r.in(CTRL)&kStop);
        EXPECT_TRUE(r.wait_stop_clear());

        EXPECT_EQ(chip->received(), (std::vector<std::uint8_t>{0x10, 0xA1, 0xB2}));
        EXPECT_EQ(chip->reg(0x11), 0xB2);
        EXPECT_TRUE(bus_free(board, m));
        EXPECT_EQ(r.in(STAT), kMaster);
        Conditions c = conditions(board.bus(m));
        EXPECT_EQ(c.starts, 1);
        EXPECT_EQ(c.repeated, 0);
        EXPECT_EQ(c.stops, 1);
        // Nothing at all reached the other module's lines.
        EXPECT_TRUE(board.bus(1 - m).history().empty());
    }
}

TEST(ControllerModel, MasterReadReturnsChipBytesAndEndsAfterTheLastOne) {
    for (int n : {1, 2, 4}) {
        SCOPED_TRACE(n);
        Board& board = orvtest::install_board();
        auto chip = attach_chip(board);
        chip->preload({0x11, 0x22, 0x33, 0x44, 0x55}, 0x20);
        Regs r{board};
        r.clock_100k();

        // Pointer write, then the read through a repeated start.
        EXPECT_EQ(r.send_addr(kChip << 1) & kAckErr, 0);
        EXPECT_EQ(r.send_data(0x20) & kAckErr, 0);
        EXPECT_EQ(r.send_addr(kChip << 1 | 1) & kAckErr, 0);
        std::vector<std::uint8_t> got = r.receive(n);
        EXPECT_TRUE(r.wait_stop_clear());

        std::vector<std::uint8_t> want{0x11, 0x22, 0x33, 0x44, 0x55};
        want.resize(n);
        EXPECT_EQ(got, want);
        // The chip was asked for exactly n bytes: the last was not acknowledged.
        EXPECT_EQ(chip->sent(), want);
        EXPECT_TRUE(bus_free(board, 0));
        Conditions c = conditions(board.bus(0));
        EXPECT_EQ(c.starts, 1);
        EXPECT_EQ(c.repeated, 1);
        EXPECT_EQ(c.stops, 1);
    }
}

TEST(ControllerModel, AddressWrittenDuringReadEndsItWithRepeatedStart) {
    Board& board = orvtest::install_board();
    auto chip = attach_chip(board);
    chip->preload({0x5A, 0x6B, 0x7C}, 0x00);
    Regs r{board};
    r.clock_100k();

    EXPECT_EQ(r.send_addr(kChip << 1 | 1) & kAckErr, 0);
    EXPECT_EQ(r.receive(2, kChip << 1), (std::vector<std::uint8_t>{0x5A, 0x6B}));
    // The repeated start and the new address byte follow on their own.
    std::uint8_t s = r.wait_stat(kTxDone);
    EXPECT_EQ(s & (kTxDone | kAckErr), kTxDone);
    r.out(STAT, kTxDone);
    EXPECT_EQ(r.send_data(0x40) & kAckErr, 0);
    EXPECT_EQ(r.send_data(0xEE) & kAckErr, 0);
    r.out(CTRL, kStop);
    EXPECT_TRUE(r.wait_stop_clear());

    EXPECT_EQ(chip->sent(), (std::vector<std::uint8_t>{0x5A, 0x6B}));
    EXPECT_EQ(chip->received(), (std::vector<std::uint8_t>{0x40, 0xEE}));
    EXPECT_EQ(chip->reg(0x40), 0xEE);
    Conditions c = conditions(board.bus(0));
    EXPECT_EQ(c.starts, 1);
    EXPECT_EQ(c.repeated, 1);
    EXPECT_EQ(c.stops, 1);
}

TEST(ControllerModel, AddressNotAcknowledgedAndMasterCode) {
    Board& board = orvtest::install_board();
    auto chip = attach_chip(board);
    Regs r{board};
    r.clock_100k();

    // Nobody at 0x33.
    EXPECT_EQ(r.send_addr(0x33 << 1) & (kTxDone | kAckErr), kTxDone | kAckErr);
    // The high-speed master code is acknowledged by nobody and is no error;
    // the address after it is a repeated start.
    EXPECT_EQ(r.send_addr(0x0E) & (kTxDone | kAckErr), kTxDone);
    EXPECT_EQ(r.send_addr(kChip << 1) & (kTxDone | kAckErr), kTxDone);
    r.out(CTRL, kStop);
    EXPECT_TRUE(r.wait_stop_clear());

    Conditions c = conditions(board.bus(0));
    EXPECT_EQ(c.starts, 1);
    EXPECT_EQ(c.repeated, 2);
    EXPECT_EQ(c.stops, 1);
}

// A byte and a stop written while a byte is going out wait for it: the
// byte follows, then the stop, and neither is lost.
TEST(ControllerModel, DataAndStopWrittenWhileAByteGoesOutFollowIt) {
    Board& board = orvtest::install_board();
    auto chip = attach_chip(board);
    Regs r{board};
    r.clock_100k();

    EXPECT_EQ(r.send_addr(kChip << 1) & kAckErr, 0);
    r.out(DATA, 0x10);
    r.out(DATA, 0x77);  // while 0x10 goes out
    EXPECT_TRUE(r.wait_stat(kTxDone) & kTxDone);
    r.out(STAT, kTxDone);
    r.out(CTRL, kStop);  // while 0x77 goes out
    EXPECT_TRUE(r.in(CTRL) & kStop);
    EXPECT_TRUE(r.wait_stop_clear());

    EXPECT_EQ(r.in(STAT) & (kTxDone | kAckErr), kTxDone);
    EXPECT_EQ(chip->received(), (std::vector<std::uint8_t>{0x10, 0x77}));
    EXPECT_EQ(orvtest::bus_traffic(board.bus(0)), "S a0+ 10+ 77+ P");
    EXPECT_TRUE(bus_free(board, 0));
}

// ------------------------------------------------------------------ clock

struct ClockCase {
    int cpu;  // processor identity of the board profile
    std::uint8_t clk1, clk2;
    double hz;
    double high_share;  // SCL high time / period
};

TEST(ControllerModel, BusClockFollowsDivisorsMeasuredOnTheLines) {
    const ClockCase cases[] = {
        {21, 163, 0x01, 100000.0, 0.5},           // the block adds 2 to CLK1 here
        {22, 165, 0x01, 100000.0, 0.5},           // and not here
        {21, 81, 0x80, 33e6 / 83, 1.0 / 3},       // fast-mode timing: longer low phase
        {30, 83, 0x80, 33e6 / 83, 1.0 / 3},       //
        {23, 255, 0x7F, 33e6 / (255 * 128), 0.5}  // the slowest clock
    };
    for (const ClockCase& k : cases) {
        SCOPED_TRACE(testing::Message() << "cpu " << k.cpu << " clk1 " << int(k.clk1));
        Board& board = orvtest::install_board(orvsim::Profile::for_cpu(k.cpu));
        attach_chip(board);
        Regs r{board};
        r.out(CLK1, k.clk1);
        r.out(CLK2, k.clk2);
        EXPECT_DOUBLE_EQ(board.controller(0).scl_hz(), k.hz);

        r.out(ADDR, kChip << 1);
        r.wait_stat(kTxDone, 10000000);
        // Nine clock pulses of the address byte: eight periods between the
        // rising edges, and the high time of each.
        std::vector<Nanos> rises, falls;
        for (const auto& ch : board.bus(0).history())
            if (ch.line == Line::scl) (ch.level ? rises : falls).push_back(ch.time);
        ASSERT_GE(rises.size(), 9u);
        ASSERT_GE(falls.size(), 10u);  // falls[0] ends the start condition
        double period = double(rises[8] - rises[0]) / 8;
        EXPECT_NEAR(1e9 / period, k.hz, k.hz * 0.001);
        double high = 0;
        for (int i = 0; i < 8; ++i) high += double(falls[i + 1] - rises[i]);
        EXPECT_NEAR(high / 8 / period, k.high_share, 0.01);
    }
}

TEST(ControllerModel, MasterTrafficDecodesWithSigrok) {
    ORVTEST_SKIP_WITHOUT_I2C_DECODE();
    // A register write, then the register read back: pointer write, repeated
    // start, two bytes read, the last not acknowledged.
    const std::vector<std::string> want = {
        "START",   "ADDR W 0x50", "ACK", "DATA 0x20", "ACK",  "DATA 0x9c", "ACK",
        "RESTART", "ADDR W 0x50", "ACK", "DATA 0x20", "ACK",  "RESTART",   "ADDR R 0x50",
        "ACK",     "DATA 0x9c",   "ACK", "DATA 0x00", "NACK", "STOP"};
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast);
        Board& board = orvtest::install_board();
        attach_chip(board);
        std::string path =
            orvtest::temp_dir() + "controller_model_" + (fast ? "fast" : "standard") + ".vcd";
        board.start_trace(path);
        Regs r{board};
        r.out(CLK1, fast ? 81 : 163);
        r.out(CLK2, fast ? 0x80 : 0x01);
        r.send_addr(kChip << 1);
        r.send_data(0x20);
        r.send_data(0x9C);
        r.send_addr(kChip << 1);
        r.send_data(0x20);
        r.send_addr(kChip << 1 | 1);
        r.receive(2);
        EXPECT_TRUE(r.wait_stop_clear());
        board.advance(50 * kMicro);
        board.trace()->close();

        EXPECT_EQ(orvtest::i2c_decode(path, 0), want);
    }
}

// -------------------------------------------------------------- reset

TEST(ControllerModel, ResetBitReadsOneForResetTimeAndResetsRegisters) {
    Board& board = orvtest::install_board();
    Regs r{board};
    r.out(CLK1, 100);
    r.out(CLK2, 0x85);
    r.out(MYADDR, 0xFE);
    r.out(CTRL, 0xFD);
    r.out(EXCTRL, 0x30);
    r.out(ADDR, 0x33 << 1);
    EXPECT_NE(r.wait_stat(kTxDone) & kAckErr, 0);

    Nanos t0 = board.now();
    r.out(EXCTRL, std::uint8_t(r.in(EXCTRL) | 0x80));
    EXPECT_EQ(r.in(EXCTRL), 0x80);
    while (r.in(EXCTRL)&0x80) {
    }
    Nanos took = board.now() - t0;
    EXPECT_GE(took, Controller::kResetTime);
    EXPECT_LE(took, Controller::kResetTime + 5 * kMicro);

    // Power-up values: the slowest clock, nothing pending, master.
    const std::uint8_t want[8] = {0x00, kMaster, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0x00};
    for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(r.in(k), want[k]) << "register " << k;
    // The module let go of the bus it held after the refused address.
    EXPECT_TRUE(bus_free(board, 0));
    EXPECT_FALSE(board.controller(0).holding_bus());
}

TEST(ControllerModel, StuckResetBitNeverClears) {
    Board& board = orvtest::install_board();
    board.controller(0).fault_reset_stuck(true);
    Regs r{board};
    r.out(EXCTRL, 0x80);
    board.advance(2000 * kMilli);
    EXPECT_EQ(r.in(EXCTRL)&0x80, 0x80);
}

// ------------------------------------------------------------- faults

TEST(ControllerModel, ArbitrationLossOnNextTransmission) {
    Board& board = orvtest::install_board();
    auto chip = attach_chip(board);
    Regs r{board};
    r.clock_100k();
    board.controller(0).fault_lose_arbitration();

    // 0xA0: the first 1 bit is the first bit.
    std::uint8_t s = r.send_addr(kChip << 1);
    EXPECT_EQ(s & (kArLoss | kTxDone | kAckErr), kArLoss | kTxDone);
    EXPECT_FALSE(board.controller(0).holding_bus());
    board.advance(100 * kMicro);
    EXPECT_TRUE(bus_free(board, 0));
    EXPECT_EQ(r.in(STAT)&kBusBusy, 0);

    // Only the next one: the transmission after it goes through.
    EXPECT_EQ(r.send_addr(kChip << 1) & (kArLoss | kAckErr), 0);
    EXPECT_EQ(r.send_data(0x07) & (kArLoss | kAckErr), 0);
    EXPECT_EQ(chip->received(), std::vector<std::uint8_t>{0x07});
}

TEST(ControllerModel, ArbitrationLostToADataLineHeldLow) {
    Board& board = orvtest::install_board();
    Regs r{board};
    r.clock_100k();
    orvsim::LineFault stuck(board.bus(0), Line::sda);
    EXPECT_EQ(r.send_addr(kChip << 1) & (kArLoss | kTxDone), kArLoss | kTxDone);
    EXPECT_FALSE(board.controller(0).holding_bus());
}

TEST(ControllerModel, NeverDoneModuleSendsButNeverReports) {
    Board& board = orvtest::install_board();
    auto chip = attach_chip(board);
    chip->preload({0x99});
    Regs r{board};
    r.clock_100k();
    board.controller(0).fault_never_done(true);

    r.out(ADDR, kChip << 1);
    board.advance(1 * kMilli);
    r.out(DATA, 0x00);
    board.advance(1 * kMilli);
    EXPECT_EQ(r.in(STAT) & (kTxDone | kAckErr), 0);
    EXPECT_EQ(chip->received(), std::vector<std::uint8_t>{0x00});

    r.out(ADDR, kChip << 1 | 1);
    board.advance(1 * kMilli);
    r.out(CTRL, kStop);
    r.in(DATA);
    board.advance(1 * kMilli);
    EXPECT_EQ(r.in(STAT) & (kTxDone | kRxRdy), 0);
    EXPECT_EQ(chip->sent(), std::vector<std::uint8_t>{0x99});
}

TEST(ControllerModel, StuckStopBitStaysSetAfterTheStop) {
    Board& board = orvtest::install_board();
    attach_chip(board);
    Regs r{board};
    r.clock_100k();
    board.controller(0).fault_stop_stuck(true);

    r.send_addr(kChip << 1);
    r.out(CTRL, kStop);
    EXPECT_FALSE(r.wait_stop_clear(10000));
    EXPECT_EQ(conditions(board.bus(0)).stops, 1);
    EXPECT_TRUE(bus_free(board, 0));
}

TEST(ControllerModel, ModuleNotInMasterModeSendsNothing) {
    Board& board = orvtest::install_board();
    attach_chip(board);
    Regs r{board};
    r.clock_100k();
    board.controller(0).fault_not_master(true);

    EXPECT_EQ(r.in(STAT)&kMaster, 0);
    r.out(ADDR, kChip << 1);
    board.advance(1 * kMilli);
    EXPECT_EQ(r.in(STAT), 0);
    EXPECT_TRUE(board.bus(0).history().empty());
}

TEST(ControllerModel, PinsLeftOnGpioPutNothingOnTheBus) {
    Board& board = orvtest::install_board();
    auto chip = attach_chip(board);
    pins_to_gpio(board, 0);
    Regs r{board};
    r.clock_100k();

    // The module runs on its own pins, where nobody answers.
    EXPECT_EQ(r.send_addr(kChip << 1) & (kTxDone | kAckErr), kTxDone | kAckErr);
    r.out(CTRL, kStop);
    EXPECT_TRUE(r.wait_stop_clear());
    EXPECT_TRUE(board.bus(0).history().empty());
    EXPECT_TRUE(chip->received().empty());
}

TEST(ControllerModel, BlockFollowsTheBaseInTheSouthBridge) {
    Board& board = orvtest::install_board();
    board.chipset().write(orvsim::pci::kSouthBridge, 0xD4, 0x8000E000);
    EXPECT_EQ(board.controller(0).base_port(), 0xE000);
    EXPECT_EQ(board.controller(1).base_port(), 0xE008);
    board.controller(1).fault_not_master(true);
    EXPECT_EQ(board.port_in(0xE001, 1), kMaster);
    EXPECT_EQ(board.port_in(0xE009, 1), 0x00);
    EXPECT_EQ(board.port_in(0xFB01, 1), 0xFFu);  // nothing decodes the old place
    board.chipset().write(orvsim::pci::kSouthBridge, 0xD4, 0x80000000);
    EXPECT_EQ(board.port_in(0x0001, 1), 0xFFu);  // no base, no block
}

// ------------------------------------------------------------- slave side

// Serves one remote transaction the way the library's slave mode does: polls
// STAT, fetches received bytes, supplies requested ones, until SLAVEEND.
struct SlaveLog {
    std::vector<std::uint8_t> received;
    std::vector<bool> master_bit;  // STAT bit 0 at each event
    bool ended = false;
};

SlaveLog serve(Regs& r, const RemoteMaster& rm, std::vector<std::uint8_t> supply = {}) {
    SlaveLog log;
    std::size_t next = 0;
    for (int i = 0; i < 1000000 && !log.ended; ++i) {
        std::uint8_t s = r.in(STAT);
        if (s & kRxRdy) {
            log.master_bit.push_back(s & kMaster);
            r.out(STAT, kRxRdy);
            log.received.push_back(r.in(DATA));
        } else if (s & kSlaveEnd) {
            log.master_bit.push_back(s & kMaster);
            r.out(STAT, 0xFC);
            log.ended = true;
        } else if (s & kSlaveWReq) {
            log.master_bit.push_back(s & kMaster);
            r.out(STAT, kSlaveWReq);
            r.out(DATA, next < supply.size() ? supply[next++] : 0xFF);
            EXPECT_TRUE(r.wait_stat(kTxDone) & kTxDone);
            r.out(STAT, kTxDone);
        }
    }
    EXPECT_TRUE(rm.finished());
    return log;
}

TEST(ControllerModel, SlaveReceivesRemoteWriteHoldingTheClockPerByte) {
    struct Case {
        bool nak;
        std::vector<bool> acks;
        std::vector<std::uint8_t> received;
    };
    const Case cases[] = {
        {false, {true, true, true, true}, {0x11, 0x22, 0x33}},
        // With NAK set the first byte is refused and the master gives up.
        {true, {true, false}, {0x11}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.nak);
        Board& board = orvtest::install_board();
        Regs r{board};
        r.out(MYADDR, 0x7F << 1);
        if (k.nak) r.out(CTRL, kNak);
        EXPECT_EQ(r.in(STAT)&kMaster, kMaster);

        RemoteMaster rm(board, 0, 100000);
        rm.run({RemoteMaster::write(0x7F, {0x11, 0x22, 0x33})});
        // The module holds the bus after a byte until software takes it.
        board.advance(1 * kMilli);
        EXPECT_FALSE(rm.finished());
        EXPECT_EQ(r.in(STAT) & (kRxRdy | kMaster), kRxRdy);
        EXPECT_FALSE(board.bus(0).level(Line::scl));

        SlaveLog log = serve(r, rm);
        EXPECT_EQ(log.received, k.received);
        EXPECT_EQ(rm.acks(), k.acks);
        EXPECT_TRUE(log.ended);
        // Slave while addressed, master again after the stop.
        EXPECT_EQ(log.master_bit.front(), false);
        EXPECT_EQ(r.in(STAT), kMaster);
        EXPECT_TRUE(bus_free(board, 0));
    }
}

TEST(ControllerModel, SlaveServesRemoteReadFromData) {
    Board& board = orvtest::install_board();
    Regs r{board};
    r.out(MYADDR, 0x42 << 1);
    RemoteMaster rm(board, 0, 400000);
    rm.run({RemoteMaster::read(0x42, 3)});

    SlaveLog log = serve(r, rm, {0xDE, 0xAD, 0xBE});
    EXPECT_EQ(rm.received(), (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE}));
    EXPECT_EQ(rm.acks(), std::vector<bool>{true});
    EXPECT_TRUE(log.ended);
    EXPECT_EQ(log.master_bit, (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(r.in(STAT), kMaster);
}

TEST(ControllerModel, SlaveWriteThenReadThroughRepeatedStart) {
    Board& board = orvtest::install_board();
    Regs r{board};
    r.out(MYADDR, 0x7F << 1);
    RemoteMaster rm(board, 0, 100000);
    rm.run({RemoteMaster::write(0x7F, {0x05}), RemoteMaster::read(0x7F, 2)});

    SlaveLog log = serve(r, rm, {0xC1, 0xC2});
    EXPECT_EQ(log.received, std::vector<std::uint8_t>{0x05});
    EXPECT_EQ(rm.received(), (std::vector<std::uint8_t>{0xC1, 0xC2}));
    EXPECT_EQ(rm.acks(), (std::vector<bool>{true, true, true}));
    Conditions c = conditions(board.bus(0));
    EXPECT_EQ(c.repeated, 1);
    EXPECT_EQ(c.stops, 1);
}

TEST(ControllerModel, OtherAddressesAreNotAnswered) {
    Board& board = orvtest::install_board();
    Regs r{board};
    r.out(MYADDR, 0x7F << 1);
    RemoteMaster rm(board, 0, 100000);
    rm.run({RemoteMaster::write(0x7E, {0x01})});
    board.advance(1 * kMilli);
    EXPECT_TRUE(rm.finished());
    EXPECT_EQ(rm.acks(), std::vector<bool>{false});
    EXPECT_EQ(r.in(STAT), kMaster);
}

// ------------------------------------------- with the library's driver

// The library's state lives for the process, so each speed gets a test of its own.
class LibraryAtSpeed : public testing::TestWithParam<std::uint32_t> {};

TEST_P(LibraryAtSpeed, HardwareTransactionsReachTheChip) {
    std::uint32_t hz = GetParam();
    Board& board = orvtest::install_board();
    auto chip = attach_chip(board);
    chip->preload({0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0x0F}, 0x30);
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    // 1 MHz selects high-speed mode: the master code goes first.
    ASSERT_NE(i2c_SetSpeed(0, I2CMODE_AUTO, hz), 0xFFFFFFFFu);

    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 0, 3)) << orvkit_GetErrMsg();
    for (std::uint8_t b : {0x10, 0x77, 0x88}) EXPECT_TRUE(i2cmaster_WriteN(0, b));
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 0, 1));
    ASSERT_TRUE(i2cmaster_SetRestartN(0, 1, 3));
    EXPECT_TRUE(i2cmaster_WriteN(0, 0x30));
    std::vector<unsigned> got;
    for (int i = 0; i < 3; ++i) got.push_back(i2cmaster_ReadN(0));

    // A read that goes on through a repeated start into another read.
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 1, 2));
    ASSERT_TRUE(i2cmaster_SetRestartN(0, 1, 2));
    for (int i = 0; i < 4; ++i) got.push_back(i2cmaster_ReadN(0));

    EXPECT_EQ(got, (std::vector<unsigned>{0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0x0F}));
    EXPECT_EQ(chip->received(), (std::vector<std::uint8_t>{0x10, 0x77, 0x88, 0x30}));
    EXPECT_EQ(chip->sent(), (std::vector<std::uint8_t>{0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0x0F}));
    EXPECT_EQ(orvkit_GetErrCode(), 0) << orvkit_GetErrMsg();
    EXPECT_TRUE(bus_free(board, 0));
    Conditions c = conditions(board.bus(0));
    EXPECT_EQ(c.stops, 3);
    // In high-speed mode the address after each master code is a repeated start too.
    EXPECT_EQ(c.repeated, hz > 400000 ? 5 : 2);
}

INSTANTIATE_TEST_SUITE_P(ControllerModel, LibraryAtSpeed,
                         testing::Values(100000u, 400000u, 1000000u, 3300000u));

TEST(ControllerModel, LibrarySlaveModeAgainstRemoteMaster) {
    Board& board = orvtest::install_board();
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    // Not addressed yet: the module is master and listening does not begin.
    EXPECT_EQ(i2cslave_Listen(0), unsigned(I2CSLAVE_ISMASTER));

    RemoteMaster rm(board, 0, 100000);
    rm.run({RemoteMaster::write(0x7F, {0x31, 0x32}), RemoteMaster::read(0x7F, 2)});
    std::vector<unsigned> events, received;
    const std::uint8_t reply[] = {0x61, 0x62};
    std::size_t next = 0;
    for (int i = 0; i < 100000; ++i) {
        unsigned e = i2cslave_Listen(0);
        if (e == I2CSLAVE_WAITING || e == I2CSLAVE_ISMASTER) continue;
        events.push_back(e);
        if (e == I2CSLAVE_RXREADY) received.push_back(i2cslave_Read(0));
        if (e == I2CSLAVE_WREQ) {
            EXPECT_TRUE(i2cslave_Write(0, reply[next++ % 2]));
        }
        if (e == I2CSLAVE_END || e == 0xFFFF) break;
    }
    EXPECT_EQ(events, (std::vector<unsigned>{I2CSLAVE_START, I2CSLAVE_RXREADY, I2CSLAVE_RXREADY,
                                             I2CSLAVE_WREQ, I2CSLAVE_WREQ, I2CSLAVE_END}));
    EXPECT_EQ(received, (std::vector<unsigned>{0x31, 0x32}));
    EXPECT_TRUE(rm.finished());
    EXPECT_EQ(rm.received(), (std::vector<std::uint8_t>{0x61, 0x62}));
    EXPECT_EQ(rm.acks(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(orvkit_GetErrCode(), 0) << orvkit_GetErrMsg();
    // Idle again: a master transaction may start.
    EXPECT_FALSE(i2cmaster_Start(0, 0x33, 0));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_NO_ACK);
}

}  // namespace
