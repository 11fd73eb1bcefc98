// SPDX-License-Identifier: MIT
/* Whole transactions from orvkit/i2c_xfer.h: a scan of the bus, a register
 * write and read back, a message list joined by repeated starts, and the
 * sensor's distance register, each failure printed with its message. On the
 * virtual board: ORVKIT_SIM="chip=0x50" ./xfer */
#include <stdio.h>
#include <orvkit/common.h>
#include <orvkit/i2c.h>
#include <orvkit/i2c_xfer.h>

static int failed(const char* what) {
    printf("%s: %s (error %d)\n", what, orvkit_GetErrMsg(), orvkit_GetErrCode());
    return 1;
}

int main(void) {
    /* I2C0 in software mode 32 (the sensor's repeated start), 100 us per half bit, slow enough for
     * the sensor */
    if (!orvkit_SetOVVer(OV_100) || !i2c_InitSW(I2CSW_STOP_RESTART, 100)) return failed("open");
    int errors = 0;

    /* Every address, as i2cdetect -r does; each probe ends with a stop. */
    printf("devices:");
    for (unsigned a = 0x00; a <= 0x7F; ++a)
        if (i2cmaster_Probe(0, (unsigned char)a, I2CPROBE_READ) == I2CPROBE_PRESENT)
            printf(" 0x%02x", a);
    printf("\n");

    /* A 16-bit register, low byte first, written and read back. */
    uint16_t word = 0;
    if (!i2cmaster_WriteRegWord(0, 0x50, 0x10, 0xBEEF) ||
        !i2cmaster_ReadRegWord(0, 0x50, 0x10, &word))
        errors += failed("register word");
    else
        printf("register 0x10: 0x%04x\n", word);

    /* As Linux's I2C_RDWR: the register number, then three bytes back. */
    uint8_t reg = 0x10, in[3] = {0};
    I2CMessage msgs[2] = {{0x50, 0, 1, &reg}, {0x50, I2CMSG_READ, 3, in}};
    if (!i2cmaster_Transfer(0, msgs, 2, NULL))
        errors += failed("transfer");
    else
        printf("registers 0x10-0x12: 0x%02x 0x%02x 0x%02x\n", in[0], in[1], in[2]);

    /* The sensor's distance, the console's read in one call. */
    unsigned int cm = i2cmaster_ReadRegByte(0, 0x01, 0x42);
    if (cm == 0xFFFF)
        errors += failed("sensor");
    else
        printf("distance byte: %u\n", cm);

    /* Nobody at 0x51: the error says why, the bus is idle again. */
    if (i2cmaster_ReadRegByte(0, 0x51, 0x00) == 0xFFFF)
        printf("0x51: %s; bus %s\n", orvkit_GetErrMsg(), i2c_IsBusFree(0) ? "free" : "held");

    i2c_Close();
    return errors != 0;
}
