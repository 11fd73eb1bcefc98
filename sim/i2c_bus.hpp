// SPDX-License-Identifier: MIT
// One module's SCL and SDA: wired-AND lines with pull-ups. The controller,
// the devices and a remote master are open-drain: they pull a line low or
// release it. GPIO pins are push-pull: an output drives its data bit, 1 as
// well as 0. A line is high when nobody pulls it low. A driver pushing a line
// high while another pulls it low is a contention (on the board, a short
// between the two output stages); the line then reads low, as the open-drain
// side sinks harder than a GPIO pin sources, and the contention is recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board.hpp"

namespace orvsim {

enum class Line : std::uint8_t { scl, sda };

struct LineChange {
    Nanos time;
    Line line;
    bool level;  // true = high
};

// A time in which a driver pushed a line high while others pulled it low.
struct Contention {
    Nanos start;
    std::optional<Nanos> end;  // empty while it lasts
    Line line;
    std::vector<std::string> high;  // drivers pushing the line high
    std::vector<std::string> low;   // drivers pulling it low
};

class I2cBus {
  public:
    I2cBus(Board& board, int module);

    int module() const { return module_; }
    Board& board() const { return board_; }

    using DriverId = int;
    DriverId add_driver(std::string name);
    enum class Drive : std::uint8_t { release, low, high };
    // Pull the line low (true) or release it (false).
    void pull(DriverId id, Line line, bool low) {
        drive(id, line, low ? Drive::low : Drive::release);
    }
    // Push-pull drivers also push a line high.
    void drive(DriverId id, Line line, Drive d);
    bool pulling(DriverId id, Line line) const;
    const std::string& driver_name(DriverId id) const { return drivers_.at(id).name; }
    bool level(Line line) const { return line == Line::scl ? scl_ : sda_; }

    // Called after every change of a line's level, in order of the changes.
    // A listener may pull or release lines itself: those changes are applied
    // at once and their notifications follow after the current one.
    using Listener = std::function<void(const LineChange&)>;
    void listen(Listener listener) { listeners_.push_back(std::move(listener)); }

    // Every level change since the board started, while the history is kept
    // (the default). A long session that needs no history switches it off so
    // that memory stays constant; switching off drops what was kept, and
    // history_complete() tells whether changes have gone unrecorded.
    const std::vector<LineChange>& history() const { return history_; }
    // Every contention since the board started, in order of their start.
    const std::vector<Contention>& contentions() const { return contentions_; }
    void keep_history(bool on);
    bool history_complete() const { return unrecorded_ == 0; }

  private:
    struct Driver {
        std::string name;
        Drive scl = Drive::release;
        Drive sda = Drive::release;
    };
    void settle(Line line);
    void check_contention(Line line);
    Board& board_;
    int module_;
    std::vector<Driver> drivers_;
    bool scl_ = true;
    bool sda_ = true;
    std::vector<Listener> listeners_;
    std::vector<LineChange> history_;
    bool keep_history_ = true;
    std::uint64_t unrecorded_ = 0;  // changes not in history_
    std::vector<LineChange> pending_;
    bool notifying_ = false;
    std::vector<Contention> contentions_;
    std::optional<std::size_t> open_contention_[2];  // index into contentions_, per line
};

}  // namespace orvsim
