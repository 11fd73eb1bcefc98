#include "i2c_bus.hpp"

namespace orvsim {

I2cBus::I2cBus(Board& board, int module) : board_(board), module_(module) {}

I2cBus::DriverId I2cBus::add_driver(std::string name) {
    drivers_.push_back(Driver{std::move(name)});
    return DriverId(drivers_.size() - 1);
}

bool I2cBus::pulling(DriverId id, Line line) const {
    const Driver& d = drivers_.at(id);
    return line == Line::scl ? d.scl_low : d.sda_low;
}

void I2cBus::pull(DriverId id, Line line, bool low) {
    Driver& d = drivers_.at(id);
    (line == Line::scl ? d.scl_low : d.sda_low) = low;
    settle(line);
}

void I2cBus::keep_history(bool on) {
    keep_history_ = on;
    if (on) return;
    unrecorded_ += history_.size();
    history_.clear();
    history_.shrink_to_fit();
}

void I2cBus::settle(Line line) {
    bool low = false;
    for (const Driver& d : drivers_) low = low || (line == Line::scl ? d.scl_low : d.sda_low);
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
        LineChange c = pending_[i];
        for (std::size_t k = 0; k < listeners_.size(); ++k) listeners_[k](c);
    }
    pending_.clear();
    notifying_ = false;
}

}  // namespace orvsim
