// SPDX-License-Identifier: MIT
/* Shared inside the I2C driver (i2c and i2c_registers); not installed. */
#ifndef ORVKIT_I2C_PRIVATE_H
#define ORVKIT_I2C_PRIVATE_H

#include <stdint.h>

#include <orvkit/io.h>

/* South-bridge configuration registers (bus 0, device 7, function 0). */
static inline uint32_t read_sb_reg(uint8_t reg) {
    return io_inpcidw(0x80003800u + reg);
}
static inline void write_sb_reg(uint8_t reg, uint32_t value) {
    io_outpcidw(0x80003800u + reg, value);
}

/* A module index other than 0 or 1 would index past the two-element module
 * arrays and compute ports from whatever lies there. Every public operation
 * that takes one asks this first: false means the call was refused with
 * ERR_I2C_USAGE and nothing was touched. */
bool check_i2c_module(int mod, const char* operation);

#endif
