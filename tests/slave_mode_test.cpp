// SPDX-License-Identifier: MIT
// Polled slave mode through the library only: a module opened on its
// controller answers a remote master on the same lines, as a program that
// links the library would drive it, by calling i2cslave_Listen in a loop and
// acting on each answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "controller.hpp"
#include "devices.hpp"
#include "i2c_decode.hpp"
#include "remote_master.hpp"
#include "sim_board.hpp"
#include "vcd.hpp"
#include "scratch_dir.hpp"
#include "print_name.hpp"

namespace {
namespace slave_mode_test {

using orvsim::Board;
using orvsim::kMilli;
using orvsim::Line;
using orvsim::Nanos;
using orvsim::RegisterChip;
using orvsim::RemoteMaster;
using Bytes = std::vector<std::uint8_t>;
using Results = std::vector<unsigned>;

constexpr std::uint8_t kOwn = 0x7F;  // the own address the hardware-mode open leaves
constexpr std::uint8_t kChip = 0x50;
constexpr unsigned kRefused = 0xFFFF;
// Far more Listen calls than any exchange here needs (each is one port read,
// about a microsecond of board time), so a model that never gets there
// fails the test instead of hanging it.
constexpr int kBound = 200000;

void open_on_controller() {
    ASSERT_TRUE(i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
}

bool bus_free(Board& board) {
    return board.bus(0).level(Line::scl) && board.bus(0).level(Line::sda);
}

// Calls i2cslave_Listen until it answers `want`; false on a refusal or when
// the bound runs out.
bool listen_until(unsigned want) {
    for (int i = 0; i < kBound; ++i) {
        unsigned e = i2cslave_Listen(0);
        if (e == want) return true;
        if (e == kRefused) return false;
    }
    return false;
}

// What one polling loop did: the answers of i2cslave_Listen that asked for
// something (not WAITING, not ISMASTER) and the bytes i2cslave_Read fetched.
struct Served {
    Results events;
    Results bytes;
};

// The loop of a slave-mode program: listen, fetch what arrived, supply what is
// asked for (from `supply`, in order), until the remote master is done and
// the exchange has ended.
Served serve(const RemoteMaster& rm, const Bytes& supply) {
    Served s;
    std::size_t next = 0;
    for (int i = 0; i < kBound; ++i) {
        if (rm.finished() && !s.events.empty() && s.events.back() == I2CSLAVE_END) break;
        unsigned e = i2cslave_Listen(0);
        if (e == I2CSLAVE_WAITING || e == I2CSLAVE_ISMASTER) continue;
        s.events.push_back(e);
        if (e == I2CSLAVE_RXREADY) {
            s.bytes.push_back(i2cslave_Read(0));
        } else if (e == I2CSLAVE_WREQ) {
            std::uint8_t b = next < supply.size() ? supply[next++] : 0xFF;
            EXPECT_TRUE(i2cslave_Write(0, b)) << orvkit_GetErrMsg();
        } else if (e == kRefused) {
            ADD_FAILURE() << "i2cslave_Listen refused: " << orvkit_GetErrMsg();
            break;
        }
    }
    return s;
}

// Port writes in the access log since it was last cleared.
std::size_t port_writes(const Board& board) {
    std::size_t n = 0;
    for (const orvsim::Access& a : board.access_log()) n += a.dir == orvsim::Dir::out;
    return n;
}

// ------------------------------------------------------------ exchanges

struct Exchange {
    const char* name;
    std::uint32_t hz;  // the remote master's clock
    std::vector<RemoteMaster::Transfer> transfers;
    bool repeated_start;  // false: each transfer a transaction of its own
    Bytes supply;         // what the slave hands out when asked
    Results events;
    Results bytes;  // fetched with i2cslave_Read
    Bytes remote;   // what the remote master read
    std::vector<bool> acks;
};
ORVTEST_PRINT_BY_NAME(Exchange);

const Exchange kExchanges[] = {
    {"WriteOfFourBytes",
     100000,
     {RemoteMaster::write(kOwn, {0x11, 0x22, 0x33, 0x44})},
     true,
     {},
     {I2CSLAVE_START, I2CSLAVE_RXREADY, I2CSLAVE_RXREADY, I2CSLAVE_RXREADY, I2CSLAVE_RXREADY,
      I2CSLAVE_END},
     {0x11, 0x22, 0x33, 0x44},
     {},
     {true, true, true, true, true}},
    {"ReadServedWithWrite",
     400000,
     {RemoteMaster::read(kOwn, 3)},
     true,
     {0xDE, 0xAD, 0xBE},
     {I2CSLAVE_START, I2CSLAVE_WREQ, I2CSLAVE_WREQ, I2CSLAVE_WREQ, I2CSLAVE_END},
     {},
     {0xDE, 0xAD, 0xBE},
     {true}},
    // Two transactions: the first END leaves the module idle, and listening
    // begins again with a new START when the remote master comes back.
    {"WriteThenReadAsTwoTransactions",
     100000,
     {RemoteMaster::write(kOwn, {0x05}), RemoteMaster::read(kOwn, 2)},
     false,
     {0xC1, 0xC2},
     {I2CSLAVE_START, I2CSLAVE_RXREADY, I2CSLAVE_END, I2CSLAVE_START, I2CSLAVE_WREQ, I2CSLAVE_WREQ,
      I2CSLAVE_END},
     {0x05},
     {0xC1, 0xC2},
     {true, true, true}},
};

class SlaveExchange : public testing::TestWithParam<Exchange> {};

// Every byte in order, the exchange's end reported, the status cleared, and
// the module idle again: a master transaction goes out after it.
TEST_P(SlaveExchange, ServedByPollingThenIdleForAMasterStart) {
    const Exchange& k = GetParam();
    Board& board = orvtest::install_board();
    auto chip = std::make_shared<RegisterChip>();
    board.decoder(0).attach(kChip, chip);
    open_on_controller();

    RemoteMaster rm(board, 0, k.hz);
    // Begin a little later, so the loop first finds the module not addressed.
    rm.run(k.transfers, 200 * orvsim::kMicro, k.repeated_start);
    Served s = serve(rm, k.supply);

    EXPECT_TRUE(rm.finished());
    EXPECT_EQ(s.events, k.events);
    EXPECT_EQ(s.bytes, k.bytes);
    EXPECT_EQ(rm.received(), k.remote);
    EXPECT_EQ(rm.acks(), k.acks);
    EXPECT_FALSE(rm.lost_arbitration());
    EXPECT_EQ(orvkit_GetErrCode(), 0) << orvkit_GetErrMsg();
    // The END cleared every clearable status bit; only the master bit is left.
    EXPECT_EQ(board.controller(0).reg(I2CREG_STAT), I2CSTAT_MASTER);
    EXPECT_TRUE(bus_free(board));

    ASSERT_TRUE(i2cmaster_Start(0, kChip, 0)) << orvkit_GetErrMsg();
    EXPECT_TRUE(i2cmaster_WriteLast(0, 0x3C)) << orvkit_GetErrMsg();
    EXPECT_EQ(chip->received(), Bytes{0x3C});
}

INSTANTIATE_TEST_SUITE_P(Remote, SlaveExchange, testing::ValuesIn(kExchanges),
                         [](const testing::TestParamInfo<Exchange>& i) {
                             return std::string(i.param.name);
                         });

// Not addressed by anyone, the controller reports master mode: listening does
// not begin, nothing is recorded or written, and the module stays idle (the
// speed, settable only on an idle module, can still be set).
TEST(SlaveListen, IdleModuleInMasterModeAnswersIsMaster) {
    Board& board = orvtest::install_board();
    open_on_controller();
    ASSERT_TRUE(board.controller(0).reg(I2CREG_STAT) & I2CSTAT_MASTER);
    board.clear_access_log();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(i2cslave_Listen(0), unsigned(I2CSLAVE_ISMASTER));
    EXPECT_EQ(port_writes(board), 0u);
    EXPECT_EQ(orvkit_GetErrCode(), 0) << orvkit_GetErrMsg();
    EXPECT_EQ(i2c_SetSpeed(0, I2CMODE_AUTO, 100000), 100000u) << orvkit_GetErrMsg();
}

// ------------------------------------------------------------- refusals

// The state a refused call meets, and what is on the bus meanwhile.
enum class Before {
    never_opened,
    rx_ready,        // a remote write's byte reported, not fetched
    slave_idle,      // listening, a remote write under way
    master_reading,  // a master read with bytes still to come
};

struct Scene {
    Board& board;
    std::unique_ptr<RemoteMaster> rm;
    std::shared_ptr<RegisterChip> chip;
};

struct Refusal {
    const char* name;
    Before before;
    unsigned (*call)();
    unsigned result;
    const char* message;
    // What the refusal left in place still works.
    void (*after)(Scene&);
};
ORVTEST_PRINT_BY_NAME(Refusal);

unsigned call_listen() {
    return i2cslave_Listen(0);
}
unsigned call_read() {
    return i2cslave_Read(0);
}
unsigned call_write() {
    return i2cslave_Write(0, 0x99) ? 1u : 0u;
}

// The remote write of one byte, 0x5C, goes on as if nothing had happened.
void byte_still_fetched(Scene& s) {
    EXPECT_EQ(i2cslave_Read(0), 0x5Cu) << orvkit_GetErrMsg();
    Served rest = serve(*s.rm, {});
    EXPECT_EQ(rest.events, Results{I2CSLAVE_END});
}
void byte_still_arrives(Scene& s) {
    Served rest = serve(*s.rm, {});
    EXPECT_EQ(rest.events, (Results{I2CSLAVE_RXREADY, I2CSLAVE_END}));
    EXPECT_EQ(rest.bytes, Results{0x5C});
}
void master_read_goes_on(Scene& s) {
    EXPECT_EQ(i2cmaster_ReadN(0), 0xB2u) << orvkit_GetErrMsg();
    EXPECT_EQ(i2cmaster_ReadN(0), 0xC3u) << orvkit_GetErrMsg();
    EXPECT_EQ(s.chip->sent(), (Bytes{0xA1, 0xB2, 0xC3}));
}

const Refusal kRefusals[] = {
    {"ListenNeverOpened", Before::never_opened, call_listen, kRefused,
     "must enable the I2C module first", nullptr},
    {"ListenAgainAfterRxReady", Before::rx_ready, call_listen, kRefused,
     "must deal with the salve read/write request", byte_still_fetched},
    {"ReadWhileListening", Before::slave_idle, call_read, kRefused,
     "slave must read data only when data is ready", byte_still_arrives},
    {"WriteWhileListening", Before::slave_idle, call_write, 0,
     "slave must write data only when being requested", byte_still_arrives},
    {"ListenDuringMasterRead", Before::master_reading, call_listen, kRefused,
     "can't use i2cslave_Listen() when I2C master is working", master_read_goes_on},
};

class SlaveRefuses : public testing::TestWithParam<Refusal> {};

// A refused call records the usage error, writes no register, and leaves the
// state it met: what was going on goes on.
TEST_P(SlaveRefuses, WithUsageErrorAndNothingChanged) {
    const Refusal& k = GetParam();
    Scene s{orvtest::install_board(), nullptr, std::make_shared<RegisterChip>()};
    s.chip->preload({0xA1, 0xB2, 0xC3});
    s.board.decoder(0).attach(kChip, s.chip);
    if (k.before != Before::never_opened) open_on_controller();
    if (k.before == Before::rx_ready || k.before == Before::slave_idle) {
        s.rm = std::make_unique<RemoteMaster>(s.board, 0, 100000);
        s.rm->run({RemoteMaster::write(kOwn, {0x5C})});
    }
    switch (k.before) {
        case Before::never_opened:
            break;
        case Before::rx_ready:
            ASSERT_TRUE(listen_until(I2CSLAVE_RXREADY)) << orvkit_GetErrMsg();
            break;
        case Before::slave_idle:
            ASSERT_TRUE(listen_until(I2CSLAVE_START)) << orvkit_GetErrMsg();
            break;
        case Before::master_reading:
            ASSERT_TRUE(i2cmaster_StartN(0, kChip, 1, 3)) << orvkit_GetErrMsg();
            ASSERT_EQ(i2cmaster_ReadN(0), 0xA1u) << orvkit_GetErrMsg();
            break;
    }
    ASSERT_EQ(orvkit_GetErrCode(), 0) << orvkit_GetErrMsg();

    s.board.clear_access_log();
    EXPECT_EQ(k.call(), k.result);
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_USAGE);
    EXPECT_STREQ(orvkit_GetErrMsg(), k.message);
    EXPECT_EQ(port_writes(s.board), 0u);
    if (k.after) k.after(s);
}

INSTANTIATE_TEST_SUITE_P(States, SlaveRefuses, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& i) {
                             return std::string(i.param.name);
                         });

// ------------------------------------------------- a write never done

// The requested byte goes out, but the controller never reports it sent: the
// write gives up only after the whole two-phase wait, leaves slave mode, and
// the next Listen starts afresh from idle.
TEST(SlaveWrite, NeverDoneGivesUpAfterTheTwoPhaseWait) {
    Board& board = orvtest::install_board();
    open_on_controller();
    RemoteMaster rm(board, 0, 100000);
    rm.run({RemoteMaster::read(kOwn, 1)});
    ASSERT_TRUE(listen_until(I2CSLAVE_WREQ)) << orvkit_GetErrMsg();

    board.controller(0).fault_never_done(true);
    board.clear_access_log();
    const std::uint16_t stat = board.controller(0).base_port() + I2CREG_STAT;
    Nanos t0 = board.now();
    EXPECT_FALSE(i2cslave_Write(0, 0xA7));
    Nanos took = board.now() - t0;
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_BUS);
    EXPECT_STREQ(orvkit_GetErrMsg(), "the I2C module doesn't respond");

    std::size_t status_reads = 0;
    for (const orvsim::Access& a : board.access_log())
        status_reads += a.port == stat && a.dir == orvsim::Dir::in;
    EXPECT_GT(status_reads, 100000u);
    EXPECT_GT(took, 499 * kMilli);
    // The byte itself reached the remote master.
    EXPECT_TRUE(rm.finished());
    EXPECT_EQ(rm.received(), Bytes{0xA7});

    unsigned next = i2cslave_Listen(0);
    EXPECT_TRUE(next == I2CSLAVE_START || next == I2CSLAVE_ISMASTER) << next;
}

// ---------------------------------------------------------- on the wires

// One exchange as sigrok reads it off the trace: a register number and a
// byte written to the module, then two bytes read back through a repeated
// start. The event list is printed for the record.
TEST(SlaveDecoded, WriteThenReadThroughRepeatedStart) {
    ORVTEST_SKIP_WITHOUT_I2C_DECODE();
    Board& board = orvtest::install_board();
    std::string path = orvtest::temp_dir() + "/slave_mode_exchange.vcd";
    board.start_trace(path);
    open_on_controller();

    RemoteMaster rm(board, 0, 100000);
    rm.run({RemoteMaster::write(kOwn, {0x01, 0xA5}), RemoteMaster::read(kOwn, 2)});
    Served s = serve(rm, {0x3C, 0xC3});
    board.advance(50 * orvsim::kMicro);
    board.trace()->close();

    EXPECT_EQ(s.events, (Results{I2CSLAVE_START, I2CSLAVE_RXREADY, I2CSLAVE_RXREADY, I2CSLAVE_WREQ,
                                 I2CSLAVE_WREQ, I2CSLAVE_END}));
    EXPECT_EQ(s.bytes, (Results{0x01, 0xA5}));
    EXPECT_EQ(rm.received(), (Bytes{0x3C, 0xC3}));

    std::vector<std::string> events = orvtest::i2c_decode(path, 0);
    std::printf("slave exchange decoded:");
    for (const std::string& e : events) std::printf(" [%s]", e.c_str());
    std::printf("\n");
    EXPECT_EQ(events, (std::vector<std::string>{"START", "ADDR W 0x7f", "ACK", "DATA 0x01", "ACK",
                                                "DATA 0xa5", "ACK", "RESTART", "ADDR R 0x7f", "ACK",
                                                "DATA 0x3c", "ACK", "DATA 0xc3", "NACK", "STOP"}));
}

}  // namespace slave_mode_test
}  // namespace
