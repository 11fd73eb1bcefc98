// SPDX-License-Identifier: MIT
// The bit-level bus master on one module's lines that the controller model
// (and the remote master of the slave-mode tests) drive the bus with.
//
// Every step runs from the board's event queue at the clock the phases give:
// SCL low and high phases (set_phases), SDA changed a quarter of the low
// phase after SCL fell, SDA sampled at the end of the high phase. A released
// SCL that a slave still holds low is waited for, and the high phase is timed
// from its rising edge. A start holds SDA low for one high phase before SCL
// falls; a repeated start releases SDA in the low phase, waits one high phase
// after SCL rose, pulls SDA low and holds it one more high phase; a stop
// raises SDA one high phase after SCL rose. A byte with its acknowledge bit
// is nine periods.
//
// The engine is a phase machine, as the slave decoder is: one event pending
// at a time, each event one phase of the step under way, and the end of each
// step reported to the engine's Client. A step asks for no heap memory.
#pragma once

#include <cstdint>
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
// byte out with acknowledge and arbitration check, byte in, stop. One step at
// a time; its end is reported to the client, from the event queue.
class BitMaster {
  public:
    struct ByteResult {
        bool acked = false;
        bool lost = false;  // arbitration lost: the lines are released
    };

    // Who the engine reports the end of each step to. A client may ask for
    // the next step from inside the call.
    class Client {
      public:
        // The start or repeated start is out (true); or the bus was not free
        // or a line was held low (false): arbitration lost, lines released.
        virtual void on_start_done(bool ok) = 0;
        // The byte and its acknowledge bit are out, or arbitration was lost
        // in one of its bits (the lines are then released).
        virtual void on_byte_written(ByteResult result) = 0;
        // The byte is in and its acknowledge bit given.
        virtual void on_byte_read(std::uint8_t byte) = 0;
        // The stop is out (or there was nothing to stop): the bus is free of us.
        virtual void on_stop_done() = 0;

      protected:
        ~Client() = default;
    };

    BitMaster(Board& board, I2cBus& bus, const std::string& name, Client& client);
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
    // A step is under way.
    bool busy() const { return busy_; }

    // A start condition, or a repeated start while holding; ends in
    // on_start_done(false) when the bus was not free (arbitration lost).
    void start();
    // A stop; with nothing held, on_stop_done() follows from the queue at once.
    void stop();
    // With `arbitrate`, a 1 that reads back as 0 loses arbitration.
    void write_byte(std::uint8_t byte, bool arbitrate);
    // A byte in, then `ack` (true: acknowledged, more wanted) in its ninth bit.
    void read_byte(bool ack);
    // Stops whatever is under way, reporting nothing, and lets both lines go.
    void abort();

    // Another master that wins the next arbitrated 1 bit: it pulls SDA low in
    // that bit and lets it go half a period later.
    void arm_rival() { rival_armed_ = true; }

    // The line as the engine sees it: the bus, or its own pin while cut off.
    bool level(Line line) const;

  private:
    // The step under way.
    enum class Op : std::uint8_t { none, start, restart, stop, write, read };
    // What the pending event (or SCL's rise) does next.
    enum class Phase : std::uint8_t {
        idle,           // nothing pending
        sda_change,     // a quarter into SCL's low phase: SDA to out_
        low_end,        // end of the low phase: SCL let go
        scl_stretched,  // SCL let go but held low: the high phase begins as it rises
        high_end,       // end of the high phase: the bit sampled, or SDA moved
        start_hold,     // SDA low for a (repeated) start: SCL falls, the start is out
        bus_taken,      // a start found the bus taken: reported one high phase later
        stop_nothing,   // a stop with nothing held: reported at once
    };

    void pull(Line line, bool low);
    void wait(std::uint64_t units, Phase next);
    void step();
    void change_sda();
    void release_scl();
    void begin_high_phase();
    void end_of_high_phase();
    void begin_bit();
    void end_bit();
    void report_start(bool ok);
    void report_stop();
    void lose_arbitration();
    void on_change(const LineChange& c);

    Board& board_;
    std::weak_ptr<const void> board_alive_;
    I2cBus& bus_;
    Client& client_;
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

    Op op_ = Op::none;
    Phase phase_ = Phase::idle;
    // The byte under way: its bits (read: those in so far), the bit now
    // clocked (7 to 0, then -1 for the acknowledge bit), whether its bits
    // arbitrate, and for a read the acknowledge to give.
    std::uint8_t byte_ = 0;
    int bit_ = 0;
    bool arbitrate_ = false;
    bool ack_ = false;
    // The bit now clocked: the SDA level sent, whether it arbitrates, and
    // whether the armed rival pulls against it.
    bool out_ = true;
    bool bit_arbitrates_ = false;
    bool rival_pulls_ = false;
};

}  // namespace orvsim
