// SPDX-License-Identifier: MIT
#include "sensor.h"

#include <orvkit/common.h>
#include <orvkit/i2c.h>

extern "C" {

bool i2c0master_StartN(unsigned char addr, unsigned char rwbit, int count) {
    return i2cmaster_StartN(0, addr, rwbit, count);
}

bool i2c0master_SetRestartN(unsigned char rwbit, int count) {
    return i2cmaster_SetRestartN(0, rwbit, count);
}

bool i2c0master_WriteN(unsigned char value) {
    return i2cmaster_WriteN(0, value);
}

unsigned int i2c0master_ReadN(void) {
    return i2cmaster_ReadN(0);
}

bool i2c_SensorReadEX(unsigned char addr, const unsigned char* data, int datalen,
                      unsigned char* buf, int buflen) {
    // The restart count is taken on trust by i2cmaster_SetRestartN. With no
    // byte to read, the last register write would turn into a repeated start
    // that nothing ever reads from, leaving the module mid-transaction and
    // the sensor holding the bus. Refuse before the start goes out, with the
    // same words the counted start uses for its own count.
    if (buflen < 1) {
        err_SetMsg(ERR_I2C_USAGE, "the number of bytes to read/write must > 0");
        return false;
    }
    // A missing buffer would be found only after the start went out: the
    // device would be left mid-transaction, holding the bus.
    if (buf == nullptr || (datalen > 0 && data == nullptr)) {
        err_SetMsg(ERR_I2C_USAGE, "%s() was given a null buffer", "i2c_SensorReadEX");
        return false;
    }
    if (!i2c0master_StartN(addr, 0, datalen)) return false;
    if (!i2c0master_SetRestartN(1, buflen)) return false;
    for (int i = 0; i < datalen; ++i)
        if (!i2c0master_WriteN(data[i])) return false;
    for (int i = 0; i < buflen; ++i) {
        unsigned int value = i2c0master_ReadN();
        if (value == 0xFFFF) return false;
        buf[i] = (unsigned char)value;
    }
    return true;
}

bool i2c_SensorRead(unsigned char addr, unsigned char reg, unsigned char* buf, int count) {
    return i2c_SensorReadEX(addr, &reg, 1, buf, count);
}
}
