// SPDX-License-Identifier: MIT
/**
 * @file i2c.h
 * @brief orvkit: the I2C driver: open and close, master transactions on the
 * hardware controller or the software bus engine, bus speed, and polled
 * slave mode.
 *
 * Calling order: select the board (orvkit_SetOVVer()), open the driver once
 * (i2c_InitSW() or i2c_InitSW2() for the software bus engine on GPIO port 3,
 * i2c_Init2() for the hardware controller), run master or slave operations,
 * then i2c_Close(). A module is I2C0 (index 0) or I2C1 (index 1); every
 * board version the library knows wires out I2C0 only, so the open
 * operations leave I2C1 closed there.
 *
 * Every operation that takes a module index accepts 0 or 1 only; any other
 * is refused before anything is touched, with ::ERR_I2C_USAGE "invalid I2C
 * module index N in NAME() (I2C0 is 0, I2C1 is 1)". Every failure records an
 * error (orvkit_GetErrCode(), orvkit_GetErrMsg()). After a failed address or
 * data byte the module is back in ::I2CACT_IDLE but the library sends no
 * stop: the bus is left as the failure left it (in software mode both lines
 * released), and a program that wants the bus idle ends it itself, with
 * i2cmaster_Stop() on either back end (i2c_xfer.h, whose whole transactions
 * do it on their own).
 *
 * A register read through a repeated start, as the sensor console does it:
 * @code
 * unsigned int v = 0xFFFF;
 * if (i2cmaster_StartN(0, 0x01, 0, 1) && i2cmaster_SetRestartN(0, 1, 1) &&
 *     i2cmaster_WriteN(0, 0x42))
 *     v = i2cmaster_ReadN(0);  // 0xFFFF: failed, see orvkit_GetErrMsg()
 * @endcode
 */
#ifndef ORVKIT_I2C_H
#define ORVKIT_I2C_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include <orvkit/i2c_registers.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @name Module states
 * What a module is doing (the `action` of the driver's state of the module).
 * @{
 */
#define I2CACT_DISABLED 0x00     /**< Not opened. */
#define I2CACT_IDLE 0x10         /**< Opened, no transaction. */
#define I2CACT_MASTER_WRITE 0x20 /**< Master, address acknowledged for writing. */
/** Master, address acknowledged for reading, no byte read yet. */
#define I2CACT_MASTER_READ 0x30
#define I2CACT_MASTER_READING 0x31 /**< Master, reading. */
/** Master, the second-last byte read: i2cmaster_ReadLast() next. */
#define I2CACT_MASTER_LASTREAD 0x32
#define I2CACT_SLAVE_IDLE 0x40    /**< Slave, listening. */
#define I2CACT_SLAVE_WREQ 0x41    /**< Slave, a remote master asks for a byte: i2cslave_Write(). */
#define I2CACT_SLAVE_RXREADY 0x42 /**< Slave, a byte received: i2cslave_Read(). */
/** @} */

/**
 * @name Module mask bits for the open operations
 * @{
 */
#define I2C_USEMODULE0 1 /**< Open I2C0. */
#define I2C_USEMODULE1 2 /**< Open I2C1 (not wired out on the known board versions). */
/** @} */

/**
 * Software mode in which every repeated start begins with a stop: a stop,
 * one clock pulse with SDA released, then a new start. Devices that cannot
 * take a plain repeated start (the NXT ultrasonic sensor) need it. Any other
 * non-zero mode makes plain repeated starts.
 */
#define I2CSW_STOP_RESTART 32

/**
 * @name Speed modes
 * For i2c_SetSpeed().
 * @{
 */
#define I2CMODE_STANDARD 0 /**< Standard-mode timing. */
#define I2CMODE_FAST 1     /**< Fast-mode timing. */
/** High-speed: fast timing, and each transaction begins with the master code. */
#define I2CMODE_HIGHSPEED 2
/** Chosen from the frequency: up to 100 kHz standard, up to 400 kHz fast, above high-speed. */
#define I2CMODE_AUTO 3
/** @} */

/**
 * @name Results of i2cslave_Listen()
 * @{
 */
#define I2CSLAVE_ISMASTER 0 /**< The module is master: it cannot listen. */
#define I2CSLAVE_START 1    /**< The module now listens as slave. */
#define I2CSLAVE_END 2      /**< A remote master's transaction ended; the module is idle again. */
#define I2CSLAVE_WAITING 3  /**< Nothing happened yet. */
#define I2CSLAVE_WREQ 4     /**< A remote master asks for a byte: answer with i2cslave_Write(). */
#define I2CSLAVE_RXREADY 5  /**< A byte came in: take it with i2cslave_Read(). */
/** @} */

/**
 * @name Open and close
 * @{
 */

/**
 * @brief Opens the driver in software mode: the software bus engine
 * bit-bangs each opened module on its two GPIO port 3 pins.
 *
 * Takes an I/O section (io_Init(); the first one identifies the processor
 * and checks the board version), records the pins' pin-function bit in the
 * south bridge and their GPIO direction and data bits, hands the pins to
 * GPIO and releases both lines. i2c_Close() puts all of it back.
 *
 * @param modules ::I2C_USEMODULE0 and/or ::I2C_USEMODULE1; I2C1 is dropped
 *                on every known board version
 * @param swmode0 software mode of I2C0: ::I2CSW_STOP_RESTART, or another
 *                non-zero value for plain repeated starts. 0 would send the
 *                master operations to the controller, whose pins are on GPIO
 *                now: do not pass it
 * @param delay0  I2C0's wait per bus step (a half bit) in microseconds; 100
 *                gives about 5 kHz
 * @param swmode1 software mode of I2C1
 * @param delay1  I2C1's wait per bus step in microseconds
 * @return true when open; false with the error recorded: ::ERR_I2C_ALREADY_OPEN
 * "I2C lib was already opened", or io_Init()'s (::ERR_IO_BAD_CPU,
 * ::ERR_OV_MISMATCH, ::ERR_IO_NO_SECTION). A failed open changes no pin.
 */
bool i2c_InitSW2(uint32_t modules, uint32_t swmode0, uint32_t delay0, uint32_t swmode1,
                 uint32_t delay1);

/**
 * @brief Opens I2C0 alone in software mode: i2c_InitSW2() with
 * ::I2C_USEMODULE0, @p swmode and @p delay for I2C0 (I2C1 gets the same mode
 * and a delay of 0).
 * @param swmode software mode, ::I2CSW_STOP_RESTART or another non-zero value
 * @param delay  microseconds per bus step (half bit)
 * @return the result of i2c_InitSW2()
 *
 * Example: `if (!i2c_InitSW(I2CSW_STOP_RESTART, 100)) puts(orvkit_GetErrMsg());`
 */
bool i2c_InitSW(int swmode, uint32_t delay);

/**
 * @brief Opens the driver in hardware mode: the controller modules as
 * master (and polled slave).
 *
 * Takes an I/O section as i2c_InitSW2() does, places the controller block
 * and routes its interrupts, then for each opened module records its pins,
 * resets it, disables its interrupts, clears its status, disables the noise
 * filter and standard high-speed mode, sets 100 kHz (i2c_SetSpeed() with
 * ::I2CMODE_AUTO), sets slave address 0x7F with acknowledge, and only then
 * hands the pins to the controller.
 *
 * @param baseaddr I/O base of the block; 0xFFFF takes the address the
 *                 firmware left (i2c_SetDefaultBaseAddress()), or 0xFB00 when
 *                 it left none
 * @param modules  ::I2C_USEMODULE0 and/or ::I2C_USEMODULE1; I2C1 is dropped
 *                 (and its routing set to 0) on every known board version
 * @param i2c0irq  interrupt routing value of I2C0 (see i2c_SetIRQ())
 * @param i2c1irq  interrupt routing value of I2C1
 * @return true when open; false with the error recorded: as for
 * i2c_InitSW2(), or ::ERR_I2C_RESET_FAILED "can't reset the I2C modules"
 * when a module does not come out of reset (the driver is closed again and
 * the pins are put back)
 *
 * Example: `i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0);`
 */
bool i2c_Init2(uint32_t baseaddr, uint32_t modules, int i2c0irq, int i2c1irq);

/**
 * @brief Closes the driver: each opened module's pin-function bit and GPIO
 * direction and data bits are put back as the open recorded them, and the
 * I/O section is given back. Does nothing when the driver is not open.
 *
 * The recorded data bits are what the data port read at the open, which is
 * the level of each line, for output pins too: a pin that was an input comes
 * back latched to its line's level, not to its latch. A pin that was an
 * output and read low is looked at again once it no longer drives its line:
 * in hardware mode, with the pins on the controller, the port reads its latch;
 * in software mode, with the lines released, a line that rose was driven low
 * by the pin itself (recorded 0), and one that something else still holds
 * low is recorded 1, so that the close never leaves the pin holding a bus
 * line low. The other bits of port 3 take the levels of their lines (see
 * docs/hardware-notes.md, "Sharing GPIO port 3").
 */
void i2c_Close(void);

/** @brief The same as i2c_Close(), for programs that opened with i2c_InitSW(). */
void i2c_CloseSW(void);

/**
 * @brief Whether the driver is open.
 * @return true from a successful open until i2c_Close()
 */
bool i2c_InUse(void);

/**
 * @brief Drives the board's reset pin (GPIO port 2, bit 7) low, on board
 * versions 50 and 110 only; on the others it does nothing. Needs no open.
 */
void i2c_ClearResetPin(void);

/**
 * @brief Drives the board's reset pin (GPIO port 2, bit 7) high, on board
 * versions 50 and 110 only; on the others it does nothing. Needs no open.
 */
void i2c_SetResetPin(void);

/** @} */

/**
 * @name Master transactions, single-step
 * A write of N bytes: i2cmaster_Start() with @p rwbit 0, i2cmaster_Write()
 * N−1 times, i2cmaster_WriteLast(). A read of N ≥ 2 bytes: i2cmaster_Start()
 * with @p rwbit 1, i2cmaster_Read1() with false N−2 times, once with true,
 * then i2cmaster_ReadLast(); a read of one byte is i2cmaster_Start() and
 * i2cmaster_ReadLast(). A byte read returns 0xFFFF when it fails.
 * @{
 */

/**
 * @brief Starts a master transaction: a start condition and the address byte.
 *
 * In hardware mode at ::I2CMODE_HIGHSPEED the master code goes first.
 *
 * @param mod   module index, 0 or 1
 * @param addr  7-bit device address
 * @param rwbit 0 to write to the device, 1 (any non-zero value) to read
 * @return true when the address was acknowledged (the module is then in
 * ::I2CACT_MASTER_WRITE or ::I2CACT_MASTER_READ); false with the error
 * recorded: ::ERR_I2C_USAGE "can't start a transaction because I2Cn isn't
 * idle", ::ERR_I2C_NO_ACK "receive no ACK after transmitting" (nobody
 * answers), and in hardware mode ::ERR_I2C_USAGE "can't start a transaction
 * in Slave state", ::ERR_I2C_BUSLOST, or ::ERR_I2C_BUS "I2Cn module doesn't
 * respond" / "I2Cn module isn't in Master Mode". Starting drops a repeated
 * start recorded earlier.
 */
bool i2cmaster_Start(int mod, unsigned char addr, unsigned char rwbit);

/**
 * @brief Writes one byte of a write transaction (not the last).
 * @param mod   module index, 0 or 1
 * @param value the byte
 * @return true when the byte was acknowledged; false with the error recorded:
 * ::ERR_I2C_USAGE "must start a correct transaction before writing data"
 * (not in ::I2CACT_MASTER_WRITE), ::ERR_I2C_NO_ACK, and in hardware mode
 * ::ERR_I2C_BUSLOST or ::ERR_I2C_BUS. After a bus failure the module is idle.
 */
bool i2cmaster_Write(int mod, unsigned char value);

/**
 * @brief Writes the last byte of a write transaction, then ends it with a
 * stop, or with the repeated start that i2cmaster_SetRestart() recorded.
 * @param mod   module index, 0 or 1
 * @param value the byte
 * @return true when the byte was acknowledged and the stop (or the repeated
 * start's address) went through; false with the error recorded as for
 * i2cmaster_Write(), as for i2cmaster_Start() for the repeated start, or
 * ::ERR_I2C_BUS "fail to stop the transaction" (hardware mode)
 */
bool i2cmaster_WriteLast(int mod, unsigned char value);

/**
 * @brief Reads one byte of a read transaction (not the last) and
 * acknowledges it.
 * @param mod        module index, 0 or 1
 * @param secondlast true for the second-last byte: the module then expects
 *                   i2cmaster_ReadLast() (in hardware mode the controller is
 *                   told now how the read ends)
 * @return the byte, 0-255; 0xFFFF on failure with the error recorded:
 * ::ERR_I2C_USAGE "must start a correct transaction before reading data" or
 * "call i2cmaster_ReadLast() to read the last byte", and in hardware mode
 * ::ERR_I2C_BUSLOST or ::ERR_I2C_BUS (the module is then idle)
 */
unsigned int i2cmaster_Read1(int mod, bool secondlast);

/**
 * @brief Reads the last byte of a read transaction, leaves it
 * unacknowledged, then ends with a stop or the recorded repeated start.
 * @param mod module index, 0 or 1
 * @return the byte, 0-255; 0xFFFF on failure with the error recorded:
 * ::ERR_I2C_USAGE "set Second-Last-Read before calling i2cmaster_ReadLast()"
 * (the byte before was not read with @p secondlast true) or "must start a
 * correct transaction before reading data", errors of the repeated start as
 * for i2cmaster_Start(), and in hardware mode ::ERR_I2C_BUSLOST or
 * ::ERR_I2C_BUS; in hardware mode, where the read ends in a repeated start
 * into another read and the controller's clock outran the byte's fetch,
 * ::ERR_I2C_BUS "I2Cn bus clock too fast for a repeated start from a read
 * into a read" (the new read is ended with a stop after the one or two of
 * its bytes already under way, the bus left free). When a read on the
 * controller fails with "I2Cn module doesn't respond" because the device
 * still holds the clock, the controller finishes the byte on its own once
 * the device lets go, with what was asked to follow it (the stop, or the
 * repeated start and its address); the next i2cmaster_Start() first ends
 * what is left with a stop (a read that goes on, after one more byte not
 * acknowledged), unless i2cmaster_Stop() or i2c_RecoverBus() has ended it,
 * so that it and its status bits do not reach the new transaction. The same
 * holds after i2cmaster_Read1().
 */
unsigned int i2cmaster_ReadLast(int mod);

/**
 * @brief Makes the transaction under way end with a repeated start instead
 * of a stop.
 *
 * Call it after i2cmaster_Start(), in a write before the last byte, in a
 * read before the first byte. After i2cmaster_WriteLast() or
 * i2cmaster_ReadLast() the module goes on, without a stop, into a new
 * transaction with @p addr and @p rwbit. A second call before the end
 * replaces the first. In software mode ::I2CSW_STOP_RESTART the repeated
 * start is a stop, a clock pulse and a new start.
 *
 * @param mod   module index, 0 or 1
 * @param addr  7-bit address of the next transaction
 * @param rwbit 0 write, 1 (any non-zero value) read
 * @return true when recorded; false with ::ERR_I2C_USAGE "wrong time to call
 * i2cmaster_SetRestart()" (the module is not in ::I2CACT_MASTER_WRITE or
 * ::I2CACT_MASTER_READ). Nothing goes on the bus now.
 */
bool i2cmaster_SetRestart(int mod, unsigned char addr, unsigned char rwbit);

/** @} */

/**
 * @name Master transactions, counted
 * The count is given at the start and each call picks the right single-step
 * operation: i2cmaster_StartN() with count N, then N calls of
 * i2cmaster_WriteN() (write) or i2cmaster_ReadN() (read); the last one ends
 * the transaction. Only these are needed for register reads and writes.
 * @{
 */

/**
 * @brief Starts a counted transaction of @p count bytes: i2cmaster_Start()
 * and the count.
 * @param mod   module index, 0 or 1
 * @param addr  7-bit device address
 * @param rwbit 0 write, 1 (any non-zero value) read
 * @param count bytes the transaction will carry, at least 1
 * @return true when the address was acknowledged; false with the error
 * recorded: ::ERR_I2C_USAGE "the number of bytes to read/write must > 0" for
 * a count below 1 (nothing goes on the bus), else as for i2cmaster_Start()
 *
 * Example: `i2cmaster_StartN(0, 0x50, 0, 2);  // then two i2cmaster_WriteN()`
 */
bool i2cmaster_StartN(int mod, unsigned char addr, unsigned char rwbit, int count);

/**
 * @brief Writes the next byte of a counted write; the last one ends the
 * transaction (stop or recorded repeated start, as i2cmaster_WriteLast()).
 * @param mod   module index, 0 or 1
 * @param value the byte
 * @return true when written, and also when no byte was left to write (then
 * nothing happens); false with the error recorded as for i2cmaster_Write()
 * or i2cmaster_WriteLast(), the count then set to 0
 */
bool i2cmaster_WriteN(int mod, unsigned char value);

/**
 * @brief Reads the next byte of a counted read; the last one is left
 * unacknowledged and ends the transaction (as i2cmaster_ReadLast()).
 * @param mod module index, 0 or 1
 * @return the byte, 0-255; 0xFFFF on failure, with the error recorded as for
 * i2cmaster_Read1() or i2cmaster_ReadLast() and the count set to 0; 0 when
 * no byte was left to read (nothing happens and no error is recorded)
 */
unsigned int i2cmaster_ReadN(int mod);

/**
 * @brief Makes the counted transaction go on, after its last byte, with a
 * repeated start to the same address and @p count more bytes.
 *
 * Call it after i2cmaster_StartN() and before the last byte of a write
 * (before the first byte of a read). A register read is a write of the
 * register number, then a read: StartN(addr, 0, 1), SetRestartN(1, n),
 * WriteN(reg), n × ReadN().
 *
 * @param mod   module index, 0 or 1
 * @param rwbit 0 write, 1 (any non-zero value) read, after the repeated start
 * @param count bytes after the repeated start, at least 1
 * @return true when recorded; false with ::ERR_I2C_USAGE "the number of bytes
 * to read/write must > 0" (count below 1) or "wrong time to call
 * i2cmaster_SetRestart()"
 */
bool i2cmaster_SetRestartN(int mod, unsigned char rwbit, int count);

/** @} */

/**
 * @brief Sets a module's bus clock on the controller: the divisors whose
 * frequency (33 MHz / (first × second)) comes nearest to @p bps.
 *
 * Only the controller is programmed: a module in software mode keeps its
 * engine's timing. Allowed only while the module is idle.
 *
 * @param mod  module index, 0 or 1
 * @param mode ::I2CMODE_STANDARD, ::I2CMODE_FAST, ::I2CMODE_HIGHSPEED, or
 *             ::I2CMODE_AUTO to choose from @p bps
 * @param bps  the wanted frequency in Hz; the reachable range is about
 *             1,011 Hz to 3,300,000 Hz; 0 gives the slowest
 * @return the achieved frequency in Hz (100,000 gives 100,000, 400,000 gives
 * 397,590); 0xFFFFFFFF when refused, with ::ERR_I2C_USAGE "can only set I2C's
 * speed when it is idle" (or a bad index)
 *
 * Example: `uint32_t hz = i2c_SetSpeed(0, I2CMODE_AUTO, 400000);`
 */
uint32_t i2c_SetSpeed(int mod, int mode, uint32_t bps);

/**
 * @name Polled slave mode
 * Hardware mode only. Poll i2cslave_Listen() and answer what it reports:
 * ::I2CSLAVE_RXREADY with i2cslave_Read(), ::I2CSLAVE_WREQ with
 * i2cslave_Write(), until ::I2CSLAVE_END.
 * @{
 */

/**
 * @brief Listens as slave, or reports what the remote master did since the
 * last call.
 *
 * From ::I2CACT_IDLE the first call starts listening (::I2CSLAVE_START)
 * unless the module is master (::I2CSLAVE_ISMASTER). While listening it
 * reads the status once and reports, in this order, a received byte, the
 * end of the transaction (all clearable status bits are cleared and the
 * module is idle again) or a request for a byte.
 *
 * @param mod module index, 0 or 1
 * @return one of the `I2CSLAVE_` results; 0xFFFF with ::ERR_I2C_USAGE
 * recorded when the module is closed ("must enable the I2C module first"),
 * in a master transaction, or has a request not yet answered ("must deal
 * with the salve read/write request")
 */
unsigned int i2cslave_Listen(int mod);

/**
 * @brief Takes the byte a remote master wrote, after i2cslave_Listen()
 * reported ::I2CSLAVE_RXREADY; the module listens again.
 * @param mod module index, 0 or 1
 * @return the byte, 0-255; 0xFFFF with ::ERR_I2C_USAGE "slave must read data
 * only when data is ready" at any other time
 */
unsigned int i2cslave_Read(int mod);

/**
 * @brief Sends the byte a remote master asked for, after i2cslave_Listen()
 * reported ::I2CSLAVE_WREQ, and waits until it is out: up to 100,000 tests
 * of the status, then up to 500 ms more on the millisecond clock (about
 * 600 ms in all where a port access takes 1 us, as on the board).
 * @param mod   module index, 0 or 1
 * @param value the byte
 * @return true when sent (the module listens again); false with
 * ::ERR_I2C_USAGE "slave must write data only when being requested", or
 * ::ERR_I2C_BUS "the I2C module doesn't respond" (the module is then idle)
 */
bool i2cslave_Write(int mod, unsigned char value);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
