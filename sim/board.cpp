#include "board.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "chipset.hpp"
#include "controller.hpp"
#include "gpio.hpp"
#include "i2c_bus.hpp"
#include "i2c_slave.hpp"
#include "vcd.hpp"

namespace orvsim {

Board::Board(Profile profile) : profile_(std::move(profile)) {
    chipset_ = std::make_unique<Chipset>(profile_);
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
    alive_.reset();
}

void Board::advance(Nanos d) {
    run_until(now_ + d);
}

void Board::run_until(Nanos t) {
    while (!events_.empty() && events_.top().when <= t) {
        Event ev = events_.top();
        events_.pop();
        if (cancelled_.erase(ev.id)) continue;
        // Each event runs at its own time, so what it does is stamped then.
        now_ = std::max(now_, ev.when);
        ev.fn();
    }
    now_ = std::max(now_, t);
}

Board::EventId Board::schedule_at(Nanos when, std::function<void()> fn) {
    EventId id = next_event_++;
    events_.push(Event{std::max(when, now_), id, std::move(fn)});
    return id;
}

void Board::cancel(EventId id) {
    cancelled_.insert(id);
}

PortHandler* Board::handler_for(std::uint16_t port) const {
    for (PortHandler* h : handlers_)
        if (h->claims(port)) return h;
    return nullptr;
}

void Board::record(std::uint16_t port, unsigned width, Dir dir, std::uint32_t value) {
    ++port_accesses_;
    in_tsc_run_ = false;
    if (logging_) log_.push_back(Access{now_, port, std::uint8_t(width), dir, value, irq_enabled_});
}

std::uint32_t Board::port_in(std::uint16_t port, unsigned width) {
    advance(costs.port_access);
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

std::uint64_t Board::tsc_at(Nanos t) const {
    return std::uint64_t((unsigned __int128)t * profile_.tsc_mhz / 1000);
}

std::int64_t Board::ticks_at(Nanos t) const {
    return profile_.tick_origin + std::int64_t((unsigned __int128)t * 1193180 / kSecond);
}

std::uint64_t Board::rdtsc() {
    advance(costs.tsc_read);
    ++tsc_reads_;
    if (!in_tsc_run_) ++tsc_runs_;
    in_tsc_run_ = true;
    return tsc_at(now_);
}

std::int64_t Board::ticks() {
    advance(costs.tick_read);
    ++tick_reads_;
    return ticks_at(now_);
}

void Board::add_port_handler(PortHandler& handler, bool first) {
    handlers_.insert(first ? handlers_.begin() : handlers_.end(), &handler);
}

void Board::remove_port_handler(PortHandler& handler) {
    handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), &handler), handlers_.end());
}

VcdTrace& Board::start_trace(const std::string& path, Nanos resolution) {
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
    slot() = std::move(board);
}

bool installed() {
    return slot() != nullptr;
}

Board& current() {
    if (!slot()) slot() = make_default_board();
    return *slot();
}

}  // namespace orvsim
