// SPDX-License-Identifier: MIT
/* Shared inside the I2C driver (its i2c_*.cpp files and i2c_registers); not
 * installed. */
#ifndef ORVKIT_I2C_PRIVATE_H
#define ORVKIT_I2C_PRIVATE_H

#include <stdint.h>

#include <orvkit/i2c.h>
#include <orvkit/io.h>

/* South-bridge configuration registers (bus 0, device 7, function 0). */
static inline uint32_t read_sb_reg(uint8_t reg) {
    return io_inpcidw(0x80003800u + reg);
}
static inline void write_sb_reg(uint8_t reg, uint32_t value) {
    io_outpcidw(0x80003800u + reg, value);
}

/* What a byte-reading operation returns when it fails (the error is
 * recorded): no byte read has this value. */
static const unsigned int I2C_BYTE_FAILED = 0xFFFF;
// What i2c_SetSpeed returns when it refuses.
static const uint32_t I2C_SPEED_REFUSED = 0xFFFFFFFFu;
// The base address that asks i2c_Init2 for the one the chipset holds.
static const uint32_t I2C_BASE_FROM_CHIPSET = 0xFFFF;
// Where the block goes when the chipset holds none.
static const uint32_t I2C_DEFAULT_BASE = 0xFB00;
// The bits of a base address the chipset decodes (4-15).
static const uint32_t I2C_BASE_BITS = 0xFFF0u;

/* A module index other than 0 or 1 would index past the two-element module
 * arrays and compute ports from whatever lies there. Every public operation
 * that takes one asks this first: false means the call was refused with
 * ERR_I2C_USAGE and nothing was touched. */
bool check_i2c_module(int mod, const char* operation);

/* --- per-module state (i2c_state.cpp) */

struct RestartRecord {
    uint8_t pending;
    uint8_t addr;
    uint8_t rwbit;
    int32_t count;
};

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

struct I2CBackend;

// Everything the driver keeps about one module.
struct I2CModuleState {
    int action;                 // one of the I2CACT_ states
    uint8_t curAddr;            // address of the last started master transaction
    int32_t count;              // bytes left in a counted master transaction
    int swMode;                 // 0: the controller; else the software engine in this mode
    int speedMode;              // the I2CMODE_ chosen by i2c_SetSpeed
    uint32_t swDelay;           // the software engine's step, in microseconds
    uint32_t oldGpio3Flag;      // the pin-function bit of register 0xCC at the open, in place
    uint8_t oldGpio3Dir;        // the two direction bits of GPIO port 3 at the open, in place
    uint8_t oldGpio3Val;        // the two data bits of GPIO port 3 at the open, in place
    RestartRecord rsInfo;       // the pending repeated start
    uint8_t readLeft;           // a ReadLeft: what a failed read left the controller to finish
    const I2CBackend* backend;  // the module's bus steps, chosen with swMode
};

// Indexed by module (0 = I2C0, 1 = I2C1).
extern I2CModuleState I2C_module[2];

// The I/O section the open holds; I2C_NO_SECTION while the driver is closed
// (what io_Init returns when it fails).
static const int I2C_NO_SECTION = -1;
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

/* --- the module states (I2CACT_) and what changes them: the one place where
 * a module's action is written */

// What happened to a module.
enum ActionEvent {
    ACT_OPENED,            // opened: no transaction
    ACT_CLOSED,            // closed, or left out by an open
    ACT_STARTED_WRITE,     // a start or repeated start with the write bit went through
    ACT_STARTED_READ,      // the same with the read bit
    ACT_FIRST_READ,        // a read's first byte is under way
    ACT_SECOND_LAST_READ,  // the second-last byte of a read has been read
    ACT_MASTER_ENDED,      // a master transaction ended: its last byte, a failure, a stop
    ACT_LISTENING,         // slave mode: listening
    ACT_SLAVE_RECEIVED,    // slave mode: a byte has come
    ACT_SLAVE_ASKED,       // slave mode: the remote master asks for a byte
    ACT_SLAVE_SERVED,      // slave mode: the byte was taken or given
    ACT_SLAVE_ENDED,       // slave mode: the exchange ended, or the byte given failed
};

static inline bool is_master_state(int action) {
    return action == I2CACT_MASTER_WRITE || action == I2CACT_MASTER_READ ||
           action == I2CACT_MASTER_READING || action == I2CACT_MASTER_LASTREAD;
}

static inline bool is_slave_state(int action) {
    return action == I2CACT_SLAVE_IDLE || action == I2CACT_SLAVE_WREQ ||
           action == I2CACT_SLAVE_RXREADY;
}

// The state `event` leads to from `action`. The operations check the state
// before they act; an event that does not belong to `action` leaves it.
static inline int next_action(int action, ActionEvent event) {
    switch (event) {
        case ACT_OPENED:
            return I2CACT_IDLE;
        case ACT_CLOSED:
            return I2CACT_DISABLED;
        case ACT_STARTED_WRITE:
        case ACT_STARTED_READ:
            if (action != I2CACT_IDLE) break;
            return event == ACT_STARTED_READ ? I2CACT_MASTER_READ : I2CACT_MASTER_WRITE;
        case ACT_FIRST_READ:
            if (action != I2CACT_MASTER_READ) break;
            return I2CACT_MASTER_READING;
        case ACT_SECOND_LAST_READ:
            if (action != I2CACT_MASTER_READING) break;
            return I2CACT_MASTER_LASTREAD;
        case ACT_MASTER_ENDED:
            if (!is_master_state(action)) break;
            return I2CACT_IDLE;
        case ACT_LISTENING:
            if (action != I2CACT_IDLE) break;
            return I2CACT_SLAVE_IDLE;
        case ACT_SLAVE_RECEIVED:
        case ACT_SLAVE_ASKED:
            if (action != I2CACT_SLAVE_IDLE) break;
            return event == ACT_SLAVE_RECEIVED ? I2CACT_SLAVE_RXREADY : I2CACT_SLAVE_WREQ;
        case ACT_SLAVE_SERVED:
            if (action != I2CACT_SLAVE_RXREADY && action != I2CACT_SLAVE_WREQ) break;
            return I2CACT_SLAVE_IDLE;
        case ACT_SLAVE_ENDED:
            if (!is_slave_state(action)) break;
            return I2CACT_IDLE;
    }
    return action;
}

static inline void change_action(int mod, ActionEvent event) {
    I2C_module[mod].action = next_action(I2C_module[mod].action, event);
}

/* --- the back ends: the software engine (i2c_swengine.cpp) and the controller
 * (i2c_controller.cpp) */

struct I2CRecovery;

// The bus side of the master operations on one back end. The state machine
// (i2c_master.cpp, i2c_busend.cpp) checks and keeps the module's state; these
// steps only drive the bus, and each records the error it finds.
struct I2CBackend {
    // A start from an idle bus and the address byte.
    bool (*start)(int mod, uint8_t addr, uint8_t rwbit);
    // The repeated start `rs` and its address byte; `after_read` when it
    // follows a read's last byte (the controller has then sent it itself).
    bool (*restart)(int mod, const RestartRecord& rs, bool after_read);
    // One byte out.
    bool (*write)(int mod, uint8_t value);
    // The stop after the last byte written.
    bool (*stop_after_write)(int mod);
    // What comes before a read's first byte (not called for a read of one).
    void (*begin_read)(int mod);
    // One byte in, acknowledged; `secondlast` when the next one is the last.
    // I2C_BYTE_FAILED when it failed.
    unsigned int (*read)(int mod, bool secondlast);
    // The last byte in, not acknowledged; `first` when it is also the read's
    // first. I2C_BYTE_FAILED when it failed.
    unsigned int (*read_last)(int mod, bool first);
    // The stop after the last byte read (the read asked for it).
    bool (*stop_after_read)(int mod);
    // Whether the bus is free.
    bool (*bus_free)(int mod);
    // A stop from any point of a transaction; records nothing. True when the
    // bus is free after it.
    bool (*stop_now)(int mod);
    // Clock pulses with SDA released until it reads high, then a stop, as
    // `r` tells; true when the bus is free after it.
    bool (*recover)(int mod, I2CRecovery& r);
    // Records that the bus is still held after `after` (a stop, say).
    void (*report_held)(int mod, const char* after);
};

extern const I2CBackend I2C_SOFTWARE_BACKEND;
extern const I2CBackend I2C_CONTROLLER_BACKEND;

// Software mode `swmode` for the module, with its back end: the controller
// for 0, the software engine for any other value.
static inline void set_sw_mode(int mod, int swmode) {
    I2C_module[mod].swMode = swmode;
    I2C_module[mod].backend = swmode != 0 ? &I2C_SOFTWARE_BACKEND : &I2C_CONTROLLER_BACKEND;
}

static inline const I2CBackend& backend(int mod) {
    return *I2C_module[mod].backend;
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
// Whether both lines of the module read high.
bool pins_free(int mod);
// Clock pulses and stop on the module's pins, GPIO pins now, with `delay`
// microseconds a step (the controller's recovery lends it its pins).
bool pulse_and_stop(int mod, uint32_t delay, I2CRecovery& r);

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
// Also notes in the module's readLeft a byte still coming when the wait gave up.
bool check_RX_done(int mod);
// Whether a status read after the wait for a byte shows it still coming:
// master, no arbitration lost, nothing received.
bool byte_still_coming(uint8_t status);
bool check_STOP_done(int mod);
// The two-phase wait for the stop bit to clear; records nothing.
bool wait_for_stop(int mod);

#endif
