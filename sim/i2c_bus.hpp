// One module's SCL and SDA: wired-AND open-drain lines. Every driver (GPIO
// pins, controller, devices, a remote master) can only pull a line low or
// release it; a line is high when nobody pulls it low.
#pragma once

#include <cstdint>
#include <functional>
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

class I2cBus {
  public:
    I2cBus(Board& board, int module);

    int module() const { return module_; }

    using DriverId = int;
    DriverId add_driver(std::string name);
    // Pull the line low (true) or release it (false).
    void pull(DriverId id, Line line, bool low);
    bool pulling(DriverId id, Line line) const;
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
    void keep_history(bool on);
    bool history_complete() const { return unrecorded_ == 0; }

  private:
    struct Driver {
        std::string name;
        bool scl_low = false;
        bool sda_low = false;
    };
    void settle(Line line);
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
};

}  // namespace orvsim
