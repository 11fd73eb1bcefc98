// SPDX-License-Identifier: MIT
#include "devices.hpp"

#include <algorithm>
#include <cstring>

namespace orvsim {

namespace {
// Only the text's own bytes are copied, so the padding is whatever the array already held there. A
// text of eight characters such as SIMSONAR fills its field with no terminator. `at` must leave
// room for the copy before the end of the array.
void put_text(std::array<std::uint8_t, 256>& regs, std::uint8_t at, const char* text) {
    // Eight bytes per text, zero-padded.
    std::size_t n = std::min<std::size_t>(std::strlen(text), 8);
    std::memcpy(&regs[at], text, n);
}

bool writable(std::uint8_t r) {
    return r == 0x40 || r == 0x41 || (r >= 0x50 && r <= 0x52);
}
}  // namespace

// ---------------------------------------------------------------- sensor

UltrasonicSensor::UltrasonicSensor() : UltrasonicSensor(std::vector<Reading>{}) {}

UltrasonicSensor::UltrasonicSensor(std::vector<Reading> readings) {
    put_text(regs_, 0x00, "V1.0");
    put_text(regs_, 0x08, "SIMSONAR");
    put_text(regs_, 0x10, "Sonar");
    regs_[kCommand] = 0x02;
    // No second echo until one is measured.
    for (int r = kDistance; r <= 0x49; ++r) regs_[r] = 0xFF;
    set_readings(std::move(readings));
}

// Restarts the sequence: the next measurement takes the first entry of the new list, or the start
// of the built-in ramp if the list is empty.
void UltrasonicSensor::set_readings(std::vector<Reading> readings) {
    readings_ = std::move(readings);
    measurements_ = 0;
}

Reading UltrasonicSensor::next_reading() {
    unsigned k = measurements_++;
    // Once the list is used up, its last entry repeats.
    if (!readings_.empty()) return readings_[std::min<std::size_t>(k, readings_.size() - 1)];
    // Without a list the distance is a triangle wave with a period of 120 measurements: k = 0
    // gives 37, k = 43 the peak of 80, k = 44 gives 79, and k = 103 the low point of 20.
    unsigned p = (17 + k) % 120;
    return std::uint8_t(20 + (p <= 60 ? p : 120 - p));
}

// The verdict holds until the next start clears lost_now_, so a transfer refused once stays
// refused and adds one to lost_, however many bytes follow. A phase length of 0 is not taken as
// too short.
bool UltrasonicSensor::clock_too_fast() {
    if (lost_now_) return true;
    const BusTiming& t = decoder()->timing();
    bool fast = (t.shortest_low && t.shortest_low < kMinPhase) ||
                (t.shortest_high && t.shortest_high < kMinPhase);
    if (fast) {
        lost_now_ = true;
        ++lost_;
    }
    return fast;
}

void UltrasonicSensor::on_start(bool repeated) {
    lost_now_ = false;
    expect_pointer_ = false;
    const BusTiming& t = decoder()->timing();
    // Needed by a read that follows a pointer write: a repeated start, or a start with no idle
    // pulse after the stop, does not qualify.
    clean_start_ = !repeated && t.after_stop && t.idle_pulses >= 1;
}

Ack UltrasonicSensor::on_address(bool read) {
    if (clock_too_fast()) return Ack::nack;
    if (!read) {
        expect_pointer_ = true;
        return Ack::ack;
    }
    bool after_write = pointer_set_;
    // Cleared before the check, so a read refused for its start is not refused for that reason
    // when tried again.
    pointer_set_ = false;
    if (after_write && !clean_start_) return Ack::nack;
    // The measurement is taken at the read address, before any data byte, and only with the
    // pointer in this range. An empty reading refuses the address and leaves the old distance in
    // place.
    if (pointer_ >= kDistance && pointer_ <= 0x49) {
        Reading r = next_reading();
        if (!r) return Ack::nack;
        regs_[kDistance] = *r;
    }
    return Ack::ack;
}

Ack UltrasonicSensor::on_write(std::uint8_t byte) {
    if (clock_too_fast()) return Ack::nack;
    if (expect_pointer_) {
        expect_pointer_ = false;
        pointer_ = byte;
        pointer_set_ = true;
        return Ack::ack;
    }
    // A byte for a read-only register is acknowledged and dropped, and the pointer still moves on.
    if (writable(pointer_)) regs_[pointer_] = byte;
    ++pointer_;
    return Ack::ack;
}

std::optional<std::uint8_t> UltrasonicSensor::on_read() {
    // All ones leaves SDA released, and the pointer stays where it was.
    if (clock_too_fast()) return 0xFF;
    return regs_[pointer_++];
}

// ---------------------------------------------------------- register chip

RegisterChip::RegisterChip(const std::vector<std::uint8_t>& bytes, std::uint8_t first) {
    preload(bytes, first);
}

void RegisterChip::preload(const std::vector<std::uint8_t>& bytes, std::uint8_t first) {
    std::uint8_t r = first;
    // The index is eight bits wide and wraps: three bytes from 0xFE land in 0xFE, 0xFF and 0x00.
    for (std::uint8_t b : bytes) regs_[r++] = b;
}

void RegisterChip::on_start(bool) {
    expect_pointer_ = false;
}

Ack RegisterChip::on_address(bool read) {
    // A read address leaves pointer_ alone, so a read continues from the register last written or
    // read.
    expect_pointer_ = !read;
    return Ack::ack;
}

Ack RegisterChip::on_write(std::uint8_t byte) {
    // The log takes the pointer byte as well as the data bytes.
    received_.push_back(byte);
    if (expect_pointer_) {
        expect_pointer_ = false;
        pointer_ = byte;
    } else {
        regs_[pointer_++] = byte;
    }
    return Ack::ack;
}

std::optional<std::uint8_t> RegisterChip::on_read() {
    std::uint8_t b = regs_[pointer_++];
    sent_.push_back(b);
    return b;
}

// ------------------------------------------------------------ NACK at byte n

NackAtByte::NackAtByte(std::shared_ptr<I2cDevice> inner, unsigned n)
    : inner_(std::move(inner)), n_(n) {}

void NackAtByte::on_attach(SlaveDecoder* decoder) {
    link(*inner_, decoder);
}

void NackAtByte::on_start(bool repeated) {
    byte_ = 0;
    inner_->on_start(repeated);
}

Ack NackAtByte::on_address(bool read) {
    // Byte 0 is the address, so n_ = 0 refuses the address and n_ = 2 the second byte written
    // after it. The inner device is not told of the refused byte, and the count begins again at
    // each start, repeated ones included.
    if (byte_++ == n_) return Ack::nack;
    return inner_->on_address(read);
}

Ack NackAtByte::on_write(std::uint8_t byte) {
    if (byte_++ == n_) return Ack::nack;
    return inner_->on_write(byte);
}

std::optional<std::uint8_t> NackAtByte::on_read() {
    return inner_->on_read();
}
void NackAtByte::on_master_ack(bool ack) {
    inner_->on_master_ack(ack);
}
void NackAtByte::on_stop() {
    inner_->on_stop();
}

// --------------------------------------------------------------- line fault

LineFault::LineFault(I2cBus& bus, Line line, bool held)
    : bus_(bus),
      board_alive_(bus.board().lifetime()),
      line_(line),
      driver_(bus.add_driver(line == Line::scl ? "scl-fault" : "sda-fault")) {
    if (held) hold();
}

// The bus keeps its drivers; a fault that goes away leaves its line released.
LineFault::LineFault(Board& board, int module, Line line, bool held)
    : LineFault(board.bus(module), line, held) {}

LineFault::~LineFault() {
    // bus_ is a plain reference into the board, so it must not be touched once the board is gone.
    if (!board_alive_.expired()) release();
}

}  // namespace orvsim
