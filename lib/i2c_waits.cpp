// SPDX-License-Identifier: MIT
// Waiting on the controller and evaluating its status after a transmission,
// a reception and a stop.
#include <orvkit/i2c.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include "i2c_private.h"

// --- waiting on the controller --------------------------------------------------

// Up to 100,000 tests in a row, then more tests until the millisecond clock
// has moved on by more than 499 since the second phase began. Reports
// nothing itself: the caller evaluates the status afterwards. True when the
// last test saw the condition, so a caller can act right after that test.
static const int WAIT_POLLS = 100000;
static const uint32_t WAIT_LIMIT_MS = 499;

bool wait_for(int mod, bool (*condition)(int)) {
    for (int n = 0; n < WAIT_POLLS; ++n)
        if (condition(mod)) return true;
    uint32_t t0 = timer_nowtime();
    while (!condition(mod))
        if (timer_nowtime() - t0 > WAIT_LIMIT_MS) return false;
    return true;
}

static bool stop_bit_clear(int mod) {
    return !i2cmaster_CheckStopBit(mod);
}

// The status bits as one evaluation reads them.
static bool arbitration_lost(int mod, uint8_t status) {
    if (!(status & I2CSTAT_ARLOSS)) return false;
    err_SetMsg(ERR_I2C_BUSLOST, "arbitration loss for I2C bus");
    i2cmaster_ClearARLoss(mod);
    return true;
}

static bool master_and_done(int mod, uint8_t status, uint8_t done) {
    if (!(status & I2CSTAT_MASTER)) {
        err_SetMsg(ERR_I2C_BUS, "I2C%d module isn't in Master Mode", mod);
        return false;
    }
    if (!(status & done)) {
        err_SetMsg(ERR_I2C_BUS, "I2C%d module doesn't respond", mod);
        return false;
    }
    return true;
}

// The evaluation after a transmission, on the status as it is now.
static bool eval_TX_done(int mod) {
    uint8_t status = i2c_ReadStatREG(mod);
    i2c_ClearTXDone(mod);
    // Both error bits are looked at and cleared; with both set the missing
    // acknowledge is the error left.
    bool failed = arbitration_lost(mod, status);
    if (status & I2CSTAT_ACKERR) {
        err_SetMsg(ERR_I2C_NO_ACK, "receive no ACK after transmitting");
        i2cmaster_ClearAckErr(mod);
        failed = true;
    }
    return !failed && master_and_done(mod, status, I2CSTAT_TXDONE);
}

bool check_TX_done(int mod) {
    wait_for(mod, i2c_CheckTXDone);
    return eval_TX_done(mod);
}

bool eval_RX_status(int mod, uint8_t status) {
    return !arbitration_lost(mod, status) && master_and_done(mod, status, I2CSTAT_RXRDY);
}

bool byte_still_coming(uint8_t status) {
    return (status & (I2CSTAT_MASTER | I2CSTAT_ARLOSS | I2CSTAT_RXRDY)) == I2CSTAT_MASTER;
}

bool check_RX_done(int mod) {
    wait_for(mod, i2c_CheckRXRdy);
    uint8_t status = i2c_ReadStatREG(mod);
    i2c_ClearRXRdy(mod);
    // Until the caller says how the read was to end, an acknowledged byte.
    if (byte_still_coming(status)) I2C_module[mod].readLeft = READ_LEFT_ACKED;
    return eval_RX_status(mod, status);
}

bool wait_for_stop(int mod) {
    return wait_for(mod, stop_bit_clear);
}

bool check_STOP_done(int mod) {
    // One more look after the wait gave up: a stop made just then still counts.
    if (wait_for_stop(mod) || stop_bit_clear(mod)) return true;
    err_SetMsg(ERR_I2C_BUS, "fail to stop the transaction");
    return false;
}
