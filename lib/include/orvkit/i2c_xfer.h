// SPDX-License-Identifier: MIT
/**
 * @file i2c_xfer.h
 * @brief orvkit: whole I2C transactions on top of the master operations:
 * register reads and writes, message lists joined by repeated starts, a
 * probe of one address, the stop that ends a transaction, and bus recovery.
 *
 * Each call here is one complete transaction, the same on both back ends
 * (the software bus engine after i2c_InitSW(), the controller after
 * i2c_Init2()): it is built on i2c.h's master operations and leaves the
 * module in ::I2CACT_IDLE. A register read is a write of the register
 * number joined to the read by a repeated start (in software mode
 * ::I2CSW_STOP_RESTART a stop, a clock pulse and a new start, as the NXT
 * ultrasonic sensor needs it).
 *
 * Errors are recorded the library's way (orvkit_GetErrCode(),
 * orvkit_GetErrMsg()); the message is that of the cause: ::ERR_I2C_NO_ACK
 * "receive no ACK after transmitting" when an address or a byte is not
 * acknowledged, the controller's ::ERR_I2C_BUS and ::ERR_I2C_BUSLOST,
 * ::ERR_I2C_USAGE for a call at the wrong time or with a bad argument
 * (nothing then goes on the bus). Unlike the single master operations, a
 * transaction here that fails on the bus is ended with a stop before it
 * returns (a read cut short first gets its last byte unacknowledged, so
 * that the device lets SDA go): the bus is idle afterwards unless a device
 * holds a line (i2c_IsBusFree() tells, i2c_RecoverBus() frees SDA). The
 * stop records nothing, so the cause's error stays.
 *
 * A register read and write, and a scan of the bus:
 * @code
 * unsigned int v = i2cmaster_ReadRegByte(0, 0x50, 0x10);  // 0xFFFF: failed
 * if (v == 0xFFFF) printf("%s\n", orvkit_GetErrMsg());
 * i2cmaster_WriteRegByte(0, 0x50, 0x10, 0xAB);
 * for (unsigned a = 0x08; a <= 0x77; ++a)
 *     if (i2cmaster_Probe(0, a, I2CPROBE_READ) == I2CPROBE_PRESENT) printf("%02x\n", a);
 * @endcode
 */
#ifndef ORVKIT_I2C_XFER_H
#define ORVKIT_I2C_XFER_H

#include <signal.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include <orvkit/i2c.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @name Message flags
 * For I2CMessage::flags. The value is Linux's `I2C_M_RD`.
 * @{
 */
#define I2CMSG_READ 0x0001 /**< The message reads from the device; without it, it writes. */
/** @} */

/**
 * One message of i2cmaster_Transfer(), laid out as Linux's `struct i2c_msg`:
 * a start (or a repeated start) with @p addr and the read/write bit, then
 * @p len bytes from or into @p buf.
 */
typedef struct I2CMessage {
    uint16_t addr;  /**< 7-bit device address (0x00-0x7F). */
    uint16_t flags; /**< ::I2CMSG_READ, or 0 for a write; no other flag is taken. */
    uint16_t len;   /**< Bytes to write or to read, at least 1. */
    uint8_t* buf;   /**< The bytes to write, or room for the bytes read. */
} I2CMessage;

/**
 * Where a failed i2cmaster_Transfer() stopped: the message, and the byte in
 * it (-1: its address byte). A failure of the last byte of a message that is
 * joined to the next can be that of the next message's repeated start as
 * well: the library reports both alike.
 */
typedef struct I2CTransferPos {
    int msg;  /**< Index of the message, 0 for the first. */
    int byte; /**< Index of the byte in the message, or -1 for the address byte. */
} I2CTransferPos;

/**
 * @name Probe methods and results
 * For i2cmaster_Probe(): the two ways i2cdetect probes an address.
 * @{
 */
/** A start with the read bit; when acknowledged one byte read, left unacknowledged, and a stop. */
#define I2CPROBE_READ 0
/** A quick write: a start with the write bit, then at once a stop; no data byte. */
#define I2CPROBE_QUICK 1
#define I2CPROBE_ABSENT 0  /**< Nobody acknowledged the address. */
#define I2CPROBE_PRESENT 1 /**< A device acknowledged the address. */
/** @} */

/**
 * Error code of a transfer given up because the flag of
 * i2cmaster_SetCancelFlag() was set ("transfer cancelled at msg N, byte M").
 */
#define ERR_I2C_CANCELLED 631

/** Clock pulses i2c_RecoverBus() gives at most: a byte and its acknowledge. */
#define I2C_RECOVERY_PULSES 9

/** What i2c_RecoverBus() found and did. */
typedef struct I2CRecovery {
    bool sdaWasLow; /**< SDA was low when the recovery began. */
    bool sclHeld;   /**< SCL was held low by someone else: no pulse could be given. */
    int pulses;     /**< Clock pulses given (0 to ::I2C_RECOVERY_PULSES). */
    bool busFree;   /**< Both lines high after the final stop. */
} I2CRecovery;

/**
 * @name Register transactions
 * SMBus's register reads and writes as plain I2C transactions: a write of
 * the register number (and the data), or that write and a read joined by a
 * repeated start. Words are in SMBus byte order: low byte first.
 * @{
 */

/**
 * @brief Reads one register: the register number written, a repeated
 * start, one byte read (SMBus "read byte data").
 * @param mod  module index, 0 or 1
 * @param addr 7-bit device address
 * @param reg  register number
 * @return the byte, 0-255; 0xFFFF on failure with the error recorded (see
 * the file's description), the bus ended with a stop
 */
unsigned int i2cmaster_ReadRegByte(int mod, unsigned char addr, unsigned char reg);

/**
 * @brief Reads a 16-bit register: the register number written, a repeated
 * start, two bytes read, the low byte first (SMBus "read word data").
 * @param mod   module index, 0 or 1
 * @param addr  7-bit device address
 * @param reg   register number
 * @param value receives the word (first byte | second byte << 8); left
 *              unchanged on failure
 * @return true when read; false with the error recorded, also
 * ::ERR_I2C_USAGE for a null @p value
 */
bool i2cmaster_ReadRegWord(int mod, unsigned char addr, unsigned char reg, uint16_t* value);

/**
 * @brief Reads @p len bytes from register @p reg on: the register number
 * written, a repeated start, @p len bytes read (the device's register
 * pointer moving on; SMBus "read I2C block data").
 * @param mod  module index, 0 or 1
 * @param addr 7-bit device address
 * @param reg  first register
 * @param buf  receives the bytes; on failure its contents are unspecified
 * @param len  bytes to read, 1 to 65535
 * @return true when read; false with the error recorded, ::ERR_I2C_USAGE for
 * a null @p buf or a length out of range
 */
bool i2cmaster_ReadRegBlock(int mod, unsigned char addr, unsigned char reg, uint8_t* buf, int len);

/**
 * @brief Writes one register: the register number and the byte in one write
 * transaction, then a stop (SMBus "write byte data").
 * @param mod   module index, 0 or 1
 * @param addr  7-bit device address
 * @param reg   register number
 * @param value the byte
 * @return true when both bytes were acknowledged and the stop went out;
 * false with the error recorded
 */
bool i2cmaster_WriteRegByte(int mod, unsigned char addr, unsigned char reg, unsigned char value);

/**
 * @brief Writes a 16-bit register: the register number, then the low byte
 * and the high byte, then a stop (SMBus "write word data").
 * @param mod   module index, 0 or 1
 * @param addr  7-bit device address
 * @param reg   register number
 * @param value the word
 * @return true when written; false with the error recorded
 */
bool i2cmaster_WriteRegWord(int mod, unsigned char addr, unsigned char reg, uint16_t value);

/**
 * @brief Writes @p len bytes to register @p reg on: the register number and
 * the bytes in one write transaction, then a stop (SMBus "write I2C block
 * data").
 * @param mod  module index, 0 or 1
 * @param addr 7-bit device address
 * @param reg  first register
 * @param buf  the bytes
 * @param len  bytes to write, 0 to 65534 (0 only sets the register pointer)
 * @return true when every byte was acknowledged and the stop went out; false
 * with the error recorded, ::ERR_I2C_USAGE for a null @p buf with a length
 * above 0 or a length out of range
 */
bool i2cmaster_WriteRegBlock(int mod, unsigned char addr, unsigned char reg, const uint8_t* buf,
                             int len);

/** @} */

/**
 * @name Message lists, probes, stop and recovery
 * @{
 */

/**
 * @brief Runs a list of messages as one transaction, as Linux's `I2C_RDWR`
 * does: a start, each message in turn joined to the next by a repeated
 * start, one stop after the last.
 *
 * Read messages receive their bytes: every byte is acknowledged but the last
 * of each read message. All messages are checked before anything goes on
 * the bus. In software mode ::I2CSW_STOP_RESTART each repeated start is a
 * stop, a clock pulse and a new start.
 *
 * @param mod   module index, 0 or 1
 * @param msgs  the messages
 * @param count number of messages, 1 to 65535
 * @param where when not null: on failure, where the transfer stopped (see
 *              I2CTransferPos; a message refused by the checks is given
 *              with byte -1, and a refusal of the call itself as {0, -1});
 *              on success, {count, 0}
 * @return true when every message went through; false with the error
 * recorded: as for the master operations (::ERR_I2C_NO_ACK, ::ERR_I2C_BUS,
 * ::ERR_I2C_BUSLOST), ::ERR_I2C_CANCELLED, or ::ERR_I2C_USAGE "message N: "
 * followed by the fault (an address above 0x7F, a flag other than
 * ::I2CMSG_READ, a length of 0, a null buffer), or for a null @p msgs or a
 * count out of range. After a bus failure the bus is ended with a stop.
 */
bool i2cmaster_Transfer(int mod, I2CMessage* msgs, int count, I2CTransferPos* where);

/**
 * @brief Whether a device answers @p addr, in one of i2cdetect's two ways.
 *
 * ::I2CPROBE_READ writes nothing to any device; ::I2CPROBE_QUICK is an
 * SMBus quick write, which some devices take as a command (a write of one
 * bit) and some write-only devices need. Either way the probe ends with a
 * stop, also when nobody answered, so the bus is idle after every probe.
 *
 * @param mod    module index, 0 or 1
 * @param addr   7-bit address, 0x00-0x7F
 * @param method ::I2CPROBE_READ or ::I2CPROBE_QUICK
 * @return ::I2CPROBE_PRESENT; ::I2CPROBE_ABSENT when the address was not
 * acknowledged (::ERR_I2C_NO_ACK is recorded, as for any missing
 * acknowledge); -1 on any other failure, with its error recorded (a bus or
 * controller failure, or ::ERR_I2C_USAGE for a bad address or method)
 */
int i2cmaster_Probe(int mod, unsigned char addr, int method);

/**
 * @brief Ends whatever transaction the module is in with a stop, on either
 * back end, and says whether the bus is free afterwards.
 *
 * For a program that used the single master operations of i2c.h, which send
 * no stop after a failure: in software mode the stop is made on the GPIO
 * pins (clock low, data low, clock released, data released), in hardware
 * mode by the controller's stop bit, waited for up to 100 ms (a byte the
 * controller receives meanwhile is fetched so that the stop can follow). The
 * module is ::I2CACT_IDLE afterwards. Harmless on an idle bus: a stop alone.
 *
 * @param mod module index, 0 or 1
 * @return true when both lines are high after the stop; false with
 * ::ERR_I2C_BUS "I2Cn bus still held after the stop (SDA low)" (or SCL, or
 * in hardware mode "I2Cn bus still busy after the stop"), or ::ERR_I2C_USAGE
 * when the module is not opened or works as slave (nothing is done then)
 */
bool i2cmaster_Stop(int mod);

/**
 * @brief Whether the bus is free: in software mode both lines read high, in
 * hardware mode the controller sees no transaction on the bus.
 * @param mod module index, 0 or 1
 * @return true when free; false when a line is low (or the module is not
 * opened, with ::ERR_I2C_USAGE recorded)
 */
bool i2c_IsBusFree(int mod);

/**
 * @brief Frees a bus that a device holds with SDA low (say, after a read
 * cut off in the middle of a byte): clock pulses with SDA released, up to
 * ::I2C_RECOVERY_PULSES, until SDA reads high, then a stop.
 *
 * Each pulse lets a device that is sending a byte move on to its next bit;
 * at a 1 bit, or at the acknowledge slot, it lets SDA go. In hardware mode
 * the module's pins are lent to GPIO for the pulses and the stop (the
 * controller lets go of them meanwhile), then given back, and the
 * controller ends with its own stop the transaction it may still take
 * itself for the master of. A read on the controller that failed while its
 * device held the clock (see i2cmaster_ReadLast()) is first ended with the
 * controller's stop, as i2cmaster_Stop() ends it; the pulses then find SDA
 * high. With SCL held
 * low by someone else nothing can be done. The module is ::I2CACT_IDLE
 * afterwards.
 *
 * @param mod    module index, 0 or 1
 * @param result when not null, receives what was found and done
 * @return true when the bus is free after the stop; false with ::ERR_I2C_BUS
 * "I2Cn bus still held after recovery (SDA low)" or "I2Cn SCL held low: no
 * clock pulse can be given", or ::ERR_I2C_USAGE as for i2cmaster_Stop()
 */
bool i2c_RecoverBus(int mod, I2CRecovery* result);

/**
 * @brief Lets a program give up a long transfer from a signal handler:
 * i2cmaster_Transfer() looks at @p *flag before each byte.
 *
 * When it finds the flag non-zero it ends the transaction in order (a read
 * under way gets its last byte unacknowledged, then a stop) and fails with
 * ::ERR_I2C_CANCELLED. A read message that a repeated start joins to a
 * next message is run to its end first: a device sending its bytes holds
 * SDA low at its 0 bits and is let go only by a last byte. The library only
 * reads the flag.
 *
 * @param flag the flag, or null to stop looking (the default)
 */
void i2cmaster_SetCancelFlag(const volatile sig_atomic_t* flag);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
