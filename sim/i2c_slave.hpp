// SPDX-License-Identifier: MIT
// The slave side of a module's bus: one decoder per module watches SCL and
// SDA at bit level and turns the edges into device events. Devices attach by
// 7-bit address and never touch the lines; the decoder pulls SDA for their
// acknowledges and read bits and holds SCL low while a device is not ready.
//
// Timing. The decoder answers an edge at once, inside the bus listener, at
// the same virtual instant as the edge: SDA is changed right after SCL has
// fallen (never while SCL is high), and a held clock is held from the falling
// edge on. A scheduled hold time would only add a race with fast masters (a
// controller at 400 kHz has a 1.25 us low phase) and buys nothing in a model
// where the bus delivers notifications in order.
//
// When the events come (n = bit, counted 1..9 within a byte):
//   on_start      SDA falls while SCL is high (every attached device)
//   on_address    SCL falls after bit 8 of the address byte (addressed device)
//   on_write      SCL falls after bit 8 of a written byte
//   on_read       SCL falls after the acknowledge bit that precedes the byte
//                 (the address's or the master's acknowledge of the last one)
//   on_master_ack SCL rises in bit 9 of a read byte (SDA sampled there)
//   on_stop       SDA rises while SCL is high (every attached device)
// Devices read the time of an event from board().now() and the clock's phase
// lengths from SlaveDecoder::timing().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "board.hpp"
#include "i2c_bus.hpp"

namespace orvsim {

class SlaveDecoder;

// A device's answer to its address or to a byte written to it.
enum class Ack : std::uint8_t {
    ack,
    nack,
    // Not decided yet: the decoder holds SCL low until the device calls
    // SlaveDecoder::respond().
    hold,
};

class I2cDevice {
  public:
    virtual ~I2cDevice() = default;

    // A start condition; `repeated` when the bus had no stop since the
    // previous start (a repeated start, or a start after an abandoned transfer).
    virtual void on_start(bool /*repeated*/) {}
    // The device's address with the direction bit (true = master reads).
    virtual Ack on_address(bool read) = 0;
    virtual Ack on_write(std::uint8_t /*byte*/) { return Ack::nack; }
    // The next byte to send; std::nullopt holds SCL low until the device
    // calls SlaveDecoder::supply().
    virtual std::optional<std::uint8_t> on_read() { return 0xFF; }
    // The master's answer to the byte just read (true = ACK, more wanted).
    virtual void on_master_ack(bool /*ack*/) {}
    virtual void on_stop() {}
    // Attached to a decoder (null: detached). The decoder pointer is already
    // set when this is called; wrappers pass it on to the device they wrap.
    virtual void on_attach(SlaveDecoder* /*decoder*/) {}

    // The decoder the device is attached to (null while detached).
    SlaveDecoder* decoder() const { return decoder_; }

  protected:
    // Lets a wrapper attach the device it wraps to its own decoder.
    static void link(I2cDevice& inner, SlaveDecoder* decoder) {
        inner.decoder_ = decoder;
        inner.on_attach(decoder);
    }

  private:
    friend class SlaveDecoder;
    SlaveDecoder* decoder_ = nullptr;
};

// What the decoder measured of the master's clock. A phase is the time
// between two SCL edges; only phases that began after the latest start (or
// repeated start) count in the shortest_* fields, so the address byte after a
// repeated start is judged by its own clock.
struct BusTiming {
    Nanos start_time = 0;     // the latest start or repeated start
    Nanos last_low = 0;       // latest completed SCL low phase
    Nanos last_high = 0;      // latest completed SCL high phase
    Nanos shortest_low = 0;   // shortest completed low phase since the latest start;
    Nanos shortest_high = 0;  //   0 while none has completed
    // SCL pulses (rising edges) while the bus was free, between the latest
    // stop and the latest start; 0 when the latest start was a repeated one.
    unsigned idle_pulses = 0;
    bool after_stop = true;  // the latest start found a free bus
};

class SlaveDecoder {
  public:
    enum class State : std::uint8_t {
        idle,         // bus free (after a stop, or never used)
        address,      // receiving the address byte
        address_ack,  // acknowledge bit of the address (ours or nobody's)
        write_byte,   // receiving a data byte from the master
        write_ack,    // acknowledge bit of a written byte
        read_byte,    // sending a data byte to the master
        read_ack,     // the master's acknowledge bit
        hold,         // SCL held low: waiting for respond() or supply()
        ignore,       // not for us, or the transfer was refused: wait for start/stop
    };

    SlaveDecoder(Board& board, I2cBus& bus);
    ~SlaveDecoder();
    SlaveDecoder(const SlaveDecoder&) = delete;
    SlaveDecoder& operator=(const SlaveDecoder&) = delete;

    // One device per 7-bit address; attaching over an existing one replaces it.
    void attach(std::uint8_t address, std::shared_ptr<I2cDevice> device);
    void detach(std::uint8_t address);
    std::shared_ptr<I2cDevice> device(std::uint8_t address) const;

    // Ends a hold after on_address/on_write returned Ack::hold: drives the
    // acknowledge bit and lets SCL go.
    void respond(bool ack);
    // Ends a hold after on_read returned std::nullopt: puts the byte's first
    // bit on SDA and lets SCL go.
    void supply(std::uint8_t byte);
    // Whether the decoder is holding SCL low for a device.
    bool holding_clock() const { return state_ == State::hold; }

    State state() const { return state_; }
    const BusTiming& timing() const { return timing_; }
    Board& board() const { return board_; }
    I2cBus& bus() const { return bus_; }

  private:
    enum class Waiting : std::uint8_t { none, ack, byte };
    void on_change(const LineChange& c);
    void on_scl_rise();
    void on_scl_fall();
    void start_condition();
    void stop_condition();
    void begin_read_byte();
    void drive_sda_low(bool low);
    void hold_scl(bool low);
    void after_ack_decision(Ack a);
    void release_lines();
    // Calls fn on every attached device, through a copy of the list.
    template <typename Fn>
    void for_each_device(Fn fn);

    Board& board_;
    I2cBus& bus_;
    I2cBus::DriverId driver_;
    std::map<std::uint8_t, std::shared_ptr<I2cDevice>> devices_;
    std::vector<std::shared_ptr<I2cDevice>> notify_scratch_;  // for_each_device's copy

    State state_ = State::idle;
    // The lines as the notifications so far have shown them.
    bool scl_ = true;
    bool sda_ = true;
    Nanos last_scl_edge_ = 0;
    bool phase_counts_ = false;  // the current SCL phase began after the latest start
    unsigned idle_pulses_ = 0;
    BusTiming timing_;

    int bit_ = 0;  // bits of the current byte clocked so far
    std::uint8_t shift_ = 0;
    bool reading_ = false;     // direction of the current transfer
    std::uint8_t out_ = 0xFF;  // the byte being sent
    std::shared_ptr<I2cDevice> current_;
    Waiting waiting_ = Waiting::none;
    State resume_ = State::idle;  // where a hold goes on
    bool ack_given_ = false;      // we pull SDA in the acknowledge bit now
    bool master_acked_ = false;
};

}  // namespace orvsim
