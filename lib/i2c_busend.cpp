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

// Refuses a module that has no master side to end: closed, or slave.
bool check_master_side(int mod, const char* operation) {
    if (!check_i2c_module(mod, operation)) return false;
    int action = I2C_module[mod].action;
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

// After a stop or a recovery nothing of the transaction is left: the module
// is idle, no repeated start or count pending, and what a failed read left
// the controller to finish is ended too.
void end_master_side(int mod) {
    change_action(mod, ACT_MASTER_ENDED);
    I2C_module[mod].rsInfo.pending = 0;
    I2C_module[mod].count = 0;
    I2C_module[mod].readLeft = READ_LEFT_NONE;
}

}  // namespace

bool bus_free(int mod) {
    return backend(mod).bus_free(mod);
}

bool end_with_stop(int mod) {
    bool free = backend(mod).stop_now(mod);
    end_master_side(mod);
    return free;
}

extern "C" {

bool i2cmaster_Stop(int mod) {
    if (!check_master_side(mod, __func__)) return false;
    if (end_with_stop(mod)) return true;
    backend(mod).report_held(mod, "the stop");
    return false;
}

bool i2c_IsBusFree(int mod) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_module[mod].action == I2CACT_DISABLED) {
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
    // A read the controller finishes on its own is ended with a stop first:
    // cut off by the pins going to GPIO, it would go on once they come back
    // and hold the bus past the recovery's own stop.
    if (I2C_module[mod].readLeft != READ_LEFT_NONE) backend(mod).stop_now(mod);
    bool free = backend(mod).recover(mod, r);
    end_master_side(mod);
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
