// SPDX-License-Identifier: MIT
#include "controller.hpp"

#include <limits>

#include "chipset.hpp"
#include "i2c_slave.hpp"

namespace orvsim {

namespace {
// Register offsets and bits, as the library names them.
constexpr unsigned kCtrl = 0, kStat = 1, kMyAddr = 2, kAddr = 3, kData = 4, kClk1 = 5, kClk2 = 6,
                   kExCtrl = 7;
constexpr std::uint8_t kCtrlNak = 0x01, kCtrlStop = 0x02;
// kStatClearable covers the six latched bits. Master and bus busy are left out because reg() works
// them out at each read.
constexpr std::uint8_t kStatMaster = 0x01, kStatBusBusy = 0x02, kStatSlaveEnd = 0x04,
                       kStatArLoss = 0x08, kStatAckErr = 0x10, kStatTxDone = 0x20,
                       kStatRxRdy = 0x40, kStatSlaveWReq = 0x80, kStatClearable = 0xFC;
constexpr std::uint8_t kClk2Fast = 0x80;
constexpr std::uint8_t kExCtrlReset = 0x80;

// Power-up and reset values of the clock registers: the slowest clock.
constexpr std::uint8_t kClk1Reset = 0xFF, kClk2Reset = 0x7F;
}  // namespace

// ---------------------------------------------------------------- BitMaster

BitMaster::BitMaster(Board& board, I2cBus& bus, const std::string& name)
    : board_(board),
      board_alive_(board.lifetime()),
      bus_(bus),
      driver_(bus.add_driver(name)),
      rival_(bus.add_driver(name + "-rival")),
      self_(std::make_shared<BitMaster*>(this)) {
    // The listener holds only a weak reference to self_, so a line change reported after this
    // object is gone finds nothing to call.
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

// Both phases are in clock units, which wait() turns into nanoseconds. Zero is raised to 1.
void BitMaster::set_phases(std::uint64_t low, std::uint64_t high) {
    low_ = low ? low : 1;
    high_ = high ? high : 1;
}

// While disconnected the engine sees only its own pulls, so a transfer still runs to its end. With
// nobody to pull the acknowledge bit low, its bytes then count as not acknowledged.
bool BitMaster::level(Line line) const {
    if (connected_) return bus_.level(line);
    return !(line == Line::scl ? own_scl_low_ : own_sda_low_);
}

void BitMaster::pull(Line line, bool low) {
    (line == Line::scl ? own_scl_low_ : own_sda_low_) = low;
    // The own_ flags above record what the engine wants even while it is disconnected, so
    // set_connected can apply it to the bus later.
    bus_.pull(driver_, line, low && connected_);
}

void BitMaster::set_connected(bool on) {
    if (on == connected_) return;
    connected_ = on;
    bus_.pull(driver_, Line::scl, own_scl_low_ && connected_);
    bus_.pull(driver_, Line::sda, own_sda_low_ && connected_);
    // Switching can itself make SCL read high, for instance when a slave holds the bus line and
    // the pins move away from it. No line change would come to wake the waiting step, so it is run
    // here.
    if (on_scl_high_ && level(Line::scl)) {
        auto fn = std::move(on_scl_high_);
        on_scl_high_ = nullptr;
        fn();
    }
}

void BitMaster::wait(std::uint64_t units, std::function<void()> fn) {
    // One step is pending at a time; a new one replaces it.
    if (event_) board_.cancel(*event_);
    // The remainder is carried into the next wait so that rounding does not add up. Were there 3
    // units to a nanosecond, three waits of 4 units would last 1, 1 and 2 ns: 4 ns in all, not 3.
    carry_ += units;
    Nanos ns = carry_ / kClockUnitsPerNs;
    carry_ %= kClockUnitsPerNs;
    event_ = board_.schedule_in(ns, [this, fn = std::move(fn)] {
        // Cleared before fn runs, because fn often calls wait() again, which would otherwise
        // cancel an event that has already fired.
        event_.reset();
        fn();
    });
}

void BitMaster::on_change(const LineChange& c) {
    if (c.line != Line::scl || !c.level || !on_scl_high_ || !level(Line::scl)) return;
    // A slave let the clock go: the high phase starts now.
    auto fn = std::move(on_scl_high_);
    // A moved-from std::function has an unspecified value, so the slot is emptied explicitly, and
    // before the call, so that a continuation stored from within fn is kept.
    on_scl_high_ = nullptr;
    fn();
}

// Handles clock stretching: fn runs at once if SCL is high after the release, otherwise it is
// parked until on_change or set_connected sees the line high. Parking has no time limit; abort()
// is what drops it.
void BitMaster::release_scl_then(std::function<void()> fn) {
    pull(Line::scl, false);
    if (level(Line::scl))
        fn();
    else
        on_scl_high_ = std::move(fn);
}

// One bit lasts low_ plus high_ units, plus any stretching. SDA changes a quarter into the low
// phase and is sampled at the end of the high phase. SCL must be held low on entry and is low
// again on return to done, except after lost arbitration. done gets the sampled level, or -1 for
// the loss. The low phase is split by subtraction so nothing is lost to rounding: 10 units become
// 2 and 8.
void BitMaster::clock_bit(bool out, bool arbitrate, std::function<void(int)> done) {
    wait(low_ / 4, [this, out, arbitrate, done = std::move(done)]() mutable {
        pull(Line::sda, !out);
        // The rival pulls SDA low under a 1 bit, since its 0 beside a 0 of ours would show no
        // conflict. Clearing the flag makes one arming cost one arbitration.
        bool rival = arbitrate && out && rival_armed_ && connected_;
        if (rival) {
            rival_armed_ = false;
            bus_.pull(rival_, Line::sda, true);
        }
        wait(low_ - low_ / 4, [this, out, arbitrate, rival, done = std::move(done)]() mutable {
            release_scl_then([this, out, arbitrate, rival, done = std::move(done)]() mutable {
                // The high phase is timed from when SCL really rises, so a stretched clock
                // lengthens the bit and leaves the high phase whole.
                wait(high_, [this, out, arbitrate, rival, done = std::move(done)] {
                    bool sampled = level(Line::sda);
                    // Acknowledge and receive bits pass arbitrate as false, because there a low
                    // SDA from the other side is a normal answer.
                    if (arbitrate && out && !sampled) {
                        // Someone else drives a 0 where we send a 1: they have
                        // the bus. Let both lines go and drop out.
                        pull(Line::sda, false);
                        pull(Line::scl, false);
                        holding_ = false;
                        busy_ = false;
                        if (rival) {
                            // The rival lets SDA go half a high phase later. This is a board event
                            // of its own, not a wait(), so the engine's next step cannot cancel
                            // it, and it holds a weak reference because the engine may be gone by
                            // then. If SCL is still high, bus monitors take that rise as a stop.
                            std::weak_ptr<BitMaster*> weak = self_;
                            board_.schedule_in(high_ / 2 / kClockUnitsPerNs, [weak] {
                                if (auto p = weak.lock())
                                    if (*p) (*p)->bus_.pull((*p)->rival_, Line::sda, false);
                            });
                        }
                        done(-1);
                        return;
                    }
                    pull(Line::scl, true);
                    done(sampled ? 1 : 0);
                });
            });
        });
    });
}

// Makes a start, or a repeated start when the bus is already held. done(true) comes with SCL held
// low, ready for clock_bit; done(false) means the engine does not hold the bus. busy_ is cleared
// before done so that the callback can begin the next step.
void BitMaster::start(std::function<void(bool)> done) {
    busy_ = true;
    if (!holding_) {
        if (!level(Line::scl) || !level(Line::sda)) {
            // The bus is not free: somebody else has it.
            wait(high_, [this, done = std::move(done)] {
                busy_ = false;
                done(false);
            });
            return;
        }
        // SDA falling while SCL is high is the start condition. SCL follows only after a full high
        // phase, so slaves see the two edges apart.
        pull(Line::sda, true);
        holding_ = true;
        wait(high_, [this, done = std::move(done)] {
            pull(Line::scl, true);
            busy_ = false;
            done(true);
        });
        return;
    }
    // Repeated start: SDA up while SCL is low, clock up, then SDA down.
    wait(low_ / 4, [this, done = std::move(done)]() mutable {
        pull(Line::sda, false);
        wait(low_ - low_ / 4, [this, done = std::move(done)]() mutable {
            release_scl_then([this, done = std::move(done)]() mutable {
                wait(high_, [this, done = std::move(done)]() mutable {
                    // With SDA still held low by someone else there can be no falling edge, hence
                    // no repeated start, and the bus is given up.
                    if (!level(Line::sda)) {
                        pull(Line::scl, false);
                        holding_ = false;
                        busy_ = false;
                        done(false);
                        return;
                    }
                    pull(Line::sda, true);
                    wait(high_, [this, done = std::move(done)] {
                        pull(Line::scl, true);
                        busy_ = false;
                        done(true);
                    });
                });
            });
        });
    });
}

void BitMaster::stop(std::function<void()> done) {
    busy_ = true;
    if (!holding_) {
        // There is no stop to make, but done still comes through an event and not from inside
        // stop(), as on the full path.
        wait(0, [this, done = std::move(done)] {
            busy_ = false;
            done();
        });
        return;
    }
    wait(low_ / 4, [this, done = std::move(done)]() mutable {
        // SDA has to be low before the clock rises, so that letting it go in the high phase makes
        // the rising edge that marks a stop.
        pull(Line::sda, true);
        wait(low_ - low_ / 4, [this, done = std::move(done)]() mutable {
            release_scl_then([this, done = std::move(done)]() mutable {
                wait(high_, [this, done = std::move(done)] {
                    pull(Line::sda, false);
                    holding_ = false;
                    busy_ = false;
                    done();
                });
            });
        });
    });
}

// Needs SCL held low by an earlier start. Eight bits go out, highest first, then the receiver's
// acknowledge is sampled; the result carries either that answer or the loss of the bus.
void BitMaster::write_byte(std::uint8_t byte, bool arbitrate,
                           std::function<void(ByteResult)> done) {
    busy_ = true;
    shift_out(byte, 7, arbitrate, std::move(done));
}

// Each bit's callback starts the next bit. The chain passes through board events, so the calls do
// not pile up on the stack.
void BitMaster::shift_out(std::uint8_t byte, int bit, bool arbitrate,
                          std::function<void(ByteResult)> done) {
    if (bit < 0) {
        // The acknowledge bit: SDA let go, the receiver pulls it low.
        clock_bit(true, false, [this, done = std::move(done)](int s) {
            busy_ = false;
            done(ByteResult{s == 0, false});
        });
        return;
    }
    clock_bit((byte >> bit) & 1, arbitrate,
              [this, byte, bit, arbitrate, done = std::move(done)](int s) mutable {
                  // clock_bit has already released both lines and cleared busy_ and holding_.
                  if (s < 0) {
                      done(ByteResult{false, true});
                      return;
                  }
                  shift_out(byte, bit - 1, arbitrate, std::move(done));
              });
}

// Reads eight bits, highest first, then sends the ninth itself. With ack true SDA is pulled low to
// ask for more; otherwise it is left high to end the read.
void BitMaster::read_byte(bool ack, std::function<void(std::uint8_t)> done) {
    busy_ = true;
    shift_in(0, 7, ack, std::move(done));
}

void BitMaster::shift_in(std::uint8_t acc, int bit, bool ack,
                         std::function<void(std::uint8_t)> done) {
    if (bit < 0) {
        // The bit sent is the inverse of ack, since a 0 on the line means acknowledged.
        clock_bit(!ack, false, [this, acc, done = std::move(done)](int) {
            busy_ = false;
            done(acc);
        });
        return;
    }
    // Sending a 1 lets SDA go so that the slave can drive it. For the byte 0xA0, acc becomes 0x80
    // after bit 7 and 0xA0 after bit 5.
    clock_bit(true, false, [this, acc, bit, ack, done = std::move(done)](int s) mutable {
        shift_in(std::uint8_t(acc | (s > 0 ? 1 << bit : 0)), bit - 1, ack, std::move(done));
    });
}

// Drops the step under way without calling its done callback, so the caller has to put its own
// state right, as reset_registers does.
void BitMaster::abort() {
    if (event_) board_.cancel(*event_);
    event_.reset();
    // Emptied before SCL is released below; otherwise the rising clock would run the parked step.
    on_scl_high_ = nullptr;
    // SDA goes first: if SCL is still held low, its rise is not mistaken for a stop.
    pull(Line::sda, false);
    pull(Line::scl, false);
    bus_.pull(rival_, Line::sda, false);
    holding_ = false;
    busy_ = false;
}

// ---------------------------------------------------------- ControllerSlave

// The module's slave side, one device on its module's decoder at the address
// in MYADDR. It holds SCL after every byte received and at every read request
// until software has taken or supplied the byte.
class ControllerSlave : public I2cDevice {
  public:
    // received means a remote master waits for respond(); requested means it waits for supply().
    enum class Hold : std::uint8_t { none, received, requested };

    explicit ControllerSlave(Controller& c) : c_(c) {}

    Ack on_address(bool) override {
        // A module in reset, cut off from its pins or busy as master itself
        // does not answer.
        if (c_.in_reset() || !c_.engine_.connected() || c_.engine_.holding() || c_.engine_.busy())
            return Ack::nack;
        // Marks the transfer as ours, so that on_stop reports its end.
        c_.slave_active_ = true;
        return Ack::ack;
    }
    // The byte lands in the same rx_ that master receive uses. The hold lasts until read_reg sees
    // a DATA read and calls respond(), or a reset refuses the byte.
    Ack on_write(std::uint8_t byte) override {
        c_.rx_ = byte;
        c_.set_status(kStatRxRdy);
        hold_ = Hold::received;
        return Ack::hold;
    }
    // The empty answer says that no byte is ready yet; the next DATA write supplies it through
    // write_reg.
    std::optional<std::uint8_t> on_read() override {
        c_.set_status(kStatSlaveWReq);
        hold_ = Hold::requested;
        return std::nullopt;
    }
    void on_master_ack(bool) override { c_.set_status(kStatTxDone); }
    void on_stop() override {
        // A stop that ends a transfer not addressed to this module raises no status.
        if (!c_.slave_active_) return;
        c_.slave_active_ = false;
        c_.set_status(kStatSlaveEnd);
    }

    // Public because Controller tests and clears it when software reads or writes DATA.
    Hold hold_ = Hold::none;

  private:
    Controller& c_;
};

// --------------------------------------------------------------- Controller

Controller::Controller(Board& board, int module)
    : board_(board),
      module_(module),
      engine_(board, board.bus(module), "i2c" + std::to_string(module) + "-controller"),
      slave_(std::make_shared<ControllerSlave>(*this)),
      alive_(std::make_shared<Controller*>(this)) {
    // The pin routing is read once here and then followed through the write hook below.
    engine_.set_connected(pins_on_controller());
    update_phases();
    std::weak_ptr<Controller*> weak = alive_;
    board_.chipset().on_write([weak](std::uint32_t device, std::uint8_t reg) {
        auto p = weak.lock();
        // The chipset rounds offsets down to a doubleword, so a byte write to 0xCD-0xCF also
        // arrives as 0xCC.
        if (!p || !*p || device != pci::kSouthBridge || reg != 0xCC) return;
        (*p)->engine_.set_connected((*p)->pins_on_controller());
    });
    I2cBus& bus = board_.bus(module);
    // Seeded from the bus, then kept up by the listener, so that an SDA edge is judged by the last
    // clock level reported.
    scl_seen_ = bus.level(Line::scl);
    bus.listen([weak](const LineChange& c) {
        auto p = weak.lock();
        if (!p || !*p) return;
        Controller& self = **p;
        if (c.line == Line::scl) {
            self.scl_seen_ = c.level;
            return;
        }
        // SDA moving while SCL is high is a start (falling) or a stop (rising).
        if (self.scl_seen_) self.bus_busy_ = !c.level;
    });
}

Controller::~Controller() {
    *alive_ = nullptr;
    // Another device may have taken the address since, so it is detached only if it is still this
    // slave.
    if (slave_addr_ >= 0 && board_.decoder(module_).device(std::uint8_t(slave_addr_)) == slave_)
        board_.decoder(module_).detach(std::uint8_t(slave_addr_));
}

bool Controller::pins_on_controller() const {
    return board_.chipset().sb(0xCC) & (module_ == 0 ? 0x2u : 0x4u);
}

// Register 0xD4 places both modules' block, and 0 there means no ports at all. A block at 0xFB00
// puts module 0 at 0xFB00 and module 1 at 0xFB08.
std::uint16_t Controller::base_port() const {
    std::uint32_t block = board_.chipset().sb(0xD4) & 0xFFF0u;
    if (!block) return 0;
    return std::uint16_t(block + 8u * unsigned(module_));
}

bool Controller::claims(std::uint16_t port) const {
    std::uint16_t first = base_port();
    // The 16-bit subtraction wraps for ports below the base, so one comparison checks both ends:
    // 0xFAFF less 0xFB00 is 0xFFFF, not below 8.
    return first && std::uint16_t(port - first) < 8;
}

unsigned Controller::first_divisor() const {
    // This processor's block divides by two more than its CLK1 says; the
    // library writes the divisor less 2 there.
    const Profile& p = board_.profile();
    bool offset = p.nb_signature == signature("ZKR2") && p.nb_revision == 1 && p.sb_revision == 1 &&
                  p.ide_id == 0x101017F3;
    unsigned d = clk1_ + (offset ? 2u : 0u);
    // A divisor of 0 would make the clock period 0, so 1 stands in for it.
    return d ? d : 1;
}

// The fast bit makes the low phase two thirds of the period; otherwise the halves are equal. The
// high phase is what remains, so both add up exactly: 100 units split into 66 and 34. A wait
// already scheduled keeps its old length.
void Controller::update_phases() {
    std::uint64_t cycles = std::uint64_t(first_divisor()) * second_divisor();
    std::uint64_t period = cycles * kUnitsPerBlockCycle;
    if (clk2_ & kClk2Fast)
        engine_.set_phases(period * 2 / 3, period - period * 2 / 3);
    else
        engine_.set_phases(period / 2, period - period / 2);
}

// While this holds, register writes are dropped and a DATA read moves no transfer on.
bool Controller::in_reset() const {
    return board_.now() < reset_until_;
}

// Composes a register's value without side effects; read_reg adds what a DATA read sets going.
std::uint8_t Controller::reg(unsigned k) const {
    switch (k) {
        case kCtrl:
            // The stop bit is not kept in ctrl_. It reads 1 while a stop is outstanding, or for
            // good once latched by the stuck-stop setting, until a reset.
            return std::uint8_t(ctrl_ | (stop_request_ || stop_latched_ ? kCtrlStop : 0));
        case kStat: {
            std::uint8_t v = stat_ & kStatClearable;
            if (is_master()) v |= kStatMaster;
            // The monitor's bus_busy_ counts only while connected, because it watches lines the
            // module is otherwise cut off from. The engine's own activity counts either way.
            bool busy = engine_.holding() || engine_.busy() || (engine_.connected() && bus_busy_);
            if (busy) v |= kStatBusBusy;
            return v;
        }
        case kMyAddr:
            return myaddr_;
        case kAddr:
            return addr_;
        case kData:
            return rx_;
        case kClk1:
            return clk1_;
        case kClk2:
            return clk2_;
        case kExCtrl:
            return std::uint8_t(exctrl_ | (in_reset() ? kExCtrlReset : 0));
        default:
            return 0xFF;
    }
}

// The block sits on a 16-port boundary, so a claimed port's low three bits
// are its register (no second look at the block's place).
std::uint32_t Controller::port_read(std::uint16_t port, unsigned width) {
    unsigned k = port & 7u;
    std::uint32_t v = 0;
    // Registers are read in ascending order, with the side effects of DATA if it is among them.
    // Past register 7 the lanes read 0xFF, so a 2-byte read at offset 7 gives EXCTRL in the low
    // byte and 0xFF above.
    for (unsigned i = 0; i < width; ++i)
        v |= std::uint32_t(k + i < 8 ? read_reg(k + i) : 0xFF) << (8 * i);
    return v;
}

void Controller::port_write(std::uint16_t port, unsigned width, std::uint32_t value) {
    unsigned k = port & 7u;
    // Bytes that would fall beyond register 7 are dropped, not passed on to the other module.
    for (unsigned i = 0; i < width && k + i < 8; ++i)
        write_reg(k + i, std::uint8_t(value >> (8 * i)));
}

std::uint8_t Controller::read_reg(unsigned k) {
    // Taken before the transfer is moved on, so the caller gets the byte already received.
    std::uint8_t v = reg(k);
    if (k != kData || in_reset()) return v;
    if (slave_->hold_ == ControllerSlave::Hold::received) {
        // Software has the byte: answer it and let the remote master go on.
        slave_->hold_ = ControllerSlave::Hold::none;
        // The NAK bit in CTRL refuses the byte, hence the inversion. hold_ is cleared first so
        // that a hold set during this call stands.
        board_.decoder(module_).respond(!(ctrl_ & kCtrlNak));
    } else if (mode_ == Mode::receive && rx_waiting_ && engine_.holding() && !engine_.busy()) {
        // Master receive is paced by DATA reads. The first read after the address returns whatever
        // rx_ held and starts the first byte; a later one returns that byte and starts the next.
        arm_receive();
    }
    return v;
}

void Controller::write_reg(unsigned k, std::uint8_t v) {
    // This covers EXCTRL too, so a second reset request does not prolong the one under way.
    if (in_reset()) return;
    switch (k) {
        case kCtrl:
            ctrl_ = v & std::uint8_t(~kCtrlStop);
            // A 1 written to the stop bit asks for a stop; only the module
            // clears the bit.
            if (!(v & kCtrlStop) || stop_request_) return;
            // An idle engine has finished at once, and a held bus with no step running gets its
            // stop now. In master receive the stop waits for a DATA read, which clocks in one last
            // byte.
            stop_request_ = true;
            if (!engine_.holding() && !engine_.busy())
                stop_done();  // nothing to end
            else if (!engine_.busy() && !(mode_ == Mode::receive && rx_waiting_))
                send_stop();
            // Otherwise the step under way, or the next DATA read, ends with it.
            return;
        case kStat:
            // Writing a 1 clears a bit: with 0x60 set, writing 0x20 leaves 0x40.
            stat_ &= std::uint8_t(~(v & kStatClearable));
            return;
        case kMyAddr:
            myaddr_ = v;
            update_slave_address();
            return;
        case kAddr:
            addr_ = v;
            if (!is_master()) return;
            // A parked address is sent by next_step or after a stop, and a second write replaces
            // it. While a received byte is awaited, it also makes the next byte the last.
            if (engine_.busy() || (mode_ == Mode::receive && rx_waiting_))
                pending_addr_ = v;
            else
                send_address(v);
            return;
        case kData:
            // A remote master waiting for a byte comes before any transmission of our own.
            if (slave_->hold_ == ControllerSlave::Hold::requested) {
                slave_->hold_ = ControllerSlave::Hold::none;
                board_.decoder(module_).supply(v);
            } else if (is_master() && engine_.holding() && mode_ == Mode::transmit) {
                // One byte can wait behind the one being sent; another write replaces it. Until an
                // address byte is acknowledged mode_ is not transmit, and DATA writes are dropped.
                if (engine_.busy())
                    pending_data_ = v;
                else
                    send_data(v);
            }
            return;
        case kClk1:
            clk1_ = v;
            update_phases();
            return;
        case kClk2:
            clk2_ = v;
            update_phases();
            return;
        case kExCtrl:
            exctrl_ = v & std::uint8_t(~kExCtrlReset);
            if (v & kExCtrlReset) reset_registers();
            return;
        default:
            return;
    }
}

void Controller::reset_registers() {
    // First of all, so that no callback of the old transfer runs on the cleared registers.
    engine_.abort();
    // A remote master waiting on us gets a not-acknowledge or an idle bus.
    SlaveDecoder& decoder = board_.decoder(module_);
    if (slave_->hold_ == ControllerSlave::Hold::received) decoder.respond(false);
    if (slave_->hold_ == ControllerSlave::Hold::requested) decoder.supply(0xFF);
    slave_->hold_ = ControllerSlave::Hold::none;
    ctrl_ = stat_ = myaddr_ = addr_ = rx_ = exctrl_ = 0;
    clk1_ = kClk1Reset;
    clk2_ = kClk2Reset;
    update_phases();
    // MYADDR is 0 now, so this takes the slave off the decoder.
    update_slave_address();
    mode_ = Mode::none;
    rx_waiting_ = false;
    pending_addr_.reset();
    pending_data_.reset();
    stop_request_ = stop_latched_ = false;
    slave_active_ = false;
    bus_busy_ = false;  // the bus monitor starts over too
    // A stuck reset ends at the largest time there is, so in_reset() stays true.
    reset_until_ = reset_stuck_ ? std::numeric_limits<Nanos>::max() : board_.now() + kResetTime;
}

void Controller::update_slave_address() {
    // The address sits above the lowest bit: MYADDR 0xA0 answers at 0x50.
    int address = myaddr_ >> 1;
    if (address == slave_addr_) return;
    SlaveDecoder& decoder = board_.decoder(module_);
    if (slave_addr_ >= 0 && decoder.device(std::uint8_t(slave_addr_)) == slave_)
        decoder.detach(std::uint8_t(slave_addr_));
    // Set before the return below, so that -1 means nothing of ours is attached.
    slave_addr_ = -1;
    // Address 0 is the general call, which the module does not answer.
    if (address == 0) return;
    decoder.attach(std::uint8_t(address), slave_);
    slave_addr_ = address;
}

void Controller::set_status(std::uint8_t bits) {
    // With never_done_ set, completed bytes go unreported, while error, loss and slave bits still
    // come through.
    if (never_done_) bits &= std::uint8_t(~(kStatTxDone | kStatRxRdy));
    stat_ |= bits;
}

// Sends a start, or a repeated start if the bus is held, then the address byte. Clearing mode_
// keeps DATA accesses from acting as master until the address is acknowledged, and a byte still
// waiting belonged to the previous transaction.
void Controller::send_address(std::uint8_t byte) {
    mode_ = Mode::none;
    rx_waiting_ = false;
    pending_data_.reset();
    engine_.start([this, byte](bool ok) {
        if (!ok) {
            lost_bus();
            return;
        }
        engine_.write_byte(byte, true,
                           [this, byte](BitMaster::ByteResult r) { after_address(byte, r); });
    });
}

void Controller::after_address(std::uint8_t byte, BitMaster::ByteResult r) {
    if (r.lost) {
        lost_bus();
        return;
    }
    // A high-speed master code (0000 1xxx) is acknowledged by nobody.
    bool master_code = (byte & 0xF8) == 0x08;
    // The lowest bit picks the direction: 0xA1 leads to receive, 0xA0 to transmit. In receive, the
    // bus is held until software reads DATA.
    if (r.acked) {
        mode_ = (byte & 1) ? Mode::receive : Mode::transmit;
        rx_waiting_ = mode_ == Mode::receive;
    } else {
        mode_ = Mode::none;
    }
    set_status(std::uint8_t(kStatTxDone | (r.acked || master_code ? 0 : kStatAckErr)));
    next_step();
}

// Arbitration lost: the module has let go of the bus, and what was asked of
// it for this transaction (a stop, an address or byte waiting) goes with it.
void Controller::lost_bus() {
    // Also reached when a start is refused because the bus was not free. rx_waiting_ may stay set,
    // but it counts only together with receive mode.
    mode_ = Mode::none;
    pending_addr_.reset();
    pending_data_.reset();
    stop_done();
    set_status(kStatArLoss | kStatTxDone);
}

void Controller::send_data(std::uint8_t byte) {
    engine_.write_byte(byte, true, [this](BitMaster::ByteResult r) { after_data(r); });
}

void Controller::after_data(BitMaster::ByteResult r) {
    if (r.lost) {
        lost_bus();
        return;
    }
    // A refused byte sets the error bit but keeps the bus and transmit mode; ending the transfer
    // is left to software.
    set_status(std::uint8_t(kStatTxDone | (r.acked ? 0 : kStatAckErr)));
    next_step();
}

void Controller::arm_receive() {
    rx_waiting_ = false;
    // A stop or a new address asked for before this read makes this byte
    // the last one of the read.
    bool last = stop_request_ || pending_addr_;
    // Refusing the last byte tells the slave to let SDA go, which the stop or repeated start that
    // follows needs.
    engine_.read_byte(!last, [this, last](std::uint8_t b) { after_receive(b, last); });
}

void Controller::after_receive(std::uint8_t byte, bool last) {
    rx_ = byte;
    set_status(kStatRxRdy);
    // Leaving receive mode lets next_step go on to the waiting address or stop. A stop requested
    // after the read began came too late, as the byte was already due to be acknowledged, so it
    // takes one more DATA read.
    if (last)
        mode_ = Mode::none;
    else
        rx_waiting_ = true;
    next_step();
}

void Controller::send_stop() {
    pending_data_.reset();
    engine_.stop([this] {
        mode_ = Mode::none;
        stop_done();
        // An address written while the stop was running begins a fresh transaction. The request
        // was cleared first, so the old stop does not end the new transfer.
        if (pending_addr_) {
            std::uint8_t a = *pending_addr_;
            pending_addr_.reset();
            send_address(a);
        }
    });
}

void Controller::stop_done() {
    stop_request_ = false;
    if (stop_stuck_) stop_latched_ = true;
}

// Called when a step ends, to take up what software asked for meanwhile. It does nothing once the
// bus is lost or while another step runs.
void Controller::next_step() {
    if (!engine_.holding() || engine_.busy()) return;
    if (mode_ == Mode::receive && rx_waiting_) return;  // the next DATA read goes on
    // An address goes before a stop: with both waiting, the repeated start is sent first and the
    // stop request stays for the new transfer. A waiting data byte comes last and is dropped by
    // either.
    if (pending_addr_) {
        std::uint8_t a = *pending_addr_;
        pending_addr_.reset();
        send_address(a);
    } else if (stop_request_) {
        send_stop();
    } else if (pending_data_ && mode_ == Mode::transmit) {
        std::uint8_t d = *pending_data_;
        pending_data_.reset();
        send_data(d);
    }
}

}  // namespace orvsim
