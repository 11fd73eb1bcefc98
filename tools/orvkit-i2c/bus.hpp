// SPDX-License-Identifier: MIT
// orvkit-i2c's use of the library: open and close I2C0, probe an address,
// and run a transfer of messages. Everything goes through the public API.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "syntax.hpp"

namespace orvkit_i2c {

// The only module the board versions let the driver open.
constexpr int kModule = 0;

struct BusOptions {
    bool hw = false;                  // the controller instead of the software bus engine
    std::uint32_t freq = 100000;      // hardware mode: requested bus clock, Hz
    std::uint32_t delay = 100;        // software mode: microseconds per half bit
    int swmode = I2CSW_STOP_RESTART;  // software mode: the sensor's stop + clock + start
    int board = OV_100;               // board version
};

// In hardware mode the controller takes an address byte of the form 0000 1xxx
// (addresses 0x04-0x07) for a high-speed master code, which by definition
// nobody acknowledges, so it reports no missing acknowledge there: whether
// a device answers cannot be told.
inline bool is_master_code(unsigned addr) {
    return addr >= 0x04 && addr <= 0x07;
}

// Set by SIGINT or SIGTERM (the signal's number); the bus operations look
// at it between bytes and give up, so that the caller can end the
// transaction, close the driver and exit in order.
extern volatile std::sig_atomic_t g_signal;
inline bool interrupted() {
    return g_signal != 0;
}

// Selects the board version and opens I2C0. On failure the library's error
// state says why and the driver is closed.
bool open_bus(const BusOptions& options);
void close_bus();

enum class Probe { present, absent, fault };

// Whether a device answers its address: the library's read probe (a start
// with the read bit, and when acknowledged one byte read and left
// unacknowledged), which writes nothing to any device and ends with a stop,
// answered or not. A missing acknowledge is `absent`; any other failure is a
// `fault` of the bus, with the library's error state set. `quick` probes
// with the library's quick write instead: the address with the write bit,
// then the stop.
Probe probe(std::uint8_t addr, bool quick = false);

// Runs the messages as the library's one transfer: a start, then each
// message, the next one joined by a repeated start (a stop, a clock pulse
// and a start in software mode 32), a stop after the last. Read messages get
// their bytes. On failure (ended by the library with a stop) returns false,
// `where` says how far it got ("msg 1 (read from 0x50), byte 3") and the
// library's error state says why. A signal noted in g_signal cancels it
// between bytes.
bool run_transfer(std::vector<Message>& msgs, std::string& where);

// Ends whatever transaction the single master operations left open, with the
// library's stop on either back end (i2cmaster_Stop). True when both lines
// are high afterwards.
bool release_bus(const BusOptions& options);
// Whether a line stayed low after the last release_bus or the last failed
// command (someone else holds the bus); what the end of a signal reports.
extern bool g_bus_held;
// Sets g_bus_held from the lines as they are now (while the driver is open).
void note_bus_state();

// What `recover` found and did.
struct Recovery {
    bool sda_was_low = false;
    bool scl_low = false;  // SCL held low by someone else: nothing a master can do
    int pulses = 0;        // clock pulses given
    bool free = false;     // both lines high after the stop
};

// Bus recovery for a device that holds SDA low (say, after a read was cut
// off in the middle of a byte): the library's, up to nine clock pulses until
// the device lets SDA go, then a stop.
Recovery recover(const BusOptions& options);

}  // namespace orvkit_i2c
