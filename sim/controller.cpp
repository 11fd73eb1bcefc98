// SPDX-License-Identifier: MIT
#include "controller.hpp"

#include <limits>

#include "chipset.hpp"
#include "i2c_slave.hpp"
#include "pin_function.hpp"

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
        addressed_ = true;
        return Ack::ack;
    }
    Ack on_write(std::uint8_t byte) override {
        c_.rx_ = byte;
        c_.set_status(kStatRxRdy);
        hold_ = Hold::received;
        return Ack::hold;
    }
    std::optional<std::uint8_t> on_read() override {
        c_.set_status(kStatSlaveWReq);
        hold_ = Hold::requested;
        return std::nullopt;
    }
    void on_master_ack(bool) override { c_.set_status(kStatTxDone); }
    void on_stop() override {
        if (!addressed_) return;
        addressed_ = false;
        c_.set_status(kStatSlaveEnd);
    }

    // Addressed by a remote master, from its address byte to the stop: the
    // module is in slave mode.
    bool addressed_ = false;
    // Public because Controller tests and clears it when software reads or writes DATA.
    Hold hold_ = Hold::none;

  private:
    Controller& c_;
};

// --------------------------------------------------------------- Controller

Controller::Controller(Board& board, int module)
    : board_(board),
      module_(module),
      engine_(board, board.bus(module), "i2c" + std::to_string(module) + "-controller", *this),
      slave_(std::make_shared<ControllerSlave>(*this)),
      alive_(std::make_shared<Controller*>(this)) {
    engine_.set_connected(pins_on_controller());
    update_phases();
    std::weak_ptr<Controller*> weak = alive_;
    board_.chipset().on_write([weak](std::uint32_t device, std::uint8_t reg) {
        auto p = weak.lock();
        if (!p || !*p || device != pci::kSouthBridge || reg != pci::kPinFunction) return;
        (*p)->engine_.set_connected((*p)->pins_on_controller());
    });
    I2cBus& bus = board_.bus(module);
    monitor_.scl_high = bus.level(Line::scl);
    bus.listen([weak](const LineChange& c) {
        auto p = weak.lock();
        if (p && *p) (*p)->on_line_change(c);
    });
}

Controller::~Controller() {
    *alive_ = nullptr;
    // Another device may have taken the address since, so it is detached only if it is still this
    // slave.
    if (slave_addr_ >= 0 && board_.decoder(module_).device(std::uint8_t(slave_addr_)) == slave_)
        board_.decoder(module_).detach(std::uint8_t(slave_addr_));
}

void Controller::on_line_change(const LineChange& c) {
    if (c.line == Line::scl) {
        monitor_.scl_high = c.level;
        return;
    }
    // SDA moving while SCL is high is a start (falling) or a stop (rising).
    if (monitor_.scl_high) monitor_.busy = !c.level;
}

bool Controller::pins_on_controller() const {
    return board_.chipset().sb(pci::kPinFunction) & pci::pin_function_bit(module_);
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

bool Controller::is_master() const {
    return !slave_->addressed_ && !faults_.not_master;
}

// While this holds, register writes are dropped and a DATA read moves no transfer on.
bool Controller::in_reset() const {
    return board_.now() < reset_until_;
}

std::uint8_t Controller::reg(unsigned k) const {
    switch (k) {
        case kCtrl:
            return std::uint8_t(ctrl_ | (asked_.stop || faults_.stop_latched ? kCtrlStop : 0));
        case kStat: {
            std::uint8_t v = stat_ & kStatClearable;
            if (is_master()) v |= kStatMaster;
            bool busy =
                engine_.holding() || engine_.busy() || (engine_.connected() && monitor_.busy);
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
    std::uint8_t v = reg(k);
    if (k != kData || in_reset()) return v;
    if (slave_->hold_ == ControllerSlave::Hold::received) {
        // Software has the byte: answer it and let the remote master go on.
        slave_->hold_ = ControllerSlave::Hold::none;
        board_.decoder(module_).respond(!(ctrl_ & kCtrlNak));
    } else if (state_ == State::receive) {
        receive_byte();
    }
    return v;
}

void Controller::write_reg(unsigned k, std::uint8_t v) {
    if (in_reset()) return;
    switch (k) {
        case kCtrl:
            write_ctrl(v);
            return;
        case kStat:
            stat_ &= std::uint8_t(~(v & kStatClearable));
            return;
        case kMyAddr:
            myaddr_ = v;
            update_slave_address();
            return;
        case kAddr:
            write_addr(v);
            return;
        case kData:
            write_data(v);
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

void Controller::write_ctrl(std::uint8_t v) {
    ctrl_ = v & std::uint8_t(~kCtrlStop);
    // A 1 written to the stop bit asks for a stop; only the module clears
    // the bit.
    if (!(v & kCtrlStop) || asked_.stop) return;
    asked_.stop = true;
    if (state_ == State::idle)
        stop_done();  // nothing to end
    else if (state_ == State::transmit || state_ == State::held)
        send_stop();
    // Otherwise the step under way, or the next DATA read, ends with it.
}

void Controller::write_addr(std::uint8_t v) {
    addr_ = v;
    if (!is_master()) return;
    switch (state_) {
        case State::idle:
        case State::transmit:
        case State::held:
            send_address(v);
            return;
        default:
            // After the step under way, or at the next DATA read.
            asked_.address = v;
            return;
    }
}

void Controller::write_data(std::uint8_t v) {
    if (slave_->hold_ == ControllerSlave::Hold::requested) {
        slave_->hold_ = ControllerSlave::Hold::none;
        board_.decoder(module_).supply(v);
        return;
    }
    if (!is_master()) return;
    if (state_ == State::transmit)
        send_data(v);
    else if (state_ == State::sending)
        asked_.data = v;  // goes out after the byte under way
}

void Controller::reset_registers() {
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
    update_slave_address();
    state_ = State::idle;
    asked_ = Requests{};
    faults_.stop_latched = false;
    slave_->addressed_ = false;
    monitor_.busy = false;  // the bus monitor starts over too
    reset_until_ =
        faults_.reset_stuck ? std::numeric_limits<Nanos>::max() : board_.now() + kResetTime;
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
    if (faults_.never_done) bits &= std::uint8_t(~(kStatTxDone | kStatRxRdy));
    stat_ |= bits;
}

// ----------------------------------------------------- the master transfers

void Controller::send_address(std::uint8_t byte) {
    state_ = State::addressing;
    address_byte_ = byte;
    asked_.data.reset();
    engine_.start();
}

void Controller::send_data(std::uint8_t byte) {
    state_ = State::sending;
    engine_.write_byte(byte, true);
}

void Controller::receive_byte() {
    // A stop or a new address asked for before this read makes this byte
    // the last one of the read.
    bool last = asked_.stop || asked_.address;
    state_ = last ? State::receiving_last : State::receiving;
    engine_.read_byte(!last);
}

void Controller::send_stop() {
    state_ = State::stopping;
    asked_.data.reset();
    engine_.stop();
}

void Controller::on_start_done(bool ok) {
    if (!ok) {
        lost_bus();
        return;
    }
    engine_.write_byte(address_byte_, true);
}

void Controller::on_byte_written(BitMaster::ByteResult r) {
    if (r.lost) {
        lost_bus();
        return;
    }
    if (state_ == State::sending) {
        state_ = State::transmit;
        set_status(std::uint8_t(kStatTxDone | (r.acked ? 0 : kStatAckErr)));
        next_step();
        return;
    }
    // The address byte. A high-speed master code (0000 1xxx) is
    // acknowledged by nobody.
    bool master_code = (address_byte_ & 0xF8) == 0x08;
    if (!r.acked)
        state_ = State::held;
    else
        state_ = (address_byte_ & 1) ? State::receive : State::transmit;
    set_status(std::uint8_t(kStatTxDone | (r.acked || master_code ? 0 : kStatAckErr)));
    next_step();
}

void Controller::on_byte_read(std::uint8_t byte) {
    rx_ = byte;
    set_status(kStatRxRdy);
    state_ = state_ == State::receiving_last ? State::held : State::receive;
    next_step();
}

void Controller::on_stop_done() {
    state_ = State::idle;
    stop_done();
    if (asked_.address) {
        std::uint8_t a = *asked_.address;
        asked_.address.reset();
        send_address(a);
    }
}

// Arbitration lost: the module has let go of the bus, and what was asked of
// it for this transaction (a stop, an address or byte waiting) goes with it.
void Controller::lost_bus() {
    state_ = State::idle;
    asked_.address.reset();
    asked_.data.reset();
    stop_done();
    set_status(kStatArLoss | kStatTxDone);
}

void Controller::stop_done() {
    asked_.stop = false;
    if (faults_.stop_stuck) faults_.stop_latched = true;
}

// After a step: what was asked for while it went out goes out now, the new
// address first; in master-receive mode the next DATA read goes on instead.
void Controller::next_step() {
    if (state_ == State::receive) return;
    if (asked_.address) {
        std::uint8_t a = *asked_.address;
        asked_.address.reset();
        send_address(a);
    } else if (asked_.stop) {
        send_stop();
    } else if (asked_.data && state_ == State::transmit) {
        std::uint8_t d = *asked_.data;
        asked_.data.reset();
        send_data(d);
    }
}

}  // namespace orvsim
