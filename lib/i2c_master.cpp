// SPDX-License-Identifier: MIT
// Master transactions on either back end: single-step and counted operations,
// stop and repeated start.
#include <orvkit/i2c.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include "i2c_private.h"

// One start (or repeated start) and address byte on the controller.
static bool i2cmaster_Start1(int mod, unsigned char addr, unsigned char rwbit) {
    if (!i2c_IsMaster(mod)) {
        err_SetMsg(ERR_I2C_USAGE, "can't start a transaction in Slave state");
        return false;
    }
    i2cmaster_WriteAddrREG(mod, addr, rwbit);
    return check_TX_done(mod);
}

// A read that failed because its byte had not come is finished by the
// controller on its own once the device lets go, and then holds the bus:
// after an acknowledged byte for the next one, after a repeated start into a
// read (its address acknowledged) for that read's first byte, after a
// repeated start into a write for the first byte to send. Before a new
// transaction goes out, that is ended: a read with one more byte, not
// acknowledged, then the stop. Its status bits go with it, so the new
// transaction's waits see only its own.
void end_read_left_on_bus(int mod) {
    uint8_t left = I2C_readLeft[mod];
    I2C_readLeft[mod] = READ_LEFT_NONE;
    bool reading = left == READ_LEFT_ACKED;
    if (left == READ_LEFT_ACKED) {
        wait_for(mod, i2c_CheckRXRdy);
    } else if (left == READ_LEFT_RESTART && wait_for(mod, i2c_CheckTXDone)) {
        // A refused address or a lost bus began nothing: the stop alone ends it.
        uint8_t status = i2c_ReadStatREG(mod);
        reading = I2C_rsInfo[mod].rwbit &&
                  (status & (I2CSTAT_TXDONE | I2CSTAT_ACKERR | I2CSTAT_ARLOSS)) == I2CSTAT_TXDONE;
    }
    if (left != READ_LEFT_STOP) i2cmaster_SetStopBit(mod);
    if (reading) {
        i2c_ClearRXRdy(mod);
        i2c_ReadDataREG(mod);
        wait_for(mod, i2c_CheckRXRdy);
    }
    wait_for_stop(mod);
    i2c_ClearSTAT(mod, I2CSTAT_TXDONE | I2CSTAT_RXRDY | I2CSTAT_ACKERR | I2CSTAT_ARLOSS);
}

extern "C" {

// --- master transactions, single step ----------------------------------------

static uint8_t read_or_write(uint8_t rwbit) {
    return rwbit ? I2CACT_MASTER_READ : I2CACT_MASTER_WRITE;
}

bool i2cmaster_Start(int mod, unsigned char addr, unsigned char rwbit) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_action[mod] != I2CACT_IDLE) {
        err_SetMsg(ERR_I2C_USAGE, "can't start a transaction because I2C%d isn't idle", mod);
        return false;
    }
    I2C_rsInfo[mod].pending = 0;
    // Any non-zero bit reads, on both back ends: the address byte gets 1.
    rwbit = rwbit ? 1 : 0;
    bool ok;
    if (is_sw(mod)) {
        ok = i2csw_Start(mod, addr, rwbit, false);
    } else {
        if (I2C_readLeft[mod] != READ_LEFT_NONE) end_read_left_on_bus(mod);
        ok = true;
        // High-speed mode begins every transaction with the master code 0x0E.
        if (I2C_speedMode[mod] == I2CMODE_HIGHSPEED) ok = i2cmaster_Start1(mod, 7, 0);
        if (ok) ok = i2cmaster_Start1(mod, addr, rwbit);
    }
    if (ok) {
        I2C_action[mod] = read_or_write(rwbit);
        I2C_curAddr[mod] = addr;
    }
    return ok;
}

bool i2cmaster_Write(int mod, unsigned char value) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_action[mod] != I2CACT_MASTER_WRITE) {
        err_SetMsg(ERR_I2C_USAGE, "must start a correct transaction before writing data");
        return false;
    }
    bool ok;
    if (is_sw(mod)) {
        ok = i2csw_Write(mod, value);
    } else {
        i2c_WriteDataREG(mod, value);
        ok = check_TX_done(mod);
    }
    if (!ok) I2C_action[mod] = I2CACT_IDLE;
    return ok;
}

// Carries out the module's pending repeated start; the state and count follow
// the record when it succeeds.
static bool do_restart(int mod, bool hw_already_sent) {
    RestartRecord& rs = I2C_rsInfo[mod];
    rs.pending = 0;
    bool ok;
    if (is_sw(mod))
        ok = i2csw_Start(mod, rs.addr, rs.rwbit, true);
    else if (hw_already_sent)
        // After a read the controller sends it on its own.
        ok = check_TX_done(mod);
    else
        ok = i2cmaster_Start1(mod, rs.addr, rs.rwbit);
    if (ok) {
        I2C_action[mod] = read_or_write(rs.rwbit);
        I2C_count[mod] = rs.count;
    }
    return ok;
}

bool i2cmaster_WriteLast(int mod, unsigned char value) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (!i2cmaster_Write(mod, value)) return false;
    I2C_action[mod] = I2CACT_IDLE;
    if (I2C_rsInfo[mod].pending) return do_restart(mod, false);
    if (is_sw(mod)) {
        i2csw_Stop(mod);
        return true;
    }
    i2cmaster_SetStopBit(mod);
    return check_STOP_done(mod);
}

// Tells the controller how the read ends: with the pending repeated start
// (its address byte goes out after the next byte) or with a stop.
static void program_read_end(int mod) {
    const RestartRecord& rs = I2C_rsInfo[mod];
    if (rs.pending) {
        i2cmaster_WriteAddrREG(mod, rs.addr, rs.rwbit);
        delay_us(150);
    } else {
        i2cmaster_SetStopBit(mod);
    }
}

unsigned int i2cmaster_Read1(int mod, bool secondlast) {
    if (!check_i2c_module(mod, __func__)) return 0xFFFF;
    switch (I2C_action[mod]) {
        case I2CACT_MASTER_READING:
            break;
        case I2CACT_MASTER_LASTREAD:
            err_SetMsg(ERR_I2C_USAGE, "call i2cmaster_ReadLast() to read the last byte");
            return 0xFFFF;
        case I2CACT_MASTER_READ:
            // The first read of the data register only lets the controller
            // receive the first byte.
            if (!is_sw(mod)) i2c_ReadDataREG(mod);
            I2C_action[mod] = I2CACT_MASTER_READING;
            break;
        default:
            err_SetMsg(ERR_I2C_USAGE, "must start a correct transaction before reading data");
            return 0xFFFF;
    }
    if (!is_sw(mod)) {
        if (!check_RX_done(mod)) {
            I2C_action[mod] = I2CACT_IDLE;
            return 0xFFFF;
        }
        if (secondlast) program_read_end(mod);
    }
    if (secondlast) I2C_action[mod] = I2CACT_MASTER_LASTREAD;
    return is_sw(mod) ? i2csw_Read(mod, false) : i2c_ReadDataREG(mod);
}

// The last byte of a read on the controller that goes on, through the
// pending repeated start, into another read. The controller sends the new
// address on its own right after the last byte; once that address is out and
// acknowledged it is in master-receive mode again, and a read of the data
// register would let it receive the new read's first byte, acknowledged,
// before the new read could say where it ends. So the byte is fetched right
// after the poll that saw it ready, and the status is read and cleared after
// the fetch: the transmit-done bit of the new address still clear then proves
// that the fetch came first. That holds while the poll, the fetch and the
// status read take less than the repeated start and the address byte (about
// 3 us at the top clock of 3.3 MHz; port accesses take about 1 us). When the
// bit is already set the fetch may have come too late: the read that has
// begun is ended at once with a stop after the byte under way (one byte not
// acknowledged; where the fetch had let its first byte in, acknowledged,
// that byte and one more not acknowledged), so that nothing more is taken
// from the device and the bus is free, and the read fails with an error that
// says the clock is too fast for it.
static unsigned int read_last_into_read(int mod) {
    I2C_action[mod] = I2CACT_MASTER_READING;
    bool ready = wait_for(mod, i2c_CheckRXRdy);
    unsigned int b = ready ? i2c_ReadDataREG(mod) : 0xFFFF;
    uint8_t status = i2c_ReadStatREG(mod);
    if (!ready && (status & I2CSTAT_RXRDY)) {
        // The byte came after the wait gave up and before this status read:
        // it is still the read's byte. Fetched now, the status read after the
        // fetch decides, as for a byte fetched at once.
        b = i2c_ReadDataREG(mod);
        status = i2c_ReadStatREG(mod);
    }
    i2c_ClearRXRdy(mod);
    if (!eval_RX_status(mod, status)) {
        // Not come at all: the controller still waits for it, with the
        // repeated start asked for, and goes on when the device lets go.
        if (byte_still_coming(status)) I2C_readLeft[mod] = READ_LEFT_RESTART;
        I2C_action[mod] = I2CACT_IDLE;
        return 0xFFFF;
    }
    // A refused address or a lost bus began no read: the repeated start's
    // evaluation reports it.
    if ((status & (I2CSTAT_TXDONE | I2CSTAT_ACKERR | I2CSTAT_ARLOSS)) == I2CSTAT_TXDONE) {
        err_SetMsg(ERR_I2C_BUS,
                   "I2C%d bus clock too fast for a repeated start from a read into a read", mod);
        I2C_rsInfo[mod].pending = 0;
        i2cmaster_SetStopBit(mod);
        // The fetch either let the new read's first byte in or comes next:
        // one more read of the data register after that byte makes the last
        // one the stop ends.
        i2c_ReadDataREG(mod);
        wait_for(mod, i2c_CheckRXRdy);
        i2c_ClearRXRdy(mod);
        i2c_ReadDataREG(mod);
        check_STOP_done(mod);
        // Nothing of this read is left for the next transaction to take.
        i2c_ClearTXDone(mod);
        i2c_ClearRXRdy(mod);
        I2C_action[mod] = I2CACT_IDLE;
        return 0xFFFF;
    }
    return b;
}

unsigned int i2cmaster_ReadLast(int mod) {
    if (!check_i2c_module(mod, __func__)) return 0xFFFF;
    switch (I2C_action[mod]) {
        case I2CACT_MASTER_READING:
            err_SetMsg(ERR_I2C_USAGE, "set Second-Last-Read before calling %s()",
                       "i2cmaster_ReadLast");
            return 0xFFFF;
        case I2CACT_MASTER_LASTREAD:
            I2C_action[mod] = I2CACT_MASTER_READING;
            break;
        case I2CACT_MASTER_READ:
            if (!is_sw(mod)) program_read_end(mod);
            break;
        default:
            err_SetMsg(ERR_I2C_USAGE, "must start a correct transaction before reading data");
            return 0xFFFF;
    }
    unsigned int b;
    if (is_sw(mod)) {
        b = i2csw_Read(mod, true);
    } else if (I2C_rsInfo[mod].pending && I2C_rsInfo[mod].rwbit) {
        // From I2CACT_MASTER_READ the discarded first read comes first.
        if (I2C_action[mod] == I2CACT_MASTER_READ) i2c_ReadDataREG(mod);
        b = read_last_into_read(mod);
    } else {
        b = i2cmaster_Read1(mod, false);
        // A last byte still coming is not acknowledged, and the end asked
        // for follows it.
        if (I2C_readLeft[mod] == READ_LEFT_ACKED)
            I2C_readLeft[mod] = I2C_rsInfo[mod].pending ? READ_LEFT_RESTART : READ_LEFT_STOP;
    }
    I2C_action[mod] = I2CACT_IDLE;
    if (b == 0xFFFF) return 0xFFFF;
    // On the controller the repeated start went out on its own after the
    // last byte; only its transmission is left to wait for.
    if (I2C_rsInfo[mod].pending) return do_restart(mod, true) ? b : 0xFFFF;
    if (is_sw(mod)) {
        i2csw_Stop(mod);
        return b;
    }
    return check_STOP_done(mod) ? b : 0xFFFF;
}

bool i2cmaster_SetRestart(int mod, unsigned char addr, unsigned char rwbit) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_action[mod] != I2CACT_MASTER_WRITE && I2C_action[mod] != I2CACT_MASTER_READ) {
        err_SetMsg(ERR_I2C_USAGE, "wrong time to call %s()", "i2cmaster_SetRestart");
        return false;
    }
    I2C_rsInfo[mod] = RestartRecord{1, addr, uint8_t(rwbit ? 1 : 0), 0};
    return true;
}

// --- master transactions, counted ------------------------------------------------

bool i2cmaster_StartN(int mod, unsigned char addr, unsigned char rwbit, int count) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (count <= 0) {
        err_SetMsg(ERR_I2C_USAGE, "the number of bytes to read/write must > 0");
        return false;
    }
    if (!i2cmaster_Start(mod, addr, rwbit)) return false;
    I2C_count[mod] = count;
    return true;
}

bool i2cmaster_WriteN(int mod, unsigned char value) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_count[mod] == 0) return true;
    if (--I2C_count[mod] == 0) return i2cmaster_WriteLast(mod, value);
    if (!i2cmaster_Write(mod, value)) {
        I2C_count[mod] = 0;
        return false;
    }
    return true;
}

unsigned int i2cmaster_ReadN(int mod) {
    if (!check_i2c_module(mod, __func__)) return 0xFFFF;
    if (I2C_count[mod] == 0) return 0;
    if (--I2C_count[mod] == 0) return i2cmaster_ReadLast(mod);
    unsigned int result = i2cmaster_Read1(mod, I2C_count[mod] == 1);
    if (result == 0xFFFF) I2C_count[mod] = 0;
    return result;
}

bool i2cmaster_SetRestartN(int mod, unsigned char rwbit, int count) {
    if (!check_i2c_module(mod, __func__)) return false;
    // A count below 1 would leave a counted transaction that never ends,
    // every call reporting success: refused as i2cmaster_StartN refuses it.
    if (count <= 0) {
        err_SetMsg(ERR_I2C_USAGE, "the number of bytes to read/write must > 0");
        return false;
    }
    if (!i2cmaster_SetRestart(mod, I2C_curAddr[mod], rwbit)) return false;
    I2C_rsInfo[mod].count = count;
    return true;
}

}  // extern "C"
