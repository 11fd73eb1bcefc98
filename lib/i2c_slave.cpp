// SPDX-License-Identifier: MIT
// Polled slave mode on the controller.
#include <orvkit/i2c.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include "i2c_private.h"

extern "C" {

// --- polled slave mode ------------------------------------------------------------

unsigned int i2cslave_Listen(int mod) {
    if (!check_i2c_module(mod, __func__)) return I2C_BYTE_FAILED;
    switch (I2C_module[mod].action) {
        case I2CACT_DISABLED:
            err_SetMsg(ERR_I2C_USAGE, "must enable the I2C module first");
            return I2C_BYTE_FAILED;
        case I2CACT_IDLE:
            if (i2c_IsMaster(mod)) return I2CSLAVE_ISMASTER;
            change_action(mod, ACT_LISTENING);
            return I2CSLAVE_START;
        case I2CACT_SLAVE_IDLE: {
            uint8_t status = i2c_ReadStatREG(mod);
            if (status & I2CSTAT_RXRDY) {
                change_action(mod, ACT_SLAVE_RECEIVED);
                return I2CSLAVE_RXREADY;
            }
            if (status & I2CSTAT_SLAVEEND) {
                i2c_ClearSTAT(mod, I2CSTAT_CLEARABLE);
                change_action(mod, ACT_SLAVE_ENDED);
                return I2CSLAVE_END;
            }
            if (status & I2CSTAT_SLAVEWREQ) {
                change_action(mod, ACT_SLAVE_ASKED);
                return I2CSLAVE_WREQ;
            }
            return I2CSLAVE_WAITING;
        }
        case I2CACT_SLAVE_WREQ:
        case I2CACT_SLAVE_RXREADY:
            err_SetMsg(ERR_I2C_USAGE, "must deal with the salve read/write request");
            return I2C_BYTE_FAILED;
        default:
            err_SetMsg(ERR_I2C_USAGE, "can't use %s() when I2C master is working",
                       "i2cslave_Listen");
            return I2C_BYTE_FAILED;
    }
}

unsigned int i2cslave_Read(int mod) {
    if (!check_i2c_module(mod, __func__)) return I2C_BYTE_FAILED;
    if (I2C_module[mod].action != I2CACT_SLAVE_RXREADY) {
        err_SetMsg(ERR_I2C_USAGE, "slave must read data only when data is ready");
        return I2C_BYTE_FAILED;
    }
    i2c_ClearRXRdy(mod);
    change_action(mod, ACT_SLAVE_SERVED);
    return i2c_ReadDataREG(mod);
}

bool i2cslave_Write(int mod, unsigned char value) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_module[mod].action != I2CACT_SLAVE_WREQ) {
        err_SetMsg(ERR_I2C_USAGE, "slave must write data only when being requested");
        return false;
    }
    i2cslave_ClearSlaveWREQ(mod);
    i2c_WriteDataREG(mod, value);
    wait_for(mod, i2c_CheckTXDone);
    if (!i2c_CheckTXDone(mod)) {
        err_SetMsg(ERR_I2C_BUS, "the I2C module doesn't respond");
        change_action(mod, ACT_SLAVE_ENDED);
        return false;
    }
    i2c_ClearTXDone(mod);
    change_action(mod, ACT_SLAVE_SERVED);
    return true;
}

}  // extern "C"
