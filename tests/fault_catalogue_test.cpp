// SPDX-License-Identifier: MIT
// The fault catalogue: every fault the virtual board can put in the
// library's way, one row each, and what the library makes of it: its result,
// the error code and message, the module's state, every chipset and GPIO bit
// outside the ones the failing operation owns unchanged, the lines as the
// failure leaves them, and after i2c_Close every recorded bit back exactly.
//
// Rows where the fault cannot be seen (the software engine reads SDA only at
// acknowledges and data bits and never looks at SCL) show the outcome that
// follows from that, success included: a known limit, not a row to bend.
#include <gtest/gtest.h>

#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/io.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chipset.hpp"
#include "controller.hpp"
#include "devices.hpp"
#include "gpio.hpp"
#include "i2c_bus.hpp"
#include "i2c_slave.hpp"
#include "asan_allocator.hpp"
#include "remote_master.hpp"
#include "sim_board.hpp"

namespace {

using orvsim::Board;
using orvsim::Line;
using orvsim::Nanos;
using orvtest::board_bits;
using orvtest::BoardBits;

constexpr unsigned kChip = 0x50;     // a register chip, answers everything
constexpr unsigned kAbsent = 0x51;   // nobody
constexpr unsigned kNackAddr = 0x52; // there, but refuses its address
constexpr unsigned kNackData = 0x53; // refuses the first byte written
constexpr unsigned kStretch = 0x54;  // holds SCL low for good once addressed
constexpr unsigned kOwn = 0x7F;      // the own address a hardware open leaves
constexpr unsigned kNothing = 0;     // "no error recorded": the marker stays

// A device that stretches the clock for ever: it holds SCL low from the end
// of its address byte and never decides.
class Stretcher : public orvsim::I2cDevice {
  public:
    orvsim::Ack on_address(bool) override { return orvsim::Ack::hold; }
};

// The state the row ends in, as the public API shows it (probed without a
// single port access).
enum class State { idle, disabled };

// The background the board powers up with: every bit the library does not
// own is set to a pattern, so a write that spills over shows. Inputs on port
// 3 latch 1, what their lines read: a latch that differs from its line is
// the port-3 latch problem, which has its own test.
orvsim::Profile background(orvsim::Profile p) {
    p.sb_c0 = 0xA5A55A5A;
    p.sb_cc = 0x5AA5C3F6;  // bits 1 and 2 set: both modules' pins on their controllers
    p.sb_d4 = 0xA533FB00;
    p.gpio2_dir = 0x5A;
    p.gpio2_data = 0xED;  // inputs (bits 0, 2, 5, 7) latched 1, what they read
    p.gpio3_dir = 0x05;   // bits 0 and 2 outputs, the others inputs
    p.gpio3_data = 0xFA;  // outputs 0, inputs 1
    return p;
}

// Bits an operation may change.
struct Owned {
    std::uint32_t cc = 0, d4 = 0;
    std::uint8_t port3 = 0;
};

void expect_only_owned_changed(const BoardBits& a, const BoardBits& b, const Owned& own,
                               const char* when) {
    EXPECT_EQ(a.c0, b.c0) << when << ": south bridge 0xC0";
    EXPECT_EQ((a.cc ^ b.cc) & ~own.cc, 0u) << when << ": south bridge 0xCC " << std::hex << a.cc
                                           << " -> " << b.cc;
    EXPECT_EQ((a.d4 ^ b.d4) & ~own.d4, 0u) << when << ": south bridge 0xD4 " << std::hex << a.d4
                                           << " -> " << b.d4;
    EXPECT_EQ(a.dir2, b.dir2) << when << ": port 0x9A";
    EXPECT_EQ(a.data2, b.data2) << when << ": port 0x7A";
    EXPECT_EQ((a.dir3 ^ b.dir3) & ~own.port3, 0) << when << ": port 0x9B";
    EXPECT_EQ((a.data3 ^ b.data3) & ~own.port3, 0) << when << ": port 0x7B";
}

// What a row keeps alive while it runs.
struct Rig {
    Board* board = nullptr;
    std::vector<std::shared_ptr<void>> keep;
    std::vector<int> sections;  // taken by the row, given back at its end
};

struct Row {
    const char* fault;
    // Board changes before anything runs (a processor, a stuck bit).
    std::function<void(orvsim::Profile&)> profile;
    // Everything up to the failing call: open, devices, the fault itself.
    std::function<void(Rig&)> arm;
    std::function<unsigned()> call;
    unsigned result;
    int code;
    const char* message;
    State state;
    // Counted rows: the count is 0 afterwards (WriteN has nothing to do).
    bool count_zero;
    // Line levels afterwards, I2C0 (-1: not pinned). No failure sends a
    // stop: a controller that failed mid-transaction holds SCL low, as a
    // master does between steps; the software engine's lines are as its last
    // step left them.
    int scl, sda;
    Owned owned;  // by the failing call
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.fault;
}

void open_sw(Rig&) {
    ASSERT_TRUE(i2c_InitSW(1, 5)) << orvkit_GetErrMsg();
}
void open_hw(Rig&) {
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
}
orvsim::Controller& controller(Rig& r) {
    return r.board->controller(0);
}
unsigned start(unsigned addr, unsigned rw, int count) {
    return unsigned(i2cmaster_StartN(0, static_cast<unsigned char>(addr),
                                     static_cast<unsigned char>(rw), count));
}

const Owned kSwPins{0, 0, 0x30};
const Owned kNone{};
const char* const kNoAck = "receive no ACK after transmitting";
const char* const kNoResponse = "I2C0 module doesn't respond";

std::vector<Row> catalogue() {
    auto none = [](orvsim::Profile&) {};
    return {
        // ------------------------------------------------ software engine
        {"sw: device absent", none, open_sw, [] { return start(kAbsent, 0, 2); }, 0,
         ERR_I2C_NO_ACK, kNoAck, State::idle, true, 1, 1, kSwPins},
        {"sw: address not acknowledged", none, open_sw, [] { return start(kNackAddr, 0, 2); }, 0,
         ERR_I2C_NO_ACK, kNoAck, State::idle, true, 1, 1, kSwPins},
        {"sw: data byte not acknowledged", none,
         [](Rig& r) {
             open_sw(r);
             ASSERT_TRUE(start(kNackData, 0, 3));
         },
         [] { return unsigned(i2cmaster_WriteN(0, 0x01)); }, 0, ERR_I2C_NO_ACK, kNoAck,
         State::idle, true, 1, 1, kSwPins},
        // Undetected: the address's acknowledge reads as 0, every data bit
        // as 0. Result: start true, bytes 0x00 and 0x00, nothing recorded.
        {"sw: SDA held low (undetected)", none,
         [](Rig& r) {
             open_sw(r);
             r.keep.push_back(std::make_shared<orvsim::LineFault>(*r.board, 0, Line::sda));
         },
         [] {
             unsigned ok = start(kAbsent, 1, 2);
             unsigned a = i2cmaster_ReadN(0);
             unsigned b = i2cmaster_ReadN(0);
             return ok << 16 | a << 8 | b;
         },
         0x10000, kNothing, "before", State::idle, true, 1, 0, kSwPins},
        // The engine never reads SCL: the stretch is not waited for, the
        // device sees no acknowledge clock, and the address reads as not
        // acknowledged. SCL stays held by the device.
        {"sw: SCL held low by a device stretching for ever", none, open_sw,
         [] { return start(kStretch, 0, 2); }, 0, ERR_I2C_NO_ACK, kNoAck, State::idle, true, 0, 1,
         kSwPins},
        // The pin-function bit does not take: the pins stay on the
        // controller, the engine's pin changes reach no line, and the address
        // reads back as not acknowledged.
        {"sw: pins not handed to GPIO",
         [](orvsim::Profile&) {},
         [](Rig& r) {
             r.board->chipset().fault_stuck_bits(orvsim::pci::kSouthBridge,
                                                 orvsim::pci::kPinFunction,
                                                 orvsim::pci::pin_function_bit(0));
             open_sw(r);
             ASSERT_TRUE(r.board->chipset().sb(orvsim::pci::kPinFunction) &
                         orvsim::pci::pin_function_bit(0));
         },
         [] { return start(kChip, 0, 2); }, 0, ERR_I2C_NO_ACK, kNoAck, State::idle, true, 1, 1,
         kSwPins},

        // ------------------------------------------------ controller
        {"hw: device absent", none, open_hw, [] { return start(kAbsent, 0, 2); }, 0,
         ERR_I2C_NO_ACK, kNoAck, State::idle, true, 0, 1, kNone},
        {"hw: address not acknowledged", none, open_hw, [] { return start(kNackAddr, 0, 2); }, 0,
         ERR_I2C_NO_ACK, kNoAck, State::idle, true, 0, 1, kNone},
        {"hw: data byte not acknowledged", none,
         [](Rig& r) {
             open_hw(r);
             ASSERT_TRUE(start(kNackData, 0, 3));
         },
         [] { return unsigned(i2cmaster_WriteN(0, 0x01)); }, 0, ERR_I2C_NO_ACK, kNoAck,
         State::idle, true, 0, 1, kNone},
        {"hw: SDA held low", none,
         [](Rig& r) {
             open_hw(r);
             r.keep.push_back(std::make_shared<orvsim::LineFault>(*r.board, 0, Line::sda));
         },
         [] { return start(kChip, 0, 2); }, 0, ERR_I2C_BUSLOST, "arbitration loss for I2C bus",
         State::idle, true, 1, 0, kNone},
        {"hw: SCL held low by a device stretching for ever", none, open_hw,
         [] { return start(kStretch, 0, 2); }, 0, ERR_I2C_BUS, kNoResponse, State::idle, true, 0,
         1, kNone},
        {"hw: transmit done never set", none,
         [](Rig& r) {
             open_hw(r);
             controller(r).fault_never_done(true);
         },
         [] { return start(kChip, 0, 2); }, 0, ERR_I2C_BUS, kNoResponse, State::idle, true, 0, 1,
         kNone},
        {"hw: receive ready never set", none,
         [](Rig& r) {
             open_hw(r);
             ASSERT_TRUE(start(kChip, 1, 2));
             controller(r).fault_never_done(true);
         },
         [] { return i2cmaster_ReadN(0); }, 0xFFFF, ERR_I2C_BUS, kNoResponse, State::idle, true,
         0, -1, kNone},
        {"hw: stop bit never clearing", none,
         [](Rig& r) {
             open_hw(r);
             ASSERT_TRUE(start(kChip, 0, 1));
             controller(r).fault_stop_stuck(true);
         },
         [] { return unsigned(i2cmaster_WriteN(0, 0x01)); }, 0, ERR_I2C_BUS,
         "fail to stop the transaction", State::idle, true, 1, 1, kNone},
        {"hw: arbitration lost", none,
         [](Rig& r) {
             open_hw(r);
             controller(r).fault_lose_arbitration();
         },
         [] { return start(kChip, 0, 2); }, 0, ERR_I2C_BUSLOST, "arbitration loss for I2C bus",
         State::idle, true, 1, 1, kNone},
        {"hw: module not master at the start", none,
         [](Rig& r) {
             open_hw(r);
             controller(r).fault_not_master(true);
         },
         [] { return start(kChip, 0, 2); }, 0, ERR_I2C_USAGE,
         "can't start a transaction in Slave state", State::idle, true, 1, 1, kNone},
        {"hw: module not master after a byte", none,
         [](Rig& r) {
             open_hw(r);
             ASSERT_TRUE(start(kChip, 0, 3));
             controller(r).fault_not_master(true);
         },
         [] { return unsigned(i2cmaster_WriteN(0, 0x01)); }, 0, ERR_I2C_BUS,
         "I2C0 module isn't in Master Mode", State::idle, true, 0, 1, kNone},
        {"hw: slave write never done", none,
         [](Rig& r) {
             open_hw(r);
             auto rm = std::make_shared<orvsim::RemoteMaster>(*r.board, 0, 100000);
             rm->run({orvsim::RemoteMaster::read(kOwn, 1)});
             r.keep.push_back(rm);
             unsigned e = I2CSLAVE_WAITING;
             for (int i = 0; i < 200000 && e != I2CSLAVE_WREQ && e != 0xFFFF; ++i)
                 e = i2cslave_Listen(0);
             ASSERT_EQ(e, unsigned(I2CSLAVE_WREQ)) << orvkit_GetErrMsg();
             controller(r).fault_never_done(true);
         },
         [] { return unsigned(i2cslave_Write(0, 0xA7)); }, 0, ERR_I2C_BUS,
         "the I2C module doesn't respond", State::idle, false, 1, 1, kNone},
        // The open programs the controller block's address and routing, then
        // gives up and closes again: the pins are back.
        {"hw: reset bit never clearing", none,
         [](Rig& r) { controller(r).fault_reset_stuck(true); },
         [] { return unsigned(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)); }, 0,
         ERR_I2C_RESET_FAILED, "can't reset the I2C modules", State::disabled, false, 1, 1,
         Owned{0, 0x80FFFFFF, 0}},

        // ------------------------------------------------ the library frame
        {"129th I/O section",
         none,
         [](Rig& r) {
             for (int i = 0; i < 128; ++i) {
                 r.sections.push_back(io_Init());
                 ASSERT_NE(r.sections.back(), -1) << i;
             }
         },
         [] { return unsigned(io_Init()); }, 0xFFFFFFFF, ERR_IO_NO_SECTION,
         "no free I/O section is available", State::disabled, false, 1, 1, kNone},
        {"unrecognised processor",
         [](orvsim::Profile& p) { p = background(orvsim::Profile::unsupported()); },
         [](Rig&) {}, [] { return unsigned(i2c_InitSW(1, 5)); }, 0, ERR_IO_BAD_CPU,
         "unrecognized CPU", State::disabled, false, 1, 1, kNone},
        {"board version that does not match", none,
         [](Rig&) { ASSERT_TRUE(orvkit_SetOVVer(OV_101)); },
         [] { return unsigned(i2c_InitSW(1, 5)); }, 0, ERR_OV_MISMATCH,
         "unmatched Orvane version", State::disabled, false, 1, 1, kNone},
        {"open while open", none, open_sw, [] { return unsigned(i2c_InitSW(1, 5)); }, 0,
         ERR_I2C_ALREADY_OPEN, "I2C lib was already opened", State::idle, false, 1, 1, kNone},
        // Records nothing by design: the false result is all there is.
        {"log file that cannot be opened", none, [](Rig&) {},
         [] { return unsigned(err_SetLogFile("/proc/no-such-dir/orvkit.log")); }, 0, kNothing,
         "before", State::disabled, false, 1, 1, kNone},
    };
}

// The module's state, asked without a port access: in I2CACT_IDLE both
// ReadLast (refused in IDLE and MASTER_WRITE) and SetRestart (refused in
// IDLE and MASTER_READING) refuse; closed, a start is refused as not idle.
void expect_state(Board& board, State state) {
    std::uint64_t accesses = board.port_access_count();
    if (state == State::idle) {
        EXPECT_EQ(i2cmaster_ReadLast(0), 0xFFFFu);
        EXPECT_STREQ(orvkit_GetErrMsg(), "must start a correct transaction before reading data");
        EXPECT_FALSE(i2cmaster_SetRestart(0, kChip, 0));
        EXPECT_STREQ(orvkit_GetErrMsg(), "wrong time to call i2cmaster_SetRestart()");
    } else {
        EXPECT_FALSE(i2cmaster_Start(0, kChip, 0));
        EXPECT_STREQ(orvkit_GetErrMsg(), "can't start a transaction because I2C0 isn't idle");
    }
    EXPECT_EQ(board.port_access_count(), accesses) << "the probe reached the bus";
}

struct FaultCatalogue : testing::TestWithParam<Row> {};

TEST_P(FaultCatalogue, EndsAsDocumented) {
    const Row& row = GetParam();
    orvsim::Profile profile = background(orvsim::Profile::for_cpu(21));
    row.profile(profile);
    Board& board = orvtest::install_board(profile);
    board.costs = orvtest::fixed_costs();
    auto chip = std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2});
    board.decoder(0).attach(kChip, chip);
    board.decoder(0).attach(kNackAddr,
                            std::make_shared<orvsim::NackAtByte>(
                                std::make_shared<orvsim::RegisterChip>(), 0));
    board.decoder(0).attach(kNackData,
                            std::make_shared<orvsim::NackAtByte>(
                                std::make_shared<orvsim::RegisterChip>(), 1));
    board.decoder(0).attach(kStretch, std::make_shared<Stretcher>());

    Rig rig;
    rig.board = &board;
    const BoardBits power_up = board_bits(board);
    row.arm(rig);
    if (testing::Test::HasFatalFailure()) return;

    err_SetMsg(1, "before");
    const BoardBits before = board_bits(board);
    EXPECT_EQ(row.call(), row.result);
    const BoardBits after = board_bits(board);
    EXPECT_EQ(orvkit_GetErrCode(), row.code == kNothing ? 1 : row.code);
    EXPECT_STREQ(orvkit_GetErrMsg(), row.message);
    expect_only_owned_changed(before, after, row.owned, "the failing call");

    if (row.scl >= 0) {
        EXPECT_EQ(board.bus(0).level(Line::scl), row.scl == 1) << "SCL";
    }
    if (row.sda >= 0) {
        EXPECT_EQ(board.bus(0).level(Line::sda), row.sda == 1) << "SDA";
    }
    // The other module's lines are nobody's business here.
    EXPECT_TRUE(board.bus(1).level(Line::scl));
    EXPECT_TRUE(board.bus(1).level(Line::sda));

    expect_state(board, row.state);
    if (row.count_zero) {
        std::uint64_t accesses = board.port_access_count();
        EXPECT_TRUE(i2cmaster_WriteN(0, 0x33));
        EXPECT_EQ(board.port_access_count(), accesses) << "a count was left";
    }

    // Whatever happened, closing puts every bit the open recorded back.
    i2c_Close();
    for (int h : rig.sections) io_Close(h);
    EXPECT_FALSE(i2c_InUse());
    Owned programmed;  // a hardware open leaves the controller block programmed
    programmed.d4 = 0x80FFFFFF;
    expect_only_owned_changed(power_up, board_bits(board), programmed, "after i2c_Close");
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultCatalogue, testing::ValuesIn(catalogue()),
                         [](const auto& info) {
                             std::string name;
                             for (const char* c = info.param.fault; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Memory exhausted ends the program (status 2) with the message: the one row
// that cannot come back to the table.
TEST(FaultCatalogueDeathTest, MemoryExhausted) {
    orvtest::install_board(background(orvsim::Profile::for_cpu(21)));
    EXPECT_EXIT(
        {
            orvtest::limit_address_space();
            mem_alloc(3000000000u);
        },
        testing::ExitedWithCode(2),
        orvtest::out_of_memory_output("ERROR: no enough memory to allocate 3000000000 bytes!"));
}

}  // namespace
