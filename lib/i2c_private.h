// SPDX-License-Identifier: MIT
/* Shared inside the I2C driver (its i2c_*.cpp files and i2c_registers); not
 * installed. */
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

/* --- per-module state, indexed by module (0 = I2C0, 1 = I2C1) (i2c_state.cpp) */

struct RestartRecord {
    uint8_t pending;
    uint8_t addr;
    uint8_t rwbit;
    int32_t count;
};

extern int I2C_action[2];
extern uint8_t I2C_curAddr[2];
extern int32_t I2C_count[2];
extern int I2C_swMode[2];
extern int I2C_speedMode[2];
extern uint32_t I2CSW_delay[2];
extern uint32_t OLD_I2CGPIO3FLAG[2];
extern uint8_t OLD_I2CGPIO3DIR[2];
extern uint8_t OLD_I2CGPIO3VAL[2];
extern RestartRecord I2C_rsInfo[2];
// What a read on the controller left to finish when it failed because its
// byte had not come (the device held the clock past the wait): the
// controller goes on with it on its own once the device lets go, and the
// next start ends it first.
enum ReadLeft : uint8_t {
    READ_LEFT_NONE,
    READ_LEFT_ACKED,    // the byte, acknowledged; the read then holds the bus for the next
    READ_LEFT_STOP,     // the byte, not acknowledged, and the stop asked for
    READ_LEFT_RESTART,  // the byte, not acknowledged, and the repeated start asked for
};
extern uint8_t I2C_readLeft[2];
// Ends on the bus what a failed read left the controller to finish (the
// byte, then a stop) and clears its status bits; I2C_readLeft becomes NONE.
void end_read_left_on_bus(int mod);

extern int I2C_ioSection;
// Each module's pin-function bit in south-bridge register 0xCC.
static const uint32_t OLD_I2CGPIO3MASK[2] = {0x2, 0x4};

static const uint8_t SB_PIN_FUNCTION = 0xCC;
static const uint16_t GPIO3_DATA = 0x7B;
static const uint16_t GPIO3_DIR = 0x9B;
static const uint16_t GPIO2_DATA = 0x7A;
static const uint16_t GPIO2_DIR = 0x9A;
static const uint8_t RESET_PIN = 0x80;

// The two GPIO port 3 bits of module i: clock 4 + 2i, data 5 + 2i.
static inline uint8_t pin_bits(int mod) {
    return uint8_t(3u << (4 + 2 * mod));
}

static inline bool is_sw(int mod) {
    return I2C_swMode[mod] != 0;
}

/* --- software bus engine (i2c_swengine.cpp) */

// Sets both lines of the module: 1 releases a line, 0 pulls it low.
void set_pins(int mod, int scl, int sda);
// A start (or, with `restart`, a repeated start) and the address byte; false,
// with ERR_I2C_NO_ACK recorded, when the byte is not acknowledged.
bool i2csw_Start(int mod, unsigned char addr, unsigned char rwbit, bool restart);
// One byte out; false, with ERR_I2C_NO_ACK recorded, when not acknowledged.
bool i2csw_Write(int mod, unsigned char value);
// One byte in, acknowledged unless `noack`.
unsigned int i2csw_Read(int mod, bool noack);
void i2csw_Stop(int mod);

/* --- waiting on the controller (i2c_waits.cpp) */

// The two-phase wait for a condition; reports nothing itself. True when the
// last test saw the condition hold.
bool wait_for(int mod, bool (*condition)(int));
// The evaluation after a reception, on a status byte read after the wait
// (the caller has cleared I2CSTAT_RXRDY).
bool eval_RX_status(int mod, uint8_t status);
// Wait and evaluation after a transmission, a reception and a stop; each
// records the error it finds.
bool check_TX_done(int mod);
// Also notes in I2C_readLeft a byte still coming when the wait gave up.
bool check_RX_done(int mod);
// Whether a status read after the wait for a byte shows it still coming:
// master, no arbitration lost, nothing received.
bool byte_still_coming(uint8_t status);
bool check_STOP_done(int mod);
// The two-phase wait for the stop bit to clear; records nothing.
bool wait_for_stop(int mod);

#endif
