// SPDX-License-Identifier: MIT
// One I2C controller module of the chipset: its registers, the master
// transfers it runs on its bit engine, and its slave side.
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
// Master bit sequence: the module's BitMaster (bit_master.hpp) at the clock
// CLK1 and CLK2 give, SCL low and high phases of half a period each (the
// fast-mode bit makes the low phase two thirds of the period). A byte with
// its acknowledge bit is nine periods (90 us at 100 kHz).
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
#include <memory>
#include <optional>

#include "bit_master.hpp"
#include "board.hpp"

namespace orvsim {

class ControllerSlave;

class Controller : public PortHandler, private BitMaster::Client {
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
    void fault_never_done(bool on) { faults_.never_done = on; }
    // The stop goes out but the stop bit stays 1.
    void fault_stop_stuck(bool on) { faults_.stop_stuck = on; }
    // From the next reset on, the reset bit never reads 0 again (the
    // registers are still reset, and writes are ignored from then on).
    void fault_reset_stuck(bool on) { faults_.reset_stuck = on; }
    // The module reports slave mode (STAT bit 0 = 0) and starts nothing: an
    // address write puts nothing on the bus and sets no status bit.
    void fault_not_master(bool on) { faults_.not_master = on; }

    bool claims(std::uint16_t port) const override;
    std::uint32_t port_read(std::uint16_t port, unsigned width) override;
    void port_write(std::uint16_t port, unsigned width, std::uint32_t value) override;

  private:
    friend class ControllerSlave;
    // What the module does as master. A step of the bit engine is under way
    // in addressing, sending, receiving, receiving_last and stopping; in
    // transmit, receive and held the module holds the bus between steps.
    enum class State : std::uint8_t {
        idle,            // the bus is not ours
        addressing,      // a start (or repeated start) and the address byte going out
        transmit,        // an address for a write acknowledged: DATA writes go out
        sending,         // a data byte going out
        receive,         // an address for a read acknowledged, or a byte in: SCL held
                         // until DATA is read
        receiving,       // a byte coming in, to be acknowledged
        receiving_last,  // the read's last byte coming in, not acknowledged
        held,            // after a refused address or a read's last byte: the bus kept
                         // until a stop or the next address
        stopping,        // the stop going out
    };
    // What software has asked for that the step under way (or the next DATA
    // read) must let go out first.
    struct Requests {
        std::optional<std::uint8_t> address;
        std::optional<std::uint8_t> data;
        bool stop = false;  // the stop bit reads 1 until the stop is out
    };
    // The faults a test arms (see the public fault_* calls).
    struct Faults {
        bool never_done = false, stop_stuck = false, reset_stuck = false, not_master = false;
        bool stop_latched = false;  // the stop bit that stop_stuck leaves at 1
    };
    // The bus as the module's monitor follows it: BUSBUSY from a start seen
    // on the lines to a stop.
    struct LineMonitor {
        bool scl_high = true;
        bool busy = false;
    };

    std::uint8_t read_reg(unsigned k);
    void write_reg(unsigned k, std::uint8_t v);
    void write_ctrl(std::uint8_t v);
    void write_addr(std::uint8_t v);
    void write_data(std::uint8_t v);
    void reset_registers();
    void update_phases();
    void update_slave_address();
    bool is_master() const;
    bool in_reset() const;
    void on_line_change(const LineChange& c);

    // The master transfers, step by step on the engine.
    void send_address(std::uint8_t byte);
    void send_data(std::uint8_t byte);
    void receive_byte();
    void send_stop();
    void lost_bus();
    void stop_done();
    void next_step();
    void set_status(std::uint8_t bits);
    void on_start_done(bool ok) override;
    void on_byte_written(BitMaster::ByteResult r) override;
    void on_byte_read(std::uint8_t byte) override;
    void on_stop_done() override;

    Board& board_;
    int module_;
    BitMaster engine_;
    std::shared_ptr<ControllerSlave> slave_;
    std::shared_ptr<Controller*> alive_;  // cleared on destruction: hooks outlive us
    int slave_addr_ = -1;                 // where slave_ is attached on the decoder

    std::uint8_t ctrl_ = 0, stat_ = 0, myaddr_ = 0, addr_ = 0, rx_ = 0;
    std::uint8_t clk1_ = 0xFF, clk2_ = 0x7F, exctrl_ = 0;
    Nanos reset_until_ = 0;

    State state_ = State::idle;
    std::uint8_t address_byte_ = 0;  // the address byte of the transfer under way
    Requests asked_;
    LineMonitor monitor_;
    Faults faults_;
};

}  // namespace orvsim
