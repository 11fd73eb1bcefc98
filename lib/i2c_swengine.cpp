// SPDX-License-Identifier: MIT
// The software bus engine: I2C bus steps on the module's two GPIO port 3 pins,
// and the software back end of the master operations on them.
#include <orvkit/i2c_xfer.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include "i2c_private.h"
#include "i2c_xfer_private.h"

// --- software bus engine ------------------------------------------------------

// Sets both lines of the module: 1 releases a line (input, data 1), 0 pulls
// it low (output, data 0). Direction first, then data, each a read-modify-write
// of the module's own two bits.
void set_pins(int mod, int scl, int sda) {
    int shift = 4 + 2 * mod;
    uint8_t mask = pin_bits(mod);
    uint8_t dir = uint8_t((scl == 0 ? 1u << shift : 0u) | (sda == 0 ? 2u << shift : 0u));
    io_outpb(GPIO3_DIR, uint8_t((io_inpb(GPIO3_DIR) & ~mask) | dir));
    io_outpb(GPIO3_DATA, uint8_t((io_inpb(GPIO3_DATA) & ~mask) | ((2 * sda + scl) << shift)));
}

static int read_sda(int mod) {
    return (io_inpb(GPIO3_DATA) >> (5 + 2 * mod)) & 1;
}

static void sw_wait(int mod) {
    delay_us(I2C_module[mod].swDelay);
}

// A fixed sequence of bus steps, each a pin change followed by one wait.
struct BusStep {
    int scl, sda;
};

template <int N>
static void run_steps(int mod, const BusStep (&steps)[N]) {
    for (const BusStep& step : steps) {
        set_pins(mod, step.scl, step.sda);
        sw_wait(mod);
    }
}

// A start from an idle bus: data falls while the clock is released.
static const BusStep START_STEPS[] = {{1, 1}, {1, 0}};
// A plain repeated start from the end of a byte.
static const BusStep RESTART_STEPS[] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
// A stop, one clock pulse with data released, then a new start: what devices
// that cannot take a plain repeated start need.
static const BusStep STOP_RESTART_STEPS[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 1}, {1, 0}};
// A stop up to its last step: data rises while the clock is released.
static const BusStep STOP_STEPS[] = {{0, 0}, {1, 0}};
// The acknowledge bit of a written byte: data released for the device to
// pull low, sampled at the end of the clock's high half.
static const BusStep ACK_STEPS[] = {{0, 1}, {1, 1}};

bool i2csw_Write(int mod, unsigned char value) {
    for (int bit = 7; bit >= 0; --bit) {
        int v = (value >> bit) & 1;
        set_pins(mod, 0, v);
        sw_wait(mod);
        set_pins(mod, 1, v);
        sw_wait(mod);
        set_pins(mod, 0, v);
    }
    run_steps(mod, ACK_STEPS);
    if (read_sda(mod)) {
        // Both lines stay released; the caller abandons the transaction
        // without a stop.
        err_SetMsg(ERR_I2C_NO_ACK, "receive no ACK after transmitting");
        return false;
    }
    set_pins(mod, 0, 1);
    return true;
}

bool i2csw_Start(int mod, unsigned char addr, unsigned char rwbit, bool restart) {
    if (!restart)
        run_steps(mod, START_STEPS);
    else if (I2C_module[mod].swMode != I2CSW_STOP_RESTART)
        run_steps(mod, RESTART_STEPS);
    else
        run_steps(mod, STOP_RESTART_STEPS);
    set_pins(mod, 0, 0);
    return i2csw_Write(mod, uint8_t((addr * 2) | rwbit));
}

unsigned int i2csw_Read(int mod, bool noack) {
    unsigned int result = 0;
    for (int i = 0; i < 8; ++i) {
        set_pins(mod, 0, 1);
        sw_wait(mod);
        set_pins(mod, 1, 1);
        sw_wait(mod);
        result = ((result << 1) | unsigned(read_sda(mod))) & 0xFF;
    }
    set_pins(mod, 0, 1);
    int ack = noack ? 1 : 0;
    set_pins(mod, 0, ack);
    sw_wait(mod);
    set_pins(mod, 1, ack);
    sw_wait(mod);
    set_pins(mod, 0, ack);
    return result;
}

void i2csw_Stop(int mod) {
    run_steps(mod, STOP_STEPS);
    set_pins(mod, 1, 1);
}

// --- stop and recovery from any point of a transaction ---------------------------

static uint8_t scl_bit(int mod) {
    return uint8_t(1u << (4 + 2 * mod));
}
static uint8_t sda_bit(int mod) {
    return uint8_t(2u << (4 + 2 * mod));
}
static bool line_high(uint8_t bit) {
    return (io_inpb(GPIO3_DATA) & bit) != 0;
}

// A stop made on the pins from any point of a transaction: the clock pulled
// low first with SDA left as it is, so that pulling SDA low next makes no
// start condition; then the engine's own stop.
static void pin_stop(int mod, uint32_t delay) {
    set_pins(mod, 0, line_high(sda_bit(mod)) ? 1 : 0);
    delay_us(delay);
    set_pins(mod, 0, 0);
    delay_us(delay);
    set_pins(mod, 1, 0);
    delay_us(delay);
    set_pins(mod, 1, 1);
}

bool pins_free(int mod) {
    uint8_t both = pin_bits(mod);
    return (io_inpb(GPIO3_DATA) & both) == both;
}

bool pulse_and_stop(int mod, uint32_t delay, I2CRecovery& r) {
    set_pins(mod, 1, 1);
    delay_us(delay);
    r.sdaWasLow = !line_high(sda_bit(mod));
    if (!line_high(scl_bit(mod))) {
        r.sclHeld = true;
        return false;
    }
    while (!line_high(sda_bit(mod)) && r.pulses < I2C_RECOVERY_PULSES && !cancel_requested()) {
        set_pins(mod, 0, 1);
        delay_us(delay);
        set_pins(mod, 1, 1);
        delay_us(delay);
        ++r.pulses;
    }
    pin_stop(mod, delay);
    r.busFree = pins_free(mod);
    return r.busFree;
}

// --- the software back end ----------------------------------------------------------

namespace {

bool sw_start(int mod, uint8_t addr, uint8_t rwbit) {
    return i2csw_Start(mod, addr, rwbit, false);
}
bool sw_restart(int mod, const RestartRecord& rs, bool) {
    return i2csw_Start(mod, rs.addr, rs.rwbit, true);
}
bool sw_write(int mod, uint8_t value) {
    return i2csw_Write(mod, value);
}
bool sw_stop(int mod) {
    i2csw_Stop(mod);
    return true;
}
void sw_begin_read(int) {}
unsigned int sw_read(int mod, bool) {
    return i2csw_Read(mod, false);
}
unsigned int sw_read_last(int mod, bool) {
    return i2csw_Read(mod, true);
}
bool sw_stop_now(int mod) {
    pin_stop(mod, I2C_module[mod].swDelay);
    return pins_free(mod);
}
bool sw_recover(int mod, I2CRecovery& r) {
    return pulse_and_stop(mod, I2C_module[mod].swDelay, r);
}
void sw_report_held(int mod, const char* after) {
    err_SetMsg(ERR_I2C_BUS, "I2C%d bus still held after %s (%s low)", mod, after,
               line_high(scl_bit(mod)) ? "SDA" : "SCL");
}

}  // namespace

const I2CBackend I2C_SOFTWARE_BACKEND = {
    sw_start,      sw_restart,  sw_write,
    sw_stop,  // after the last byte written
    sw_begin_read, sw_read,     sw_read_last,
    sw_stop,  // after the last byte read
    pins_free,     sw_stop_now, sw_recover,   sw_report_held,
};
