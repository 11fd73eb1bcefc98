// SPDX-License-Identifier: MIT
// The virtual board: one discrete-event model of the single-board computer
// that answers the platform seam. One board is installed per process.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "profile.hpp"

namespace orvsim {

using Nanos = std::uint64_t;

constexpr Nanos kMicro = 1000;
constexpr Nanos kMilli = 1000 * kMicro;
constexpr Nanos kSecond = 1000 * kMilli;

// Time, in virtual nanoseconds, that `cycles` processor cycles take at `mhz`,
// rounded to the nearest nanosecond and never 0.
constexpr Nanos cycles_to_nanos(std::uint64_t cycles, std::uint32_t mhz) {
    Nanos ns = mhz ? (cycles * 1000 + mhz / 2) / mhz : cycles;
    return ns ? ns : 1;
}

// What each kind of access to the machine costs in virtual time. A board
// starts with the costs of its profile's processor (for_profile); tests that
// pin virtual-time figures set the ones they rely on.
struct Costs {
    // An I/O port instruction. Legacy-decoded chipset ports on boards of this
    // class take on the order of a microsecond (ISA-speed cycles), whatever
    // the processor clock.
    Nanos port_access = 1000;
    // One pass of a busy-wait on the time-stamp counter (Profile::tsc_read_cycles).
    Nanos tsc_read = 65;
    // One read of the tick counter (Profile::tick_read_cycles).
    Nanos tick_read = 1000;
    // CLI / STI.
    Nanos irq_flag = 10;

    static Costs for_profile(const Profile& p) {
        Costs c;
        c.tsc_read = cycles_to_nanos(p.tsc_read_cycles, p.tsc_mhz);
        c.tick_read = cycles_to_nanos(p.tick_read_cycles, p.tsc_mhz);
        return c;
    }
};

enum class Dir : std::uint8_t { in, out };

// One entry of the access log.
struct Access {
    Nanos time;  // when the access was answered
    std::uint16_t port;
    std::uint8_t width;  // 1, 2 or 4 bytes
    Dir dir;
    std::uint32_t value;
    bool irq_enabled;  // the processor's interrupt flag at the access
};

// A device that answers I/O ports. Board asks each handler in turn whether it
// claims a port, so handlers whose ports move (the I2C controllers) simply
// answer from their current base.
class PortHandler {
  public:
    virtual ~PortHandler() = default;
    virtual bool claims(std::uint16_t port) const = 0;
    virtual std::uint32_t port_read(std::uint16_t port, unsigned width) = 0;
    virtual void port_write(std::uint16_t port, unsigned width, std::uint32_t value) = 0;
};

class Chipset;
class Gpio;
class I2cBus;
class SlaveDecoder;
class Controller;
class VcdTrace;

class Board {
  public:
    explicit Board(Profile profile = Profile::for_cpu(21));
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const Profile& profile() const { return profile_; }
    Costs costs;  // set from the profile by the constructor

    // --- virtual time and the event queue
    Nanos now() const { return now_; }
    // Moves virtual time forward by d, running every event that falls due on
    // the way at its own time.
    void advance(Nanos d) {
        // The common case, nothing due on the way, is one comparison.
        Nanos t = now_ + d;
        if (t < next_due_)
            now_ = t;
        else
            run_until(t);
    }
    void run_until(Nanos t);
    using EventId = std::uint64_t;
    EventId schedule_at(Nanos when, std::function<void()> fn);
    EventId schedule_in(Nanos delay, std::function<void()> fn) {
        return schedule_at(now_ + delay, std::move(fn));
    }
    void cancel(EventId id);
    // Events run so far (cancelled ones not counted).
    std::uint64_t events_run() const { return events_run_; }

    // --- the seam
    std::uint32_t port_in(std::uint16_t port, unsigned width);
    void port_out(std::uint16_t port, unsigned width, std::uint32_t value);
    void cli();
    void sti();
    bool interrupts_enabled() const { return irq_enabled_; }
    // A busy-wait reads the counter tens of thousands of times per port
    // access, so the answer is carried forward from the last one: the count
    // and its remainder step by the read's cost, exact as tsc_at(now()), while
    // nothing else has moved time and no event falls due. Anything else (the
    // first read, time moved by another access, a changed cost, an event on
    // the way) takes the full path. Where a read's cost is a whole number of
    // counts (65 ns at 1000 MHz, say), the remainder never moves.
    std::uint64_t rdtsc() {
        Nanos t = now_ + costs.tsc_read;
        if (now_ != tsc_.at || costs.tsc_read != tsc_.step || t >= next_due_) return rdtsc_resync();
        now_ = t;
        tsc_.at = t;
        if (tsc_.step_rest) {
            tsc_.rest += tsc_.step_rest;
            bool carry = tsc_.rest >= kMicro;
            tsc_.rest -= carry ? kMicro : 0;
            tsc_.count += carry;
        }
        tsc_.count += tsc_.step_count;
        ++tsc_reads_;
        return tsc_.count;
    }
    std::int64_t ticks() {
        advance(costs.tick_read);
        ++tick_reads_;
        return ticks_at(now_);
    }
    // The same clocks without charging for a read (for observers). Exact in
    // 64 bits: whole microseconds and seconds are split off first, so no
    // product can overflow.
    std::uint64_t tsc_at(Nanos t) const {
        std::uint64_t mhz = profile_.tsc_mhz;
        return t / kMicro * mhz + t % kMicro * mhz / kMicro;
    }
    std::int64_t ticks_at(Nanos t) const {
        constexpr std::uint64_t hz = 1193180;
        return profile_.tick_origin + std::int64_t(t / kSecond * hz + t % kSecond * hz / kSecond);
    }

    // --- ports
    // Handlers are asked in order; `first` puts one ahead of all others (a
    // test's stand-in for a board part, say).
    void add_port_handler(PortHandler& handler, bool first = false);
    void remove_port_handler(PortHandler& handler);

    // --- observation
    const std::vector<Access>& access_log() const { return log_; }
    void clear_access_log() { log_.clear(); }
    // Port accesses are counted even when the log is off.
    std::uint64_t port_access_count() const { return port_accesses_; }
    void set_logging(bool on) { logging_ = on; }
    // Runs of time-stamp counter reads with no port access between them: each
    // busy-wait on the counter is one run, so this counts the waits.
    std::uint64_t tsc_read_runs() const { return tsc_runs_ + (tsc_reads_ != tsc_reads_at_access_); }
    std::uint64_t tsc_reads() const { return tsc_reads_; }
    // Reads of the tick counter, so tests can see how often a clock was asked.
    std::uint64_t tick_reads() const { return tick_reads_; }

    // --- parts of the board
    Chipset& chipset() { return *chipset_; }
    Gpio& gpio() { return *gpio_; }
    I2cBus& bus(int module) { return *buses_.at(module); }
    SlaveDecoder& decoder(int module) { return *decoders_.at(module); }
    Controller& controller(int module) { return *controllers_.at(module); }
    // Both buses' line history (I2cBus::keep_history): kept unless switched
    // off, as a long session does that has no use for it.
    void keep_line_history(bool on);
    // Starts writing a VCD trace of both modules' lines, its timestamps in
    // units of `resolution` ns; closed with the board. A trace replays the
    // lines from time 0, so it refuses (std::logic_error) once a change has
    // gone by unrecorded.
    VcdTrace& start_trace(const std::string& path, Nanos resolution = 1);
    VcdTrace* trace() { return trace_.get(); }

    // Expires as the board goes: objects that attach to it from outside (a
    // remote master, a line fault) may outlive it and must then let go of
    // nothing.
    std::weak_ptr<const void> lifetime() const { return alive_; }

  private:
    // Which handler answered a port, remembered until the map of ports can
    // have changed: handlers come or go, or a configuration write (which is
    // what moves the controllers' block).
    struct PortSlot {
        std::uint32_t port = ~0u;
        PortHandler* handler = nullptr;
    };
    // A queued event. A cancelled one stays in the heap, marked, until its
    // time comes: finding and re-heaping it would cost more than skipping it.
    struct Event {
        Nanos when;
        EventId id;
        std::function<void()> fn;
        bool cancelled = false;
    };
    struct Later {
        bool operator()(const Event& a, const Event& b) const {
            return a.when != b.when ? a.when > b.when : a.id > b.id;
        }
    };
    PortHandler* handler_for(std::uint16_t port) {
        // Low and high byte both pick the slot: the controller block's ports
        // and its other places share their low byte.
        PortSlot& slot = port_cache_[(port ^ port >> 8) % port_cache_.size()];
        if (slot.port == port) return slot.handler;
        return look_up(port, slot);
    }
    PortHandler* look_up(std::uint16_t port, PortSlot& slot);
    void forget_ports() { port_cache_.fill(PortSlot{}); }
    void record(std::uint16_t port, unsigned width, Dir dir, std::uint32_t value) {
        ++port_accesses_;
        // A run of counter reads ends at a port access: counted here, where
        // it is rarer than at each read.
        tsc_runs_ += tsc_reads_ != tsc_reads_at_access_;
        tsc_reads_at_access_ = tsc_reads_;
        if (logging_) log_access(port, width, dir, value);
    }
    void log_access(std::uint16_t port, unsigned width, Dir dir, std::uint32_t value);

    Profile profile_;
    Nanos now_ = 0;
    bool irq_enabled_ = true;
    // A binary heap, earliest first (std::push_heap/pop_heap with Later):
    // unlike std::priority_queue it lets the event run be moved out, not
    // copied, and its storage is kept from event to event, so a queue in
    // steady state allocates nothing (a callable of a pointer or two, as the
    // bit engine schedules, is kept inside std::function).
    std::vector<Event> events_;
    EventId next_event_ = 1;
    std::uint64_t events_run_ = 0;
    // When the earliest queued event falls due (possibly a cancelled one);
    // the largest time when the queue is empty.
    Nanos next_due_ = ~Nanos(0);
    std::vector<PortHandler*> handlers_;
    std::array<PortSlot, 256> port_cache_{};
    std::vector<Access> log_;
    bool logging_ = true;
    std::uint64_t port_accesses_ = 0;
    std::uint64_t tsc_reads_ = 0;
    std::uint64_t tsc_runs_ = 0;
    std::uint64_t tick_reads_ = 0;
    std::uint64_t tsc_reads_at_access_ = 0;
    // The last counter answer, carried forward by rdtsc: at time `at` the
    // count is `count` and `rest` thousandths of a count (t * MHz = count *
    // 1000 + rest); a read of cost `step` adds step_count and step_rest.
    struct TscAnswer {
        Nanos at = ~Nanos(0);
        std::uint64_t count = 0;
        std::uint64_t rest = 0;
        Nanos step = 0;
        std::uint64_t step_count = 0;
        std::uint64_t step_rest = 0;
    };
    TscAnswer tsc_;
    std::uint64_t rdtsc_resync();

    std::unique_ptr<Chipset> chipset_;
    std::unique_ptr<Gpio> gpio_;
    std::vector<std::unique_ptr<I2cBus>> buses_;
    std::vector<std::unique_ptr<SlaveDecoder>> decoders_;
    std::vector<std::unique_ptr<Controller>> controllers_;
    std::unique_ptr<VcdTrace> trace_;
    std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
};

// The board the seam forwards to. Tests install their own; a program that
// runs without one gets the default board, configured from ORVKIT_SIM.
void install(std::unique_ptr<Board> board);
bool installed();

namespace detail {
// The installed board, for the seam's fast path; the slot in board.cpp owns it.
inline Board* installed_board = nullptr;
Board& make_current();
}  // namespace detail

inline Board& current() {
    if (Board* b = detail::installed_board) return *b;
    return detail::make_current();
}

}  // namespace orvsim
