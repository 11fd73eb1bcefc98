// SPDX-License-Identifier: MIT
#include "i2c_slave.hpp"

#include <algorithm>
#include <vector>

namespace orvsim {

// Decodes the edges of one bus into device callbacks and turns the devices' answers into SDA
// levels and clock holds. Bits are sampled or counted when SCL rises; the state moves on and SDA
// changes when SCL falls. A start or stop overrides whatever state the transfer was in. When a
// device is not ready, SCL stays low in State::hold until respond() or supply() picks the transfer
// up again.
SlaveDecoder::SlaveDecoder(Board& board, I2cBus& bus)
    : board_(board), bus_(bus), driver_(bus.add_driver("slave")) {
    scl_ = bus_.level(Line::scl);
    sda_ = bus_.level(Line::sda);
    bus_.listen([this](const LineChange& c) { on_change(c); });
}

SlaveDecoder::~SlaveDecoder() {
    // As at a detach, so that a wrapper lets its inner device go too.
    for (auto& [address, dev] : devices_) {
        dev->decoder_ = nullptr;
        dev->on_attach(nullptr);
    }
}

// The address is cut to 7 bits, so 0x81 means 0x01. detach() has to run before decoder_ is set: if
// the same device is attached again at its address, detach() clears that pointer.
void SlaveDecoder::attach(std::uint8_t address, std::shared_ptr<I2cDevice> device) {
    address &= 0x7F;
    detach(address);
    device->decoder_ = this;
    devices_[address] = device;
    device->on_attach(this);
}

void SlaveDecoder::detach(std::uint8_t address) {
    auto it = devices_.find(address & 0x7F);
    if (it == devices_.end()) return;
    if (current_ == it->second) {
        // A device that goes away mid-transfer lets go of the lines with it.
        current_ = nullptr;
        state_ = State::ignore;
        waiting_ = Waiting::none;
        release_lines();
    }
    // Keeps the device alive through its on_attach(nullptr), which runs when the map no longer
    // lists it.
    std::shared_ptr<I2cDevice> gone = std::move(it->second);
    devices_.erase(it);
    gone->decoder_ = nullptr;
    gone->on_attach(nullptr);
}

std::shared_ptr<I2cDevice> SlaveDecoder::device(std::uint8_t address) const {
    auto it = devices_.find(address & 0x7F);
    return it == devices_.end() ? nullptr : it->second;
}

void SlaveDecoder::drive_sda_low(bool low) {
    if (bus_.pulling(driver_, Line::sda) != low) bus_.pull(driver_, Line::sda, low);
}

void SlaveDecoder::hold_scl(bool low) {
    if (bus_.pulling(driver_, Line::scl) != low) bus_.pull(driver_, Line::scl, low);
}

void SlaveDecoder::release_lines() {
    drive_sda_low(false);
    hold_scl(false);
}

// scl_ and sda_ follow the notifications, not bus_.level(): the bus may already be ahead by
// changes queued behind this one, and a start must be judged by the lines as they were at its
// edge.
void SlaveDecoder::on_change(const LineChange& c) {
    if (c.line == Line::scl) {
        if (c.level == scl_) return;
        scl_ = c.level;
        Nanos length = c.time - last_scl_edge_;
        // A rising edge ends a low phase, a falling edge a high one.
        Nanos& last = c.level ? timing_.last_low : timing_.last_high;
        Nanos& shortest = c.level ? timing_.shortest_low : timing_.shortest_high;
        last = length;
        // The high phase in which the start fell is left out: start_condition() clears
        // phase_counts_ and the first SCL edge after it sets it again. From then on, low phases of
        // 52 and 25 us leave 25 us as the shortest.
        if (phase_counts_ && (shortest == 0 || length < shortest)) shortest = length;
        last_scl_edge_ = c.time;
        phase_counts_ = true;
        if (c.level)
            on_scl_rise();
        else
            on_scl_fall();
        return;
    }
    if (c.level == sda_) return;
    sda_ = c.level;
    // SDA moving while SCL is high is a start or a stop; data changes only
    // while SCL is low.
    if (!scl_) return;
    if (!sda_)
        start_condition();
    else
        stop_condition();
}

template <typename Fn>
void SlaveDecoder::for_each_device(Fn fn) {
    // A copy: a device may attach or detach others from its callback. The
    // copy's storage is kept for the next start or stop; a call from inside
    // one of the callbacks finds it taken and makes its own.
    std::vector<std::shared_ptr<I2cDevice>> all = std::move(notify_scratch_);
    all.clear();
    for (auto& [address, dev] : devices_) all.push_back(dev);
    for (auto& dev : all) fn(*dev);
    all.clear();
    notify_scratch_ = std::move(all);
}

void SlaveDecoder::start_condition() {
    bool repeated = state_ != State::idle;
    release_lines();
    timing_.start_time = board_.now();
    timing_.after_stop = !repeated;
    timing_.idle_pulses = repeated ? 0 : idle_pulses_;
    timing_.shortest_low = timing_.shortest_high = 0;
    phase_counts_ = false;
    idle_pulses_ = 0;
    state_ = State::address;
    bit_ = 0;
    shift_ = 0;
    current_ = nullptr;
    waiting_ = Waiting::none;
    ack_given_ = false;
    for_each_device([repeated](I2cDevice& dev) { dev.on_start(repeated); });
}

void SlaveDecoder::stop_condition() {
    release_lines();
    state_ = State::idle;
    idle_pulses_ = 0;
    current_ = nullptr;
    waiting_ = Waiting::none;
    for_each_device([](I2cDevice& dev) { dev.on_stop(); });
}

void SlaveDecoder::on_scl_rise() {
    switch (state_) {
        case State::idle:
            ++idle_pulses_;
            break;
        case State::address:
        case State::write_byte:
            shift_ = std::uint8_t(shift_ << 1 | (sda_ ? 1 : 0));
            ++bit_;
            break;
        case State::read_byte:
            ++bit_;
            break;
        case State::read_ack:
            master_acked_ = !sda_;
            if (current_) current_->on_master_ack(master_acked_);
            break;
        default:
            break;
    }
}

void SlaveDecoder::on_scl_fall() {
    switch (state_) {
        case State::address:
            // The fall that ends the start condition arrives here too, with bit_ still 0.
            if (bit_ < 8) break;
            // The address comes first and the direction last: bits 00000011 give shift_ = 0x03, a
            // read from address 1.
            reading_ = shift_ & 1;
            current_ = device(shift_ >> 1);
            // Set before the device is asked, because a hold saves state_ as the place to resume.
            state_ = State::address_ack;
            // Nobody at the address: nobody pulls SDA, the master sees NACK.
            after_ack_decision(current_ ? current_->on_address(reading_) : Ack::nack);
            break;
        case State::write_byte:
            if (bit_ < 8) break;
            state_ = State::write_ack;
            after_ack_decision(current_ ? current_->on_write(shift_) : Ack::nack);
            break;
        case State::address_ack:
        case State::write_ack:
            // End of the acknowledge bit. Going on to send, SDA passes
            // straight from our ACK to the first data bit: no glitch.
            if (!(ack_given_ && reading_)) drive_sda_low(false);
            // A refused byte ends the transfer for this decoder; it stays off the lines until the
            // next start or stop.
            if (!ack_given_) {
                state_ = State::ignore;
                current_ = nullptr;
            } else if (reading_) {
                begin_read_byte();
            } else {
                state_ = State::write_byte;
                bit_ = 0;
                shift_ = 0;
            }
            break;
        case State::read_byte:
            // begin_read_byte() has already put out bit 7, so the first fall here has bit_ = 1 and
            // sends mask 0x40. After the eighth bit SDA is let go, leaving the line to the
            // master's acknowledge.
            if (bit_ < 8) {
                drive_sda_low(!(out_ & (0x80 >> bit_)));
            } else {
                drive_sda_low(false);
                state_ = State::read_ack;
            }
            break;
        case State::read_ack:
            if (master_acked_ && current_) {
                begin_read_byte();
            } else {
                state_ = State::ignore;
                current_ = nullptr;
            }
            break;
        default:
            break;
    }
}

void SlaveDecoder::after_ack_decision(Ack a) {
    switch (a) {
        case Ack::ack:
            ack_given_ = true;
            drive_sda_low(true);
            break;
        case Ack::nack:
            ack_given_ = false;
            break;
        case Ack::hold:
            ack_given_ = false;
            resume_ = state_;
            state_ = State::hold;
            waiting_ = Waiting::ack;
            hold_scl(true);
            break;
    }
}

// Needs current_ set and SCL low; the callers get here on a falling edge after an acknowledge.
void SlaveDecoder::begin_read_byte() {
    bit_ = 0;
    state_ = State::read_byte;
    std::optional<std::uint8_t> byte = current_->on_read();
    if (!byte) {
        // SDA may still be low from our acknowledge of the address; let it go while the byte is
        // awaited.
        drive_sda_low(false);
        resume_ = State::read_byte;
        state_ = State::hold;
        waiting_ = Waiting::byte;
        hold_scl(true);
        return;
    }
    out_ = *byte;
    drive_sda_low(!(out_ & 0x80));
}

// Takes effect only while an acknowledge is being held. A call from inside on_address() or
// on_write() comes too early and is dropped, as the hold starts after they return.
void SlaveDecoder::respond(bool ack) {
    if (state_ != State::hold || waiting_ != Waiting::ack) return;
    waiting_ = Waiting::none;
    state_ = resume_;
    ack_given_ = ack;
    // Data first, then the clock: SDA must be settled before SCL may rise.
    drive_sda_low(ack);
    hold_scl(false);
}

// Does what begin_read_byte() would have done with a ready byte: the top bit goes out before the
// clock is released, and the other seven follow on later falls. Without a pending on_read() hold
// the byte is dropped.
void SlaveDecoder::supply(std::uint8_t byte) {
    if (state_ != State::hold || waiting_ != Waiting::byte) return;
    waiting_ = Waiting::none;
    state_ = State::read_byte;
    bit_ = 0;
    out_ = byte;
    drive_sda_low(!(out_ & 0x80));
    hold_scl(false);
}

}  // namespace orvsim
