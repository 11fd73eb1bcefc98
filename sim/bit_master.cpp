// SPDX-License-Identifier: MIT
#include "bit_master.hpp"

namespace orvsim {

BitMaster::BitMaster(Board& board, I2cBus& bus, const std::string& name, Client& client)
    : board_(board),
      board_alive_(board.lifetime()),
      bus_(bus),
      client_(client),
      driver_(bus.add_driver(name)),
      rival_(bus.add_driver(name + "-rival")),
      self_(std::make_shared<BitMaster*>(this)) {
    std::weak_ptr<BitMaster*> weak = self_;
    bus_.listen([weak](const LineChange& c) {
        if (auto p = weak.lock())
            if (*p) (*p)->on_change(c);
    });
}

BitMaster::~BitMaster() {
    // Let go of the lines: a master that goes away mid-byte must not hold
    // the bus low for good. With the board gone there is no bus to free.
    if (!board_alive_.expired()) abort();
    *self_ = nullptr;
}

void BitMaster::set_phases(std::uint64_t low, std::uint64_t high) {
    low_ = low ? low : 1;
    high_ = high ? high : 1;
}

bool BitMaster::level(Line line) const {
    if (connected_) return bus_.level(line);
    return !(line == Line::scl ? own_scl_low_ : own_sda_low_);
}

void BitMaster::pull(Line line, bool low) {
    (line == Line::scl ? own_scl_low_ : own_sda_low_) = low;
    bus_.pull(driver_, line, low && connected_);
}

void BitMaster::set_connected(bool on) {
    if (on == connected_) return;
    connected_ = on;
    bus_.pull(driver_, Line::scl, own_scl_low_ && connected_);
    bus_.pull(driver_, Line::sda, own_sda_low_ && connected_);
    // Cut off, the engine sees its own SCL, which it has let go.
    if (phase_ == Phase::scl_stretched && level(Line::scl)) begin_high_phase();
}

void BitMaster::on_change(const LineChange& c) {
    if (c.line != Line::scl || !c.level || phase_ != Phase::scl_stretched || !level(Line::scl))
        return;
    // A slave let the clock go: the high phase starts now.
    begin_high_phase();
}

void BitMaster::wait(std::uint64_t units, Phase next) {
    // One phase is pending at a time; a new one replaces it.
    if (event_) board_.cancel(*event_);
    carry_ += units;
    Nanos ns = carry_ / kClockUnitsPerNs;
    carry_ %= kClockUnitsPerNs;
    phase_ = next;
    // Only `this` is captured, which std::function keeps without the heap.
    event_ = board_.schedule_in(ns, [this] {
        event_.reset();
        step();
    });
}

// The high phase, timed from SCL's rise (at once, or when a slave lets go).
void BitMaster::begin_high_phase() {
    wait(high_, Phase::high_end);
}

void BitMaster::step() {
    Phase phase = phase_;
    phase_ = Phase::idle;
    switch (phase) {
        case Phase::idle:
        case Phase::scl_stretched:
            return;
        case Phase::sda_change:
            change_sda();
            return;
        case Phase::low_end:
            release_scl();
            return;
        case Phase::high_end:
            end_of_high_phase();
            return;
        case Phase::start_hold:
            pull(Line::scl, true);
            report_start(true);
            return;
        case Phase::bus_taken:
            report_start(false);
            return;
        case Phase::stop_nothing:
            report_stop();
            return;
    }
}

void BitMaster::change_sda() {
    pull(Line::sda, !out_);
    rival_pulls_ = bit_arbitrates_ && out_ && rival_armed_ && connected_;
    if (rival_pulls_) {
        rival_armed_ = false;
        bus_.pull(rival_, Line::sda, true);
    }
    wait(low_ - low_ / 4, Phase::low_end);
}

// What the end of a high phase does depends on the step.
void BitMaster::end_of_high_phase() {
    switch (op_) {
        case Op::write:
        case Op::read:
            end_bit();
            return;
        case Op::restart:
            if (!level(Line::sda)) {
                // Someone holds SDA low: no repeated start, and the bus is theirs.
                pull(Line::scl, false);
                holding_ = false;
                report_start(false);
                return;
            }
            pull(Line::sda, true);
            wait(high_, Phase::start_hold);
            return;
        case Op::stop:
            pull(Line::sda, false);
            holding_ = false;
            report_stop();
            return;
        case Op::none:
        case Op::start:
            return;
    }
}

// The step is over, and the engine free for the next, which the client may
// ask for from inside the call.
void BitMaster::report_start(bool ok) {
    busy_ = false;
    op_ = Op::none;
    client_.on_start_done(ok);
}

void BitMaster::report_stop() {
    busy_ = false;
    op_ = Op::none;
    client_.on_stop_done();
}

void BitMaster::release_scl() {
    pull(Line::scl, false);
    if (level(Line::scl))
        begin_high_phase();
    else
        phase_ = Phase::scl_stretched;
}

void BitMaster::start() {
    busy_ = true;
    if (!holding_) {
        op_ = Op::start;
        if (!level(Line::scl) || !level(Line::sda)) {
            // The bus is not free: somebody else has it.
            wait(high_, Phase::bus_taken);
            return;
        }
        pull(Line::sda, true);
        holding_ = true;
        wait(high_, Phase::start_hold);
        return;
    }
    // Repeated start: SDA up while SCL is low, clock up, then SDA down.
    op_ = Op::restart;
    out_ = true;
    bit_arbitrates_ = false;
    wait(low_ / 4, Phase::sda_change);
}

void BitMaster::stop() {
    busy_ = true;
    op_ = Op::stop;
    if (!holding_) {
        wait(0, Phase::stop_nothing);
        return;
    }
    // SDA down while SCL is low, clock up, then SDA up.
    out_ = false;
    bit_arbitrates_ = false;
    wait(low_ / 4, Phase::sda_change);
}

void BitMaster::write_byte(std::uint8_t byte, bool arbitrate) {
    busy_ = true;
    op_ = Op::write;
    byte_ = byte;
    arbitrate_ = arbitrate;
    bit_ = 7;
    begin_bit();
}

void BitMaster::read_byte(bool ack) {
    busy_ = true;
    op_ = Op::read;
    byte_ = 0;
    ack_ = ack;
    bit_ = 7;
    begin_bit();
}

void BitMaster::begin_bit() {
    bool writing = op_ == Op::write;
    if (bit_ >= 0) {
        out_ = writing ? (byte_ >> bit_) & 1 : true;
        bit_arbitrates_ = writing && arbitrate_;
    } else {
        // The acknowledge bit: a writer lets SDA go for the receiver to pull
        // it low; a reader pulls it low to acknowledge.
        out_ = writing ? true : !ack_;
        bit_arbitrates_ = false;
    }
    wait(low_ / 4, Phase::sda_change);
}

void BitMaster::end_bit() {
    bool sampled = level(Line::sda);
    if (bit_arbitrates_ && out_ && !sampled) {
        lose_arbitration();
        return;
    }
    pull(Line::scl, true);
    if (bit_ >= 0) {
        if (op_ == Op::read && sampled) byte_ = std::uint8_t(byte_ | 1 << bit_);
        --bit_;
        begin_bit();
        return;
    }
    bool write = op_ == Op::write;
    busy_ = false;
    op_ = Op::none;
    if (write)
        client_.on_byte_written(ByteResult{!sampled, false});
    else
        client_.on_byte_read(byte_);
}

// Someone else drives a 0 where we send a 1: they have the bus. Let both
// lines go and drop out.
void BitMaster::lose_arbitration() {
    pull(Line::sda, false);
    pull(Line::scl, false);
    holding_ = false;
    busy_ = false;
    op_ = Op::none;
    if (rival_pulls_) {
        // Rare (a fault armed by a test), so the event may hold a weak
        // pointer, which std::function keeps on the heap.
        std::weak_ptr<BitMaster*> weak = self_;
        board_.schedule_in(high_ / 2 / kClockUnitsPerNs, [weak] {
            if (auto p = weak.lock())
                if (*p) (*p)->bus_.pull((*p)->rival_, Line::sda, false);
        });
    }
    client_.on_byte_written(ByteResult{false, true});
}

void BitMaster::abort() {
    if (event_) board_.cancel(*event_);
    event_.reset();
    phase_ = Phase::idle;
    op_ = Op::none;
    pull(Line::sda, false);
    pull(Line::scl, false);
    bus_.pull(rival_, Line::sda, false);
    holding_ = false;
    busy_ = false;
}

}  // namespace orvsim
