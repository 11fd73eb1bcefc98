// SPDX-License-Identifier: MIT
// One I2C controller module of the chipset, and the bit-level bus master it
// (and the remote master of the slave-mode tests) drive the lines with.
//
// Register block: eight byte registers at the base from south-bridge register
// 0xD4 (bits 4-15; module 1 eight ports higher), decoded while that base is
// not 0. The enable bit 31 is not looked at: firmware that leaves a base
// programmed leaves the block where the library finds it.
//
// Master-mode status bit (STAT bit 0). The module is master unless a remote
// master has addressed it: the bit reads 1 at power-up and after a reset, drops
// to 0 when a remote master's address byte matches MYADDR and comes back to 1
// at the stop that ends that exchange, together with SLAVEEND. So the
// library's master operations start on an idle module, and a slave listener
// begins listening once the remote master has addressed the module (the module
// holds the first byte or the first read request by stretching SCL, so nothing
// is lost while software catches up).
//
// Master bit sequence. Every step runs from the board's event queue at the
// clock the divisors give: SCL low and high phases of half a period each (the
// fast-mode bit makes the low phase two thirds of the period), SDA changed a
// quarter of the low phase after SCL fell, SDA sampled at the end of the high
// phase. A released SCL that a slave still holds low is waited for, and the
// high phase is timed from its rising edge. A start holds SDA low for one
// high phase before SCL falls; a repeated start releases SDA in the low phase,
// waits one high phase after SCL rose, pulls SDA low and holds it one more
// high phase; a stop raises SDA one high phase after SCL rose. A byte with its
// acknowledge bit is nine periods (90 us at 100 kHz).
//
// Other status bits: TXDONE after an address or data byte (with ACKERR when
// it was not acknowledged, except for a high-speed master code 0000 1xxx,
// which nobody acknowledges); ARLOSS, with TXDONE, when a 1 sent reads back
// as 0 or a start finds a line held low (the module then lets go of the bus);
// BUSBUSY from a start to a stop seen on the lines, or while the module holds
// the bus. After a refused byte the module keeps the bus until a stop or the
// next address (a repeated start) is asked for.
//
// Receiving: after an address with the read bit is acknowledged the module
// holds SCL low until DATA is read; each read clocks in one byte and
// acknowledges it, unless the stop bit is set or a new address is waiting at
// that read: then the byte is the last one, is not acknowledged, and the stop
// or the repeated start with the new address follows it. RXRDY is set after
// the byte's acknowledge bit. A DATA read asks for the next byte whenever the
// module is in master-receive mode and holds SCL waiting for one; a read while
// a byte is still coming in, or outside master-receive mode, asks for nothing.
// After the last byte of a read the module is in master-receive mode again
// only once a repeated start into another read has gone out and been
// acknowledged: a DATA read from then on, the one that fetches the old read's
// last byte included, starts the new read's first byte.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "board.hpp"
#include "i2c_bus.hpp"

namespace orvsim {

// The bit clock counts in 1/198 ns: one cycle of the 33 MHz block clock is
// 6000 of them, so every divisor pair gives whole phase lengths, and a
// remainder carried from phase to phase keeps the average exact.
constexpr std::uint64_t kClockUnitsPerNs = 198;
constexpr std::uint64_t kUnitsPerBlockCycle = 6000;  // 1 / 33 MHz
constexpr std::uint32_t kBlockClockHz = 33000000;

// A bus master at bit level on one module's lines: start, repeated start,
// byte out with acknowledge and arbitration check, byte in, stop. Each call
// takes a continuation that runs, from the event queue, when the step is done.
class BitMaster {
  public:
    struct ByteResult {
        bool acked = false;
        bool lost = false;  // arbitration lost: the lines are released
    };

    BitMaster(Board& board, I2cBus& bus, const std::string& name);
    ~BitMaster();
    BitMaster(const BitMaster&) = delete;
    BitMaster& operator=(const BitMaster&) = delete;

    // SCL phase lengths in 1/198 ns; taken at the start of each phase.
    void set_phases(std::uint64_t low, std::uint64_t high);
    // Whether the engine's pins reach the lines. While they do not, it pulls
    // nothing and sees only its own pins.
    void set_connected(bool on);
    bool connected() const { return connected_; }

    // Started and not yet stopped: SCL is ours between steps.
    bool holding() const { return holding_; }
    bool busy() const { return busy_; }

    // A start condition, or a repeated start while holding; false when the
    // bus was not free (someone holds a line): arbitration lost.
    void start(std::function<void(bool ok)> done);
    void stop(std::function<void()> done);
    // With `arbitrate`, a 1 that reads back as 0 loses arbitration.
    void write_byte(std::uint8_t byte, bool arbitrate, std::function<void(ByteResult)> done);
    void read_byte(bool ack, std::function<void(std::uint8_t)> done);
    // Stops whatever is under way and lets both lines go.
    void abort();

    // Another master that wins the next arbitrated 1 bit: it pulls SDA low in
    // that bit and lets it go half a period later.
    void arm_rival() { rival_armed_ = true; }

    bool level(Line line) const;

  private:
    void pull(Line line, bool low);
    void wait(std::uint64_t units, std::function<void()> fn);
    void release_scl_then(std::function<void()> fn);
    void clock_bit(bool out, bool arbitrate, std::function<void(int)> done);
    void shift_out(std::uint8_t byte, int bit, bool arbitrate,
                   std::function<void(ByteResult)> done);
    void shift_in(std::uint8_t acc, int bit, bool ack, std::function<void(std::uint8_t)> done);
    void on_change(const LineChange& c);

    Board& board_;
    std::weak_ptr<const void> board_alive_;
    I2cBus& bus_;
    I2cBus::DriverId driver_;
    I2cBus::DriverId rival_;
    std::shared_ptr<BitMaster*> self_;  // cleared on destruction: the bus keeps our listener
    std::uint64_t low_ = 3000 * 330, high_ = 3000 * 330;
    std::uint64_t carry_ = 0;
    bool connected_ = true;
    bool own_scl_low_ = false, own_sda_low_ = false;
    bool holding_ = false;
    bool busy_ = false;
    bool rival_armed_ = false;
    std::optional<Board::EventId> event_;
    std::function<void()> on_scl_high_;
};

class ControllerSlave;

class Controller : public PortHandler {
  public:
    // How long EXCTRL's reset bit reads 1 after it was written.
    static constexpr Nanos kResetTime = 40 * kMicro;

    Controller(Board& board, int module);
    ~Controller() override;

    // --- registers without cost or side effect (k = register offset)
    std::uint8_t reg(unsigned k) const;
    // First port of the block as south-bridge 0xD4 places it now; 0 = none.
    std::uint16_t base_port() const;

    // --- clock
    unsigned first_divisor() const;  // CLK1, plus 2 on the processor that needs it
    unsigned second_divisor() const { return (clk2_ & 0x7Fu) + 1; }
    double scl_hz() const { return double(kBlockClockHz) / (first_divisor() * second_divisor()); }
    bool pins_on_controller() const;

    // --- what the module is doing
    bool holding_bus() const { return engine_.holding(); }
    bool bus_busy() const { return reg(1) & 0x02; }
    BitMaster& engine() { return engine_; }

    // --- faults
    // The next transmission (address or data byte) loses arbitration to
    // another master at its first 1 bit: that master pulls SDA low in the
    // bit and lets it go half a high phase later (a stop), and the module
    // reports ARLOSS with TXDONE. Takes effect only while the pins are on the
    // controller; a byte without a 1 bit leaves it armed for the next.
    void fault_lose_arbitration() { engine_.arm_rival(); }
    // TXDONE and RXRDY are never set; the bytes still go out and come in.
    void fault_never_done(bool on) { never_done_ = on; }
    // The stop goes out but the stop bit stays 1.
    void fault_stop_stuck(bool on) { stop_stuck_ = on; }
    // From the next reset on, the reset bit never reads 0 again (the
    // registers are still reset, and writes are ignored from then on).
    void fault_reset_stuck(bool on) { reset_stuck_ = on; }
    // The module reports slave mode (STAT bit 0 = 0) and starts nothing: an
    // address write puts nothing on the bus and sets no status bit.
    void fault_not_master(bool on) { not_master_ = on; }

    bool claims(std::uint16_t port) const override;
    std::uint32_t port_read(std::uint16_t port, unsigned width) override;
    void port_write(std::uint16_t port, unsigned width, std::uint32_t value) override;

  private:
    friend class ControllerSlave;
    enum class Mode : std::uint8_t { none, transmit, receive };

    std::uint8_t read_reg(unsigned k);
    void write_reg(unsigned k, std::uint8_t v);
    void reset_registers();
    void update_phases();
    void update_slave_address();
    bool is_master() const { return !slave_active_ && !not_master_; }
    bool in_reset() const;

    void send_address(std::uint8_t byte);
    void after_address(std::uint8_t byte, BitMaster::ByteResult r);
    void lost_bus();
    void send_data(std::uint8_t byte);
    void after_data(BitMaster::ByteResult r);
    void arm_receive();
    void after_receive(std::uint8_t byte, bool last);
    void send_stop();
    void stop_done();
    void next_step();
    void set_status(std::uint8_t bits);

    Board& board_;
    int module_;
    BitMaster engine_;
    std::shared_ptr<ControllerSlave> slave_;
    std::shared_ptr<Controller*> alive_;  // cleared on destruction: hooks outlive us
    int slave_addr_ = -1;                 // where slave_ is attached on the decoder

    std::uint8_t ctrl_ = 0, stat_ = 0, myaddr_ = 0, addr_ = 0, rx_ = 0;
    std::uint8_t clk1_ = 0xFF, clk2_ = 0x7F, exctrl_ = 0;
    Nanos reset_until_ = 0;

    Mode mode_ = Mode::none;
    bool rx_waiting_ = false;  // receive mode, waiting for a DATA read
    std::optional<std::uint8_t> pending_addr_;
    std::optional<std::uint8_t> pending_data_;
    bool stop_request_ = false;  // a stop is asked for and not yet out
    bool stop_latched_ = false;  // the stuck stop bit of fault_stop_stuck
    bool bus_busy_ = false;      // start seen on the lines, no stop yet
    bool scl_seen_ = true;
    bool slave_active_ = false;

    bool never_done_ = false, stop_stuck_ = false, reset_stuck_ = false, not_master_ = false;
};

}  // namespace orvsim
