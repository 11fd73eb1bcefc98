// SPDX-License-Identifier: MIT
// The I2C driver's per-module state, indexed by module (0 = I2C0, 1 = I2C1),
// and the I/O section the open holds.
#include <orvkit/i2c.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include "i2c_private.h"

int I2C_action[2] = {I2CACT_DISABLED, I2CACT_DISABLED};
uint8_t I2C_curAddr[2];
int32_t I2C_count[2];
int I2C_swMode[2];
int I2C_speedMode[2];
uint32_t I2CSW_delay[2];
uint32_t OLD_I2CGPIO3FLAG[2];
uint8_t OLD_I2CGPIO3DIR[2];
uint8_t OLD_I2CGPIO3VAL[2];
RestartRecord I2C_rsInfo[2] = {{0, 0, 1, 0}, {0, 0, 1, 0}};
uint8_t I2C_readLeft[2];

int I2C_ioSection = -1;
