// SPDX-License-Identifier: MIT
#include "remote_master.hpp"

namespace orvsim {

RemoteMaster::RemoteMaster(Board& board, int module, std::uint32_t hz)
    : board_(board),
      board_alive_(board.lifetime()),
      engine_(board, board.bus(module), "remote-master", *this) {
    std::uint64_t period = kClockUnitsPerNs * kSecond / (hz ? hz : 1);
    engine_.set_phases(period / 2, period - period / 2);
}

// A remote master may outlive its board (a test's local declared before the
// board was installed, say): then there is nothing left to cancel.
RemoteMaster::~RemoteMaster() {
    if (begin_ && !board_alive_.expired()) board_.cancel(*begin_);
}

void RemoteMaster::run(std::vector<Transfer> transfers, Nanos delay, bool repeated_start) {
    // A transaction still under way is abandoned, lines released.
    engine_.abort();
    transfers_ = std::move(transfers);
    repeated_start_ = repeated_start;
    current_ = 0;
    finished_ = lost_ = false;
    acks_.clear();
    received_.clear();
    if (begin_) board_.cancel(*begin_);
    begin_ = board_.schedule_in(delay, [this] {
        begin_.reset();
        begin_transfer();
    });
}

void RemoteMaster::begin_transfer() {
    if (current_ >= transfers_.size()) {
        finish();
        return;
    }
    step_ = Step::address;
    engine_.start();
}

void RemoteMaster::on_start_done(bool ok) {
    if (!ok) {
        lost_ = true;
        finish();
        return;
    }
    const Transfer& t = transfers_[current_];
    engine_.write_byte(std::uint8_t(t.address << 1 | (t.read ? 1 : 0)), true);
}

void RemoteMaster::on_byte_written(BitMaster::ByteResult r) {
    if (r.lost) {
        lost_ = true;
        finish();
        return;
    }
    acks_.push_back(r.acked);
    if (!r.acked) {
        step_ = Step::stop_then_end;
        engine_.stop();
    } else if (step_ == Step::write) {
        write_next(index_ + 1);
    } else if (transfers_[current_].read) {
        read_next(0);
    } else {
        write_next(0);
    }
}

void RemoteMaster::on_byte_read(std::uint8_t byte) {
    received_.push_back(byte);
    read_next(index_ + 1);
}

void RemoteMaster::on_stop_done() {
    if (step_ == Step::stop_then_next && current_ < transfers_.size())
        begin_transfer();
    else
        finish();
}

void RemoteMaster::write_next(std::size_t i) {
    const Transfer& t = transfers_[current_];
    if (i >= t.data.size()) {
        end_transfer();
        return;
    }
    step_ = Step::write;
    index_ = i;
    engine_.write_byte(t.data[i], true);
}

void RemoteMaster::read_next(std::size_t i) {
    const Transfer& t = transfers_[current_];
    if (i >= t.count) {
        end_transfer();
        return;
    }
    step_ = Step::read;
    index_ = i;
    engine_.read_byte(i + 1 < t.count);
}

void RemoteMaster::end_transfer() {
    ++current_;
    if (current_ < transfers_.size() && repeated_start_) {
        begin_transfer();
        return;
    }
    step_ = Step::stop_then_next;
    engine_.stop();
}

void RemoteMaster::finish() {
    finished_ = true;
}

}  // namespace orvsim
