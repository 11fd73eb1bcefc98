// SPDX-License-Identifier: MIT
// Devices for the modules' buses: the ultrasonic sensor the console reads,
// a generic register chip, and the faults tests put on a bus.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "i2c_bus.hpp"
#include "i2c_slave.hpp"

namespace orvsim {

// The outcome of one measurement read of the sensor: a distance in cm (255 =
// no echo), or std::nullopt: the sensor does not answer that read.
using Reading = std::optional<std::uint8_t>;

// The ultrasonic sensor: 7-bit address 1, a register pointer that
// auto-increments, identification texts and the measurement bytes.
//
//   0x00..0x07  version text        0x41        command (0x02: continuous,
//   0x08..0x0F  product id text                 the power-up mode)
//   0x10..0x17  sensor type text    0x42..0x49  measurement bytes, cm
//
// A write transfer sets the pointer with its first byte; further bytes go to
// the writable registers (0x40, 0x41, 0x50..0x52; others ignore them, still
// acknowledged). A read transfer returns registers from the pointer on.
//
// A measurement read is a read transfer whose address arrives while the
// pointer is in 0x42..0x49. Each one takes the next entry of the reading
// list (the last entry repeats): a distance goes into register 0x42 before
// the first byte is sent; "does not answer" makes the sensor NACK that read
// address. With no list the sensor sees an object that drifts slowly: 37 cm
// at the first read, then one centimetre further per read up to 80, back
// down to 20, and so on.
//
// Two habits of the real part:
// - Between the write of the register number and the read it needs a stop,
//   one SCL pulse on the free bus and a new start. After a plain repeated
//   start, or a stop and start without the pulse, it does not acknowledge its
//   read address.
// - It only follows a slow clock. Drivers that work run it near 9.6 kHz
//   (about 52 us per phase) and it is known to fail at 100 kHz. The model
//   loses the transfer when any SCL low or high phase since the latest start
//   is shorter than kMinPhase (30 us, so at most about 16 kHz): it then NACKs
//   its address and written bytes and reads as 0xFF (SDA left released). The
//   console's software bus, at 100 us per half bit, is well inside.
class UltrasonicSensor : public I2cDevice {
  public:
    static constexpr std::uint8_t kAddress = 0x01;
    static constexpr std::uint8_t kCommand = 0x41;
    static constexpr std::uint8_t kDistance = 0x42;
    static constexpr Nanos kMinPhase = 30 * kMicro;

    UltrasonicSensor();
    explicit UltrasonicSensor(std::vector<Reading> readings);

    // Replaces the reading list (empty: the drifting object) and starts it over.
    void set_readings(std::vector<Reading> readings);
    // Measurement reads so far, answered or not.
    unsigned measurements() const { return measurements_; }
    // Transfers lost to a clock that was too fast.
    unsigned lost_transfers() const { return lost_; }
    std::uint8_t reg(std::uint8_t r) const { return regs_[r]; }
    std::uint8_t pointer() const { return pointer_; }

    void on_start(bool repeated) override;
    Ack on_address(bool read) override;
    Ack on_write(std::uint8_t byte) override;
    std::optional<std::uint8_t> on_read() override;

  private:
    bool clock_too_fast();
    Reading next_reading();

    std::array<std::uint8_t, 256> regs_{};
    std::uint8_t pointer_ = 0;
    bool expect_pointer_ = false;
    // A register number was written and no read has followed yet.
    bool pointer_set_ = false;
    // The latest start came after a stop and a clock pulse on the free bus.
    bool clean_start_ = false;
    std::vector<Reading> readings_;
    unsigned measurements_ = 0;
    unsigned lost_ = 0;
    bool lost_now_ = false;
};

// A generic chip of 256 registers with an auto-incrementing pointer: the
// first byte of a write transfer sets the pointer, further bytes are stored
// from there on, reads return registers from the pointer. It takes plain
// repeated starts and any clock speed.
class RegisterChip : public I2cDevice {
  public:
    RegisterChip() = default;
    // Preloads registers first, first + 1, ... with the bytes.
    explicit RegisterChip(const std::vector<std::uint8_t>& bytes, std::uint8_t first = 0);
    void preload(const std::vector<std::uint8_t>& bytes, std::uint8_t first = 0);

    std::uint8_t reg(std::uint8_t r) const { return regs_[r]; }
    std::uint8_t pointer() const { return pointer_; }
    // Every byte written to the chip, register numbers included, in order.
    const std::vector<std::uint8_t>& received() const { return received_; }
    // Bytes the master read from the chip, in order.
    const std::vector<std::uint8_t>& sent() const { return sent_; }

    void on_start(bool repeated) override;
    Ack on_address(bool read) override;
    Ack on_write(std::uint8_t byte) override;
    std::optional<std::uint8_t> on_read() override;

  private:
    std::array<std::uint8_t, 256> regs_{};
    std::uint8_t pointer_ = 0;
    bool expect_pointer_ = false;
    std::vector<std::uint8_t> received_;
    std::vector<std::uint8_t> sent_;
};

// Wraps a device and refuses byte n of every transfer (n counted from the
// latest start or repeated start; byte 0 is the address byte, 1 the first
// byte written). The refused byte does not reach the wrapped device; all
// other events pass through.
class NackAtByte : public I2cDevice {
  public:
    NackAtByte(std::shared_ptr<I2cDevice> inner, unsigned n);
    I2cDevice& inner() const { return *inner_; }

    void on_start(bool repeated) override;
    Ack on_address(bool read) override;
    Ack on_write(std::uint8_t byte) override;
    std::optional<std::uint8_t> on_read() override;
    void on_master_ack(bool ack) override;
    void on_stop() override;
    void on_attach(SlaveDecoder* decoder) override;

  private:
    std::shared_ptr<I2cDevice> inner_;
    unsigned n_;
    unsigned byte_ = 0;
};

// A line stuck low: a driver of its own on the bus that pulls one line.
// It lets go when destroyed; one that outlives its board lets go of nothing.
class LineFault {
  public:
    LineFault(I2cBus& bus, Line line, bool held = true);
    LineFault(Board& board, int module, Line line, bool held = true);
    ~LineFault();
    LineFault(const LineFault&) = delete;
    LineFault& operator=(const LineFault&) = delete;

    void hold() { bus_.pull(driver_, line_, true); }
    void release() { bus_.pull(driver_, line_, false); }
    bool held() const { return bus_.pulling(driver_, line_); }

  private:
    I2cBus& bus_;
    std::weak_ptr<const void> board_alive_;
    Line line_;
    I2cBus::DriverId driver_;
};

}  // namespace orvsim
