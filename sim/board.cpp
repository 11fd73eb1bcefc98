// SPDX-License-Identifier: MIT
#include "board.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "chipset.hpp"
#include "controller.hpp"
#include "gpio.hpp"
#include "i2c_bus.hpp"
#include "i2c_slave.hpp"
#include "vcd.hpp"

namespace orvsim {

// Simulates a machine in virtual time: port accesses, interrupt-flag changes and time-stamp reads
// first charge their cost to the clock, then take effect. Queued events run at their own times as
// run_until moves the clock forward. A port access goes to the first handler in the list that
// claims the port, here chipset, GPIO, then the two controllers, and is logged with its time and
// interrupt flag. One board at a time sits in a static slot, filled by install or, on first
// demand, with the default board.
Board::Board(Profile profile) : profile_(std::move(profile)) {
    costs = Costs::for_profile(profile_);
    chipset_ = std::make_unique<Chipset>(profile_);
    // Chipset writes can change which handler claims a port, so remembered lookups are dropped
    // after them.
    chipset_->on_write([this](std::uint32_t, std::uint8_t) { forget_ports(); });
    add_port_handler(*chipset_);
    for (int m = 0; m < 2; ++m) {
        buses_.push_back(std::make_unique<I2cBus>(*this, m));
        decoders_.push_back(std::make_unique<SlaveDecoder>(*this, *buses_.back()));
    }
    gpio_ = std::make_unique<Gpio>(*this);
    add_port_handler(*gpio_);
    for (int m = 0; m < 2; ++m) {
        controllers_.push_back(std::make_unique<Controller>(*this, m));
        add_port_handler(*controllers_.back());
    }
}

Board::~Board() {
    // The destructor body runs before any member is destroyed, so alive_ is already reset while
    // the buses, controllers and trace go.
    alive_.reset();
}

void Board::run_until(Nanos t) {
    while (!events_.empty() && events_.front().when <= t) {
        std::pop_heap(events_.begin(), events_.end(), Later{});
        Event ev = std::move(events_.back());
        events_.pop_back();
        next_due_ = events_.empty() ? ~Nanos(0) : events_.front().when;
        if (ev.cancelled) continue;
        // Each event runs at its own time, so what it does is stamped then.
        now_ = std::max(now_, ev.when);
        ++events_run_;
        ev.fn();
    }
    now_ = std::max(now_, t);
}

Board::EventId Board::schedule_at(Nanos when, std::function<void()> fn) {
    EventId id = next_event_++;
    events_.push_back(Event{std::max(when, now_), id, std::move(fn)});
    std::push_heap(events_.begin(), events_.end(), Later{});
    next_due_ = events_.front().when;
    return id;
}

void Board::cancel(EventId id) {
    // Only a queued event can be cancelled; ids of events that have run are
    // never handed out again, so an id not in the queue is simply not found.
    // The queue holds a few events at a time: a scan is cheaper than an index.
    for (Event& ev : events_)
        if (ev.id == id) {
            ev.cancelled = true;
            return;
        }
}

std::uint64_t Board::rdtsc_resync() {
    advance(costs.tsc_read);
    ++tsc_reads_;
    std::uint64_t mhz = profile_.tsc_mhz;
    tsc_.at = now_;
    tsc_.count = tsc_at(now_);
    // The remainder of time times MHz is kept beside the whole count, so fractions of a cycle are
    // not lost. Reducing the time first keeps the product small. If kMicro is 1000, time 2500 at
    // 333 MHz leaves 500 * 333 % 1000 = 500.
    tsc_.rest = now_ % kMicro * mhz % kMicro;
    tsc_.step = costs.tsc_read;
    tsc_.step_count = tsc_at(tsc_.step);
    tsc_.step_rest = tsc_.step % kMicro * mhz % kMicro;
    return tsc_.count;
}

PortHandler* Board::look_up(std::uint16_t port, PortSlot& slot) {
    PortHandler* found = nullptr;
    for (PortHandler* h : handlers_)
        if (h->claims(port)) {
            found = h;
            break;
        }
    // A port nobody claims is stored too, with a null handler.
    slot = PortSlot{port, found};
    return found;
}

void Board::log_access(std::uint16_t port, unsigned width, Dir dir, std::uint32_t value) {
    log_.push_back(Access{now_, port, std::uint8_t(width), dir, value, irq_enabled_});
}

std::uint32_t Board::port_in(std::uint16_t port, unsigned width) {
    advance(costs.port_access);
    // Width 4 is separate because shifting a 32-bit value by 32 is undefined; width 1 gives 0xFF.
    std::uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    PortHandler* h = handler_for(port);
    // Nothing decodes an unmapped port: the bus floats high.
    std::uint32_t value = h ? (h->port_read(port, width) & mask) : mask;
    record(port, width, Dir::in, value);
    return value;
}

void Board::port_out(std::uint16_t port, unsigned width, std::uint32_t value) {
    advance(costs.port_access);
    std::uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    value &= mask;
    // Logged before the handler acts, whereas a read can be logged only once its value is known.
    record(port, width, Dir::out, value);
    if (PortHandler* h = handler_for(port)) h->port_write(port, width, value);
}

void Board::cli() {
    advance(costs.irq_flag);
    irq_enabled_ = false;
}

void Board::sti() {
    advance(costs.irq_flag);
    irq_enabled_ = true;
}

void Board::add_port_handler(PortHandler& handler, bool first) {
    // Only the pointer is kept, so the handler must stay alive until removed. Placing it first
    // lets it override others claiming the same port.
    handlers_.insert(first ? handlers_.begin() : handlers_.end(), &handler);
    forget_ports();
}

void Board::remove_port_handler(PortHandler& handler) {
    handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), &handler), handlers_.end());
    forget_ports();
}

void Board::keep_line_history(bool on) {
    for (auto& bus : buses_) bus->keep_history(on);
}

VcdTrace& Board::start_trace(const std::string& path, Nanos resolution) {
    for (auto& bus : buses_)
        if (!bus->history_complete())
            throw std::logic_error("a trace shows the lines from time 0, but the line history "
                                   "was not kept");
    // The old trace is finished first: it may be writing the same file.
    trace_.reset();
    trace_ = std::make_unique<VcdTrace>(*this, path, resolution);
    return *trace_;
}

namespace {
std::unique_ptr<Board>& slot() {
    static std::unique_ptr<Board> board;
    return board;
}
}  // namespace

std::unique_ptr<Board> make_default_board();  // default_board.cpp

void install(std::unique_ptr<Board> board) {
    // While the old board goes, current() finds the new one through the slot.
    detail::installed_board = nullptr;
    slot() = std::move(board);
    detail::installed_board = slot().get();
}

bool installed() {
    return slot() != nullptr;
}

Board& detail::make_current() {
    // An installed board is kept; the default is built only when the slot is empty, including
    // after install was given null.
    if (!slot()) slot() = make_default_board();
    installed_board = slot().get();
    return *slot();
}

}  // namespace orvsim
