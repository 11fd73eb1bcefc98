// SPDX-License-Identifier: MIT
// The I2C driver's per-module state, indexed by module (0 = I2C0, 1 = I2C1),
// and the I/O section the open holds.
#include <orvkit/i2c.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include "i2c_private.h"

// Closed, on the controller, no pending repeated start (its direction bit 1,
// a read).
I2CModuleState I2C_module[2] = {
    {I2CACT_DISABLED,
     0,
     0,
     0,
     0,
     0,
     0,
     0,
     0,
     {0, 0, 1, 0},
     READ_LEFT_NONE,
     &I2C_CONTROLLER_BACKEND},
    {I2CACT_DISABLED,
     0,
     0,
     0,
     0,
     0,
     0,
     0,
     0,
     {0, 0, 1, 0},
     READ_LEFT_NONE,
     &I2C_CONTROLLER_BACKEND},
};

int I2C_ioSection = I2C_NO_SECTION;
