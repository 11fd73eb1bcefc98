// SPDX-License-Identifier: MIT
#include <stdio.h>
#include <orvkit/common.h>
#include <orvkit/i2c.h>

int main(void) {
    /* I2C0 in software mode 32 (the sensor's repeated start), 100 us per half bit */
    if (!orvkit_SetOVVer(OV_100) || !i2c_InitSW(I2CSW_STOP_RESTART, 100)) {
        printf("cannot open I2C0: %s\n", orvkit_GetErrMsg());
        return 1;
    }
    unsigned int v = 0xFFFF; /* what a failed read returns */
    /* write one byte (register 0x42) to address 0x01, then read one byte back */
    if (i2cmaster_StartN(0, 0x01, 0, 1) && i2cmaster_SetRestartN(0, 1, 1) &&
        i2cmaster_WriteN(0, 0x42))
        v = i2cmaster_ReadN(0);
    if (v == 0xFFFF)
        printf("no reading: %s (error %d)\n", orvkit_GetErrMsg(), orvkit_GetErrCode());
    else
        printf("distance byte: %u\n", v);
    i2c_Close();
    return v == 0xFFFF;
}
