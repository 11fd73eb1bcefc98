// SPDX-License-Identifier: MIT
#include "bus.hpp"

#include <orvkit/io.h>

#include "format.hpp"

namespace orvkit_i2c {

volatile std::sig_atomic_t g_signal = 0;

namespace {

// I2C0's pins on GPIO port 3: SCL is bit 4, SDA bit 5. A line is pulled low
// by making its pin an output driving 0, and released by making it an input
// (the pull-up takes it high); the data port reads the line levels.
constexpr std::uint16_t kGpioData = 0x7B;
constexpr std::uint16_t kGpioDir = 0x9B;
constexpr std::uint8_t kScl = 0x10;
constexpr std::uint8_t kSda = 0x20;

void set_lines(bool scl, bool sda, std::uint32_t delay) {
    std::uint8_t low = std::uint8_t((scl ? 0 : kScl) | (sda ? 0 : kSda));
    io_outpb(kGpioDir, std::uint8_t((io_inpb(kGpioDir) & ~(kScl | kSda)) | low));
    io_outpb(kGpioData, std::uint8_t(io_inpb(kGpioData) & ~low));
    delay_us(delay);
}

bool line_high(std::uint8_t bit) {
    return (io_inpb(kGpioData) & bit) != 0;
}

// A stop made on the pins: clock low, data low, clock released, data
// released (data rising while the clock is high).
void gpio_stop(std::uint32_t delay) {
    set_lines(false, line_high(kSda), delay);
    set_lines(false, false, delay);
    set_lines(true, false, delay);
    set_lines(true, true, delay);
}

// The controller's stop: the stop bit, then wait (bounded) until the module
// has made it and the bus is no longer busy.
bool controller_stop() {
    i2cmaster_SetStopBit(kModule);
    std::uint32_t start = timer_nowtime();
    while (i2cmaster_CheckStopBit(kModule) || i2c_CheckBusBusy(kModule)) {
        if (timer_nowtime() - start > 100) return false;
        // A receive under way ends with the stop only once its byte is
        // fetched.
        if (i2c_CheckRXRdy(kModule)) i2c_ReadDataREG(kModule);
        delay_us(10);
    }
    return true;
}

}  // namespace

bool g_bus_held = false;

bool release_bus(const BusOptions& o) {
    bool free;
    if (o.hw) {
        free = controller_stop();
    } else {
        gpio_stop(o.delay);
        free = line_high(kScl) && line_high(kSda);
    }
    g_bus_held = !free;
    return free;
}

Recovery recover(const BusOptions& o) {
    Recovery r;
    set_lines(true, true, o.delay);
    r.sda_was_low = !line_high(kSda);
    if (!line_high(kScl)) {
        r.scl_low = true;
        return r;
    }
    // Each pulse lets a device that is sending a byte move to its next bit;
    // at a 1 bit (or its acknowledge slot) it releases SDA.
    while (!line_high(kSda) && r.pulses < 9 && !interrupted()) {
        set_lines(false, true, o.delay);
        set_lines(true, true, o.delay);
        ++r.pulses;
    }
    gpio_stop(o.delay);
    r.free = line_high(kScl) && line_high(kSda);
    return r;
}

bool open_bus(const BusOptions& o) {
    if (!orvkit_SetOVVer(o.board)) return false;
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

Probe probe(std::uint8_t addr) {
    if (!i2cmaster_Start(kModule, addr, 1))
        return orvkit_GetErrCode() == ERR_I2C_NO_ACK ? Probe::absent : Probe::fault;
    // The device is there whatever the byte is; the read only brings the
    // transaction to its stop.
    i2cmaster_ReadLast(kModule);
    return Probe::present;
}

namespace {

// Ends a read cut short after `done` of its `len` bytes: the device only
// lets SDA go after a byte the master leaves unacknowledged. The library
// reads that last byte only once it has been told, with the byte before,
// that the next one is the last: in the middle of a read that takes one
// acknowledged byte first. The stop follows the unacknowledged byte.
void end_read(std::size_t done, std::size_t len) {
    if (done > 0 && done + 1 < len && i2cmaster_Read1(kModule, true) == 0xFFFF) return;
    i2cmaster_ReadLast(kModule);
}

std::string msg_name(const std::vector<Message>& msgs, std::size_t k) {
    return "msg " + std::to_string(k) + " (" + (msgs[k].read ? "read from " : "write to ") +
           hex_byte(msgs[k].addr) + ")";
}

}  // namespace

bool run_transfer(std::vector<Message>& msgs, std::string& where) {
    for (std::size_t k = 0; k < msgs.size(); ++k) {
        Message& m = msgs[k];
        where = msg_name(msgs, k) + ", address";
        if (k == 0 && !i2cmaster_Start(kModule, m.addr, m.read ? 1 : 0)) return false;
        // The next message is announced before this one's last byte, which
        // then carries out the repeated start instead of the stop.
        bool joined = k + 1 < msgs.size();
        if (joined && !i2cmaster_SetRestart(kModule, msgs[k + 1].addr, msgs[k + 1].read ? 1 : 0))
            return false;
        for (std::size_t i = 0; i < m.len; ++i) {
            bool last = i + 1 == m.len;
            // An interruption is taken between bytes. A device that is
            // sending holds SDA low at its 0 bits, so a read is not simply
            // left: one that goes on to a repeated start runs to its end,
            // a last one ends at once with an unacknowledged byte and its
            // stop.
            if (interrupted() && !(m.read && joined)) {
                where = msg_name(msgs, k) + ", byte " + std::to_string(i) + " (interrupted)";
                if (m.read) end_read(i, m.len);
                return false;
            }
            where = msg_name(msgs, k) + ", byte " + std::to_string(i);
            // The last byte's call also makes the repeated start, and the
            // library reports both alike.
            if (last && joined) where += ", or the start of " + msg_name(msgs, k + 1);
            if (m.read) {
                unsigned v =
                    last ? i2cmaster_ReadLast(kModule) : i2cmaster_Read1(kModule, i + 2 == m.len);
                if (v == 0xFFFF) return false;
                m.data[i] = std::uint8_t(v);
            } else {
                bool ok = last ? i2cmaster_WriteLast(kModule, m.data[i])
                               : i2cmaster_Write(kModule, m.data[i]);
                if (!ok) return false;
            }
        }
    }
    where.clear();
    return true;
}

}  // namespace orvkit_i2c
