// SPDX-License-Identifier: MIT
/* The sensor console's bus helpers: module-0 shorthands of the counted master
 * operations and a register read built on them. C-compatible, so a C program
 * talking to the same sensor can link them. */
#ifndef ULSONIC_SENSOR_H
#define ULSONIC_SENSOR_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The counted master operations on I2C0, results passed on unchanged. */
bool i2c0master_StartN(unsigned char addr, unsigned char rwbit, int count);
bool i2c0master_SetRestartN(unsigned char rwbit, int count);
bool i2c0master_WriteN(unsigned char value);
unsigned int i2c0master_ReadN(void);

/* Writes `datalen` bytes from `data` to the device at 7-bit address `addr` on
 * I2C0, then reads `buflen` bytes into `buf` through a repeated start to the
 * same address. Both lengths must be at least 1; a buffer length below 1, or
 * a null buffer, is refused with ERR_I2C_USAGE before anything goes on the
 * bus. */
bool i2c_SensorReadEX(unsigned char addr, const unsigned char* data, int datalen,
                      unsigned char* buf, int buflen);

/* Reads `count` bytes starting at register `reg` of the device at `addr`. */
bool i2c_SensorRead(unsigned char addr, unsigned char reg, unsigned char* buf, int count);

#ifdef __cplusplus
}
#endif

#endif
