// SPDX-License-Identifier: MIT
#include "i2c_bus.hpp"

namespace orvsim {

// Turns what the drivers do to a line into one level and announces its changes. drive() stores the
// new drive, updates the contention record, then has settle() recompute the level: low if a driver
// pulls low, else high. Only a real change of level is recorded and queued. The outermost settle()
// delivers the queue, so changes made by a listener take effect at once but are announced
// afterwards.
I2cBus::I2cBus(Board& board, int module) : board_(board), module_(module) {}

I2cBus::DriverId I2cBus::add_driver(std::string name) {
    drivers_.push_back(Driver{std::move(name)});
    return DriverId(drivers_.size() - 1);
}

bool I2cBus::pulling(DriverId id, Line line) const {
    const Driver& d = drivers_.at(id);
    return (line == Line::scl ? d.scl : d.sda) == Drive::low;
}

void I2cBus::drive(DriverId id, Line line, Drive how) {
    Driver& d = drivers_.at(id);
    Drive& now = line == Line::scl ? d.scl : d.sda;
    if (now == how) return;
    now = how;
    check_contention(line);
    settle(line);
}

// Keeps at most one open contention per line. An entry stands for a fixed set of drivers: with A
// high against B low, C joining low closes that entry at now() and opens another with low = {B,
// C}.
void I2cBus::check_contention(Line line) {
    std::optional<std::size_t>& open = open_contention_[line == Line::scl ? 0 : 1];
    // The common case, no one pushing against anyone, without building names.
    if (!open) {
        bool any_high = false, any_low = false;
        for (const Driver& d : drivers_) {
            Drive how = line == Line::scl ? d.scl : d.sda;
            any_high = any_high || how == Drive::high;
            any_low = any_low || how == Drive::low;
        }
        if (!any_high || !any_low) return;
    }
    std::vector<std::string> high, low;
    for (const Driver& d : drivers_) {
        Drive how = line == Line::scl ? d.scl : d.sda;
        if (how == Drive::high) high.push_back(d.name);
        if (how == Drive::low) low.push_back(d.name);
    }
    if (open) {
        const Contention& c = contentions_[*open];
        if (c.high == high && c.low == low) return;  // the same drivers still at it
        contentions_[*open].end = board_.now();
        open.reset();
    }
    if (high.empty() || low.empty()) return;
    contentions_.push_back(
        Contention{board_.now(), std::nullopt, line, std::move(high), std::move(low)});
    open = contentions_.size() - 1;
}

void I2cBus::keep_history(bool on) {
    keep_history_ = on;
    if (on) return;
    // Dropped entries count as unrecorded for good, so switching the history on again does not
    // make it complete.
    unrecorded_ += history_.size();
    history_.clear();
    history_.shrink_to_fit();
}

void I2cBus::settle(Line line) {
    bool low = false;
    for (const Driver& d : drivers_) low = low || (line == Line::scl ? d.scl : d.sda) == Drive::low;
    bool& level = line == Line::scl ? scl_ : sda_;
    if (level == !low) return;
    level = !low;
    LineChange change{board_.now(), line, level};
    if (keep_history_)
        history_.push_back(change);
    else
        ++unrecorded_;
    pending_.push_back(change);
    if (notifying_) return;
    // Deliver in order; a listener's own changes queue up behind this one.
    notifying_ = true;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        // A copy and an index, since a listener's drive() may append to pending_ and move its
        // storage.
        LineChange c = pending_[i];
        for (std::size_t k = 0; k < listeners_.size(); ++k) listeners_[k](c);
    }
    pending_.clear();
    notifying_ = false;
}

}  // namespace orvsim
