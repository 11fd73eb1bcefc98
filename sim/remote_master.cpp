// SPDX-License-Identifier: MIT
#include "remote_master.hpp"

namespace orvsim {

RemoteMaster::RemoteMaster(Board& board, int module, std::uint32_t hz)
    : board_(board), board_alive_(board.lifetime()), engine_(board, board.bus(module), "remote-master") {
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
    engine_.start([this](bool ok) {
        if (!ok) {
            lost_ = true;
            finish();
            return;
        }
        const Transfer& t = transfers_[current_];
        std::uint8_t byte = std::uint8_t(t.address << 1 | (t.read ? 1 : 0));
        engine_.write_byte(byte, true, [this](BitMaster::ByteResult r) {
            if (r.lost) {
                lost_ = true;
                finish();
                return;
            }
            acks_.push_back(r.acked);
            if (!r.acked) {
                engine_.stop([this] { finish(); });
                return;
            }
            if (transfers_[current_].read)
                read_next(0);
            else
                write_next(0);
        });
    });
}

void RemoteMaster::write_next(std::size_t i) {
    const Transfer& t = transfers_[current_];
    if (i >= t.data.size()) {
        end_transfer();
        return;
    }
    engine_.write_byte(t.data[i], true, [this, i](BitMaster::ByteResult r) {
        if (r.lost) {
            lost_ = true;
            finish();
            return;
        }
        acks_.push_back(r.acked);
        if (!r.acked)
            engine_.stop([this] { finish(); });
        else
            write_next(i + 1);
    });
}

void RemoteMaster::read_next(std::size_t i) {
    const Transfer& t = transfers_[current_];
    if (i >= t.count) {
        end_transfer();
        return;
    }
    engine_.read_byte(i + 1 < t.count, [this, i](std::uint8_t b) {
        received_.push_back(b);
        read_next(i + 1);
    });
}

void RemoteMaster::end_transfer() {
    ++current_;
    if (current_ < transfers_.size() && repeated_start_) {
        begin_transfer();
        return;
    }
    engine_.stop([this] {
        if (current_ < transfers_.size())
            begin_transfer();
        else
            finish();
    });
}

void RemoteMaster::finish() {
    finished_ = true;
}

}  // namespace orvsim
