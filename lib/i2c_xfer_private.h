// SPDX-License-Identifier: MIT
/* Shared by the whole-transaction files (i2c_xfer.cpp, i2c_busend.cpp) and the
 * software engine, whose recovery heeds the cancel flag; not installed. */
#ifndef ORVKIT_I2C_XFER_PRIVATE_H
#define ORVKIT_I2C_XFER_PRIVATE_H

#include <signal.h>

// The stop that ends a transaction in whatever state a failure left it, on
// either back end; records nothing, so that the cause's error stays. The
// module is idle afterwards. True when the bus is free after it.
bool end_with_stop(int mod);

// Whether the module's bus is free, without any check of the module.
bool bus_free(int mod);

// The flag set by i2cmaster_SetCancelFlag(), or null.
extern const volatile sig_atomic_t* I2C_cancelFlag;

static inline bool cancel_requested() {
    return I2C_cancelFlag != nullptr && *I2C_cancelFlag != 0;
}

#endif
