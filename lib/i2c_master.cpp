// SPDX-License-Identifier: MIT
// Master transactions on either back end: single-step and counted operations,
// stop and repeated start.
#include <orvkit/i2c.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include "i2c_private.h"

extern "C" {

// --- master transactions, single step ----------------------------------------

static ActionEvent started(uint8_t rwbit) {
    return rwbit ? ACT_STARTED_READ : ACT_STARTED_WRITE;
}

bool i2cmaster_Start(int mod, unsigned char addr, unsigned char rwbit) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_module[mod].action != I2CACT_IDLE) {
        err_SetMsg(ERR_I2C_USAGE, "can't start a transaction because I2C%d isn't idle", mod);
        return false;
    }
    I2C_module[mod].rsInfo.pending = 0;
    // Any non-zero bit reads, on both back ends: the address byte gets 1.
    rwbit = rwbit ? 1 : 0;
    bool ok = backend(mod).start(mod, addr, rwbit);
    if (ok) {
        change_action(mod, started(rwbit));
        I2C_module[mod].curAddr = addr;
    }
    return ok;
}

bool i2cmaster_Write(int mod, unsigned char value) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_module[mod].action != I2CACT_MASTER_WRITE) {
        err_SetMsg(ERR_I2C_USAGE, "must start a correct transaction before writing data");
        return false;
    }
    bool ok = backend(mod).write(mod, value);
    if (!ok) change_action(mod, ACT_MASTER_ENDED);
    return ok;
}

// Carries out the module's pending repeated start; the state and count follow
// the record when it succeeds.
static bool do_restart(int mod, bool after_read) {
    RestartRecord& rs = I2C_module[mod].rsInfo;
    rs.pending = 0;
    bool ok = backend(mod).restart(mod, rs, after_read);
    if (ok) {
        change_action(mod, started(rs.rwbit));
        I2C_module[mod].count = rs.count;
    }
    return ok;
}

bool i2cmaster_WriteLast(int mod, unsigned char value) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (!i2cmaster_Write(mod, value)) return false;
    change_action(mod, ACT_MASTER_ENDED);
    if (I2C_module[mod].rsInfo.pending) return do_restart(mod, false);
    return backend(mod).stop_after_write(mod);
}

unsigned int i2cmaster_Read1(int mod, bool secondlast) {
    if (!check_i2c_module(mod, __func__)) return I2C_BYTE_FAILED;
    switch (I2C_module[mod].action) {
        case I2CACT_MASTER_READING:
            break;
        case I2CACT_MASTER_LASTREAD:
            err_SetMsg(ERR_I2C_USAGE, "call i2cmaster_ReadLast() to read the last byte");
            return I2C_BYTE_FAILED;
        case I2CACT_MASTER_READ:
            backend(mod).begin_read(mod);
            change_action(mod, ACT_FIRST_READ);
            break;
        default:
            err_SetMsg(ERR_I2C_USAGE, "must start a correct transaction before reading data");
            return I2C_BYTE_FAILED;
    }
    unsigned int b = backend(mod).read(mod, secondlast);
    if (b == I2C_BYTE_FAILED)
        change_action(mod, ACT_MASTER_ENDED);
    else if (secondlast)
        change_action(mod, ACT_SECOND_LAST_READ);
    return b;
}

unsigned int i2cmaster_ReadLast(int mod) {
    if (!check_i2c_module(mod, __func__)) return I2C_BYTE_FAILED;
    bool first;
    switch (I2C_module[mod].action) {
        case I2CACT_MASTER_READING:
            err_SetMsg(ERR_I2C_USAGE, "set Second-Last-Read before calling %s()",
                       "i2cmaster_ReadLast");
            return I2C_BYTE_FAILED;
        case I2CACT_MASTER_LASTREAD:
            first = false;
            break;
        case I2CACT_MASTER_READ:
            first = true;
            break;
        default:
            err_SetMsg(ERR_I2C_USAGE, "must start a correct transaction before reading data");
            return I2C_BYTE_FAILED;
    }
    unsigned int b = backend(mod).read_last(mod, first);
    change_action(mod, ACT_MASTER_ENDED);
    if (b == I2C_BYTE_FAILED) return I2C_BYTE_FAILED;
    // On the controller the repeated start went out on its own after the
    // last byte; only its transmission is left to wait for.
    if (I2C_module[mod].rsInfo.pending) return do_restart(mod, true) ? b : I2C_BYTE_FAILED;
    return backend(mod).stop_after_read(mod) ? b : I2C_BYTE_FAILED;
}

bool i2cmaster_SetRestart(int mod, unsigned char addr, unsigned char rwbit) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_module[mod].action != I2CACT_MASTER_WRITE &&
        I2C_module[mod].action != I2CACT_MASTER_READ) {
        err_SetMsg(ERR_I2C_USAGE, "wrong time to call %s()", "i2cmaster_SetRestart");
        return false;
    }
    I2C_module[mod].rsInfo = RestartRecord{1, addr, uint8_t(rwbit ? 1 : 0), 0};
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
    I2C_module[mod].count = count;
    return true;
}

bool i2cmaster_WriteN(int mod, unsigned char value) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_module[mod].count == 0) return true;
    if (--I2C_module[mod].count == 0) return i2cmaster_WriteLast(mod, value);
    if (!i2cmaster_Write(mod, value)) {
        I2C_module[mod].count = 0;
        return false;
    }
    return true;
}

unsigned int i2cmaster_ReadN(int mod) {
    if (!check_i2c_module(mod, __func__)) return I2C_BYTE_FAILED;
    if (I2C_module[mod].count == 0) return 0;
    if (--I2C_module[mod].count == 0) return i2cmaster_ReadLast(mod);
    unsigned int result = i2cmaster_Read1(mod, I2C_module[mod].count == 1);
    if (result == I2C_BYTE_FAILED) I2C_module[mod].count = 0;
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
    if (!i2cmaster_SetRestart(mod, I2C_module[mod].curAddr, rwbit)) return false;
    I2C_module[mod].rsInfo.count = count;
    return true;
}

}  // extern "C"
