// SPDX-License-Identifier: MIT
// The end of a transaction on either back end: the stop after a failure,
// whether the bus is free, and the recovery of a bus a device holds.
#include <orvkit/i2c_xfer.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include "i2c_private.h"
#include "i2c_xfer_private.h"

const volatile sig_atomic_t* I2C_cancelFlag = nullptr;

namespace {

// How long the controller may take to make its stop: a byte it is still
// receiving at a slow clock comes first.
const uint32_t STOP_LIMIT_MS = 100;
// The controller's pins lent to GPIO for a recovery get a half bit of a
// 100 kHz bus per step.
const uint32_t HW_RECOVERY_DELAY_US = 5;

uint8_t scl_bit(int mod) {
    return uint8_t(1u << (4 + 2 * mod));
}
uint8_t sda_bit(int mod) {
    return uint8_t(2u << (4 + 2 * mod));
}
bool line_high(uint8_t bit) {
    return (io_inpb(GPIO3_DATA) & bit) != 0;
}

bool is_master_state(int action) {
    return action == I2CACT_MASTER_WRITE || action == I2CACT_MASTER_READ ||
           action == I2CACT_MASTER_READING || action == I2CACT_MASTER_LASTREAD;
}

// A stop made on the pins from any point of a transaction: the clock pulled
// low first with SDA left as it is, so that pulling SDA low next makes no
// start condition; then the engine's own stop.
void pin_stop(int mod, uint32_t delay) {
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

// The controller's stop: the stop bit, then a bounded wait until it has been
// made and the bus is no longer busy.
bool controller_stop(int mod) {
    i2cmaster_SetStopBit(mod);
    uint32_t start = timer_nowtime();
    while (i2cmaster_CheckStopBit(mod) || i2c_CheckBusBusy(mod)) {
        if (timer_nowtime() - start > STOP_LIMIT_MS) return false;
        // A receive under way ends with the stop only once its byte is
        // fetched.
        if (i2c_CheckRXRdy(mod)) i2c_ReadDataREG(mod);
        delay_us(10);
    }
    // Nothing from the ended transaction may be taken for the next one's: a
    // byte left received, a transmission or an error reported.
    i2c_ClearSTAT(mod, I2CSTAT_RXRDY | I2CSTAT_TXDONE | I2CSTAT_ARLOSS | I2CSTAT_ACKERR);
    return true;
}

// Refuses a module that has no master side to end: closed, or slave.
bool check_master_side(int mod, const char* operation) {
    if (!check_i2c_module(mod, operation)) return false;
    int action = I2C_action[mod];
    if (action == I2CACT_DISABLED) {
        err_SetMsg(ERR_I2C_USAGE, "must enable the I2C module first");
        return false;
    }
    if (action != I2CACT_IDLE && !is_master_state(action)) {
        err_SetMsg(ERR_I2C_USAGE, "can't use %s() when I2C%d is slave", operation, mod);
        return false;
    }
    return true;
}

void held_error(int mod, const char* after) {
    if (is_sw(mod)) {
        err_SetMsg(ERR_I2C_BUS, "I2C%d bus still held after %s (%s low)", mod, after,
                   line_high(scl_bit(mod)) ? "SDA" : "SCL");
    } else {
        err_SetMsg(ERR_I2C_BUS, "I2C%d bus still busy after %s", mod, after);
    }
}

// Clock pulses with SDA released until SDA reads high, then a stop; on the
// module's pins, which are GPIO pins now.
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

// The same on the controller's pins, lent to GPIO for the time of it (the
// controller lets go of them meanwhile) and then given back with their
// direction bits as they were; the data bits stay at 1, the released
// state, which is what the controller's open left. The controller, which
// may still take itself for the master of the transaction that was cut
// off, ends that with its own stop.
bool pulse_and_stop_on_gpio(int mod, I2CRecovery& r) {
    uint8_t bits = pin_bits(mod);
    uint32_t function = read_sb_reg(SB_PIN_FUNCTION) & OLD_I2CGPIO3MASK[mod];
    uint8_t dir = io_inpb(GPIO3_DIR) & bits;
    write_sb_reg(SB_PIN_FUNCTION, read_sb_reg(SB_PIN_FUNCTION) & ~OLD_I2CGPIO3MASK[mod]);
    pulse_and_stop(mod, HW_RECOVERY_DELAY_US, r);
    io_outpb(GPIO3_DIR, uint8_t((io_inpb(GPIO3_DIR) & ~bits) | dir));
    write_sb_reg(SB_PIN_FUNCTION,
                 (read_sb_reg(SB_PIN_FUNCTION) & ~OLD_I2CGPIO3MASK[mod]) | function);
    if (r.sclHeld) return false;
    bool free = controller_stop(mod);
    r.busFree = r.busFree && free;
    return r.busFree;
}

}  // namespace

bool bus_free(int mod) {
    return is_sw(mod) ? pins_free(mod) : !i2c_CheckBusBusy(mod);
}

bool end_with_stop(int mod) {
    bool free;
    if (is_sw(mod)) {
        pin_stop(mod, I2CSW_delay[mod]);
        free = pins_free(mod);
    } else {
        free = controller_stop(mod);
    }
    if (is_master_state(I2C_action[mod])) I2C_action[mod] = I2CACT_IDLE;
    I2C_rsInfo[mod].pending = 0;
    I2C_count[mod] = 0;
    // What a failed read left the controller to finish is ended too.
    I2C_readLeft[mod] = READ_LEFT_NONE;
    return free;
}

extern "C" {

bool i2cmaster_Stop(int mod) {
    if (!check_master_side(mod, __func__)) return false;
    if (end_with_stop(mod)) return true;
    held_error(mod, "the stop");
    return false;
}

bool i2c_IsBusFree(int mod) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_action[mod] == I2CACT_DISABLED) {
        err_SetMsg(ERR_I2C_USAGE, "must enable the I2C module first");
        return false;
    }
    return bus_free(mod);
}

bool i2c_RecoverBus(int mod, I2CRecovery* result) {
    I2CRecovery r = {false, false, 0, false};
    if (!check_master_side(mod, __func__)) {
        if (result) *result = r;
        return false;
    }
    // A read the controller finishes on its own is ended by the controller
    // first: cut off by the pins going to GPIO, it would go on once they come
    // back and hold the bus past the recovery's stop.
    if (!is_sw(mod) && I2C_readLeft[mod] != READ_LEFT_NONE) end_read_left_on_bus(mod);
    bool free =
        is_sw(mod) ? pulse_and_stop(mod, I2CSW_delay[mod], r) : pulse_and_stop_on_gpio(mod, r);
    if (is_master_state(I2C_action[mod])) I2C_action[mod] = I2CACT_IDLE;
    I2C_rsInfo[mod].pending = 0;
    I2C_count[mod] = 0;
    // What a failed read left the controller to finish is ended too.
    I2C_readLeft[mod] = READ_LEFT_NONE;
    if (result) *result = r;
    if (r.sclHeld) {
        err_SetMsg(ERR_I2C_BUS, "I2C%d SCL held low: no clock pulse can be given", mod);
        return false;
    }
    if (!free) {
        err_SetMsg(ERR_I2C_BUS, "I2C%d bus still held after recovery (SDA low)", mod);
        return false;
    }
    return true;
}

void i2cmaster_SetCancelFlag(const volatile sig_atomic_t* flag) {
    I2C_cancelFlag = flag;
}

}  // extern "C"
