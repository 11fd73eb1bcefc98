// SPDX-License-Identifier: MIT
#include "bus.hpp"

#include <orvkit/i2c_xfer.h>

#include "format.hpp"

namespace orvkit_i2c {

volatile std::sig_atomic_t g_signal = 0;

bool g_bus_held = false;

bool release_bus(const BusOptions&) {
    bool free = i2cmaster_Stop(kModule);
    g_bus_held = !free;
    return free;
}

void note_bus_state() {
    if (i2c_InUse()) g_bus_held = !i2c_IsBusFree(kModule);
}

Recovery recover(const BusOptions&) {
    I2CRecovery got{};
    i2c_RecoverBus(kModule, &got);
    Recovery r;
    r.sda_was_low = got.sdaWasLow;
    r.scl_low = got.sclHeld;
    r.pulses = got.pulses;
    r.free = got.busFree;
    return r;
}

bool open_bus(const BusOptions& o) {
    if (!orvkit_SetOVVer(o.board)) return false;
    // The transfers give up between bytes once a signal has come.
    i2cmaster_SetCancelFlag(&g_signal);
    if (!o.hw) return i2c_InitSW(o.swmode, o.delay);
    // 0xFFFF: the controllers stay where the firmware put them.
    if (!i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) return false;
    if (i2c_SetSpeed(kModule, I2CMODE_AUTO, o.freq) == 0xFFFFFFFF) {
        i2c_Close();
        return false;
    }
    return true;
}

void close_bus() {
    i2c_Close();
}

Probe probe(std::uint8_t addr, bool quick) {
    int p = i2cmaster_Probe(kModule, addr, quick ? I2CPROBE_QUICK : I2CPROBE_READ);
    return p == I2CPROBE_PRESENT  ? Probe::present
           : p == I2CPROBE_ABSENT ? Probe::absent
                                  : Probe::fault;
}

namespace {

std::string msg_name(const std::vector<Message>& msgs, std::size_t k) {
    return "msg " + std::to_string(k) + " (" + (msgs[k].read ? "read from " : "write to ") +
           hex_byte(msgs[k].addr) + ")";
}

// How far a failed transfer got, in the words of the tool's messages.
std::string position(const std::vector<Message>& msgs, const I2CTransferPos& at) {
    std::size_t k = std::size_t(at.msg);
    if (k >= msgs.size()) return "";
    std::string where = msg_name(msgs, k);
    if (at.byte < 0) return where + ", address";
    where += ", byte " + std::to_string(at.byte);
    if (orvkit_GetErrCode() == ERR_I2C_CANCELLED) return where + " (interrupted)";
    // The last byte's call also makes the repeated start, and the library
    // reports both alike.
    if (std::size_t(at.byte) + 1 == msgs[k].len && k + 1 < msgs.size())
        where += ", or the start of " + msg_name(msgs, k + 1);
    return where;
}

}  // namespace

bool run_transfer(std::vector<Message>& msgs, std::string& where) {
    std::vector<I2CMessage> list;
    for (Message& m : msgs)
        list.push_back(I2CMessage{m.addr, std::uint16_t(m.read ? I2CMSG_READ : 0),
                                  std::uint16_t(m.len), m.data.data()});
    I2CTransferPos at{0, -1};
    if (i2cmaster_Transfer(kModule, list.data(), int(list.size()), &at)) {
        where.clear();
        return true;
    }
    where = position(msgs, at);
    return false;
}

}  // namespace orvkit_i2c
