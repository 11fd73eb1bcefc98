// SPDX-License-Identifier: MIT
/* A program of another project, built against an installed orvkit: it opens
 * I2C0 as the sensor console does, reads the ultrasonic sensor's measurement
 * and a register chip, and shows the library's message for an address
 * nobody answers. Plain C, to show the public headers are C. */
#include <stdio.h>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

/* Writes the register number, then reads count bytes through a repeated
 * start (in software mode 32: a stop, a clock pulse and a start). */
static bool read_regs(unsigned char addr, unsigned char reg, unsigned char* buf, int count) {
    int i;
    if (!i2cmaster_StartN(0, addr, 0, 1)) return false;
    if (!i2cmaster_SetRestartN(0, 1, count)) return false;
    if (!i2cmaster_WriteN(0, reg)) return false;
    for (i = 0; i < count; ++i) {
        unsigned int v = i2cmaster_ReadN(0);
        if (v == 0xFFFF) return false;
        buf[i] = (unsigned char)v;
    }
    return true;
}

int main(void) {
    unsigned char b[3];
    int status = 0;

    if (!orvkit_SetOVVer(OV_100) || !i2c_InitSW(I2CSW_STOP_RESTART, 100)) {
        printf("open: %s\n", orvkit_GetErrMsg());
        return 1;
    }
    if (read_regs(0x01, 0x42, b, 1))
        printf("sensor 0x42: %u\n", b[0]);
    else
        printf("sensor: %s\n", orvkit_GetErrMsg()), status = 1;
    if (read_regs(0x50, 0x00, b, 3))
        printf("chip 0x50: %02x %02x %02x\n", b[0], b[1], b[2]);
    else
        printf("chip: %s\n", orvkit_GetErrMsg()), status = 1;
    if (read_regs(0x33, 0x00, b, 1))
        printf("0x33 answered\n"), status = 1;
    else
        printf("0x33: %s (%d)\n", orvkit_GetErrMsg(), orvkit_GetErrCode());
    i2c_Close();
    return status;
}
