// SPDX-License-Identifier: MIT
// Bus speed selection: the controller's clock divisors for a requested frequency.
#include <orvkit/i2c.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include "i2c_private.h"

// --- bus speed -----------------------------------------------------------------

static const uint32_t I2C_BASE_CLOCK = 33000000;

// How far the clock of a divisor lies from the request.
static uint32_t clkerr(uint32_t bps, uint32_t divisor) {
    if (divisor == 0) return UINT32_MAX;
    uint32_t achieved = I2C_BASE_CLOCK / divisor;
    return bps > achieved ? bps - achieved : achieved - bps;
}

extern "C" {

uint32_t i2c_SetSpeed(int mod, int mode, uint32_t bps) {
    if (!check_i2c_module(mod, __func__)) return I2C_SPEED_REFUSED;
    if (I2C_module[mod].action != I2CACT_IDLE) {
        err_SetMsg(ERR_I2C_USAGE, "can only set I2C's speed when it is idle");
        return I2C_SPEED_REFUSED;
    }
    if (mode == I2CMODE_AUTO)
        mode = bps <= 100000 ? I2CMODE_STANDARD : bps <= 400000 ? I2CMODE_FAST : I2CMODE_HIGHSPEED;
    uint32_t inner = 255, outer = 128;
    if (bps != 0) {
        inner = 10;
        outer = 1;
        for (uint32_t i = 1; i <= 128; ++i) {
            // In 64 bits: a request of 33,554,432 Hz or more times 128 no
            // longer fits in 32, and such requests end at (10, 1) like every
            // request from 3.3 MHz up.
            uint64_t q = I2C_BASE_CLOCK / (uint64_t(bps) * i);
            if (q <= 9) q = 10;
            if (q > 255) q = 255;
            uint32_t qi = uint32_t(q);
            if (qi <= 254 && clkerr(bps, qi * i) > clkerr(bps, (qi + 1) * i)) ++qi;
            if (clkerr(bps, inner * outer) > clkerr(bps, qi * i)) {
                inner = qi;
                outer = i;
            }
        }
    }
    i2c_SetCLKREG(mod, mode == I2CMODE_STANDARD ? 0 : 1, uint8_t(inner), uint8_t(outer - 1));
    I2C_module[mod].speedMode = mode;
    return I2C_BASE_CLOCK / (inner * outer);
}

}  // extern "C"
