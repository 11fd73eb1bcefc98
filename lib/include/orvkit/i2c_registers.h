// SPDX-License-Identifier: MIT
/**
 * @file i2c_registers.h
 * @brief orvkit: register operations of the chipset's two I2C controller
 * modules.
 *
 * The controller block holds two identical modules, I2C0 (index 0) and I2C1
 * (index 1), of eight byte registers each; I2C1's follow I2C0's 8 ports
 * higher. Each operation is one short, unconditional sequence of port
 * accesses at the base address the driver recorded (0xFB00 until
 * i2c_SetBaseAddress() or i2c_SetDefaultBaseAddress() changes it). They do
 * not look at the driver's state: the master and slave operations of i2c.h
 * call them at the right moments, and a program uses them directly only to
 * look at or tune the hardware.
 *
 * Every operation that takes a module index @p mod accepts 0 or 1 only: any
 * other index is refused before any port access, with ::ERR_I2C_USAGE
 * "invalid I2C module index N in NAME() (I2C0 is 0, I2C1 is 1)" recorded; a
 * test then returns false, a read 0.
 */
#ifndef ORVKIT_I2C_REGISTERS_H
#define ORVKIT_I2C_REGISTERS_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @name Register offsets from a module's base port
 * @{
 */
#define I2CREG_CTRL 0   /**< Control: slave not-acknowledge, stop request, interrupt enables. */
#define I2CREG_STAT 1   /**< Status, write one to clear (the `I2CSTAT_` bits). */
#define I2CREG_MYADDR 2 /**< The module's own slave address, times 2. */
/** Address byte to send (address times 2 plus the read bit); a write starts. */
#define I2CREG_ADDR 3
#define I2CREG_DATA 4   /**< Byte to transmit; byte received (a read lets the next byte in). */
#define I2CREG_CLK1 5   /**< First clock divisor (10..255). */
#define I2CREG_CLK2 6   /**< Second clock divisor less 1 (bits 0-6) and ::I2CCLK2_FAST. */
#define I2CREG_EXCTRL 7 /**< Extended control (the `I2CEXCTRL_` bits). */
/** @} */

/**
 * @name I2CREG_CTRL bits
 * @{
 */
/** As slave receiver: 1 answers with not-acknowledge, 0 acknowledges. */
#define I2CCTRL_NAK 0x01
#define I2CCTRL_STOP 0x02    /**< Stop request; the module clears it once the stop is sent. */
#define I2CCTRL_INTMASK 0xFC /**< The module's six interrupt-enable bits. */
/** @} */

/**
 * @name I2CREG_STAT bits (write one to clear)
 * @{
 */
#define I2CSTAT_MASTER 0x01    /**< 1 while the module is master, 0 while it acts as slave. */
#define I2CSTAT_BUSBUSY 0x02   /**< The bus is busy. */
#define I2CSTAT_SLAVEEND 0x04  /**< The transaction in which the module was slave has ended. */
#define I2CSTAT_ARLOSS 0x08    /**< Arbitration lost. */
#define I2CSTAT_ACKERR 0x10    /**< No acknowledge after a transmitted byte. */
#define I2CSTAT_TXDONE 0x20    /**< The address or data byte has been transmitted. */
#define I2CSTAT_RXRDY 0x40     /**< A received byte waits in ::I2CREG_DATA. */
#define I2CSTAT_SLAVEWREQ 0x80 /**< A remote master asks this module, as slave, for a byte. */
#define I2CSTAT_CLEARABLE 0xFC /**< Bits 2-7, all that a write can clear. */
/** @} */

/** I2CREG_CLK2 bit: fast-mode timing. */
#define I2CCLK2_FAST 0x80

/**
 * @name I2CREG_EXCTRL bits
 * @{
 */
#define I2CEXCTRL_NOSTDHSM 0x10 /**< 1: standard high-speed mode disabled. */
#define I2CEXCTRL_NOFILTER 0x20 /**< 1: noise filter disabled. */
#define I2CEXCTRL_RESET 0x80    /**< Module reset: written 1, reads 1 until the module is done. */
/** @} */

/**
 * South-bridge configuration register holding the block's base address
 * (bits 4-15), the interrupt routing of I2C0 (bits 16-19) and I2C1 (bits
 * 20-23) and the block's enable bit (31).
 */
#define SB_I2C_CONFIG 0xD4

/**
 * @brief Reads the status register.
 * @param mod module index, 0 or 1
 * @return the `I2CSTAT_` bits; 0 for a bad index
 */
unsigned char i2c_ReadStatREG(int mod);
/**
 * @brief Tests ::I2CSTAT_MASTER.
 * @param mod module index, 0 or 1
 * @return true while the module is master (false for a bad index)
 */
bool i2c_IsMaster(int mod);
/**
 * @brief Tests ::I2CSTAT_BUSBUSY.
 * @param mod module index, 0 or 1
 * @return true while the bus is busy
 */
bool i2c_CheckBusBusy(int mod);
/**
 * @brief Tests ::I2CSTAT_ARLOSS.
 * @param mod module index, 0 or 1
 * @return true when arbitration was lost
 */
bool i2cmaster_CheckARLoss(int mod);
/**
 * @brief Tests ::I2CSTAT_ACKERR.
 * @param mod module index, 0 or 1
 * @return true when a transmitted byte was not acknowledged
 */
bool i2cmaster_CheckAckErr(int mod);
/**
 * @brief Tests ::I2CSTAT_TXDONE.
 * @param mod module index, 0 or 1
 * @return true when the last address or data byte has gone out
 */
bool i2c_CheckTXDone(int mod);
/**
 * @brief Tests ::I2CSTAT_RXRDY.
 * @param mod module index, 0 or 1
 * @return true when a received byte waits in the data register
 */
bool i2c_CheckRXRdy(int mod);
/**
 * @brief Tests ::I2CSTAT_SLAVEWREQ.
 * @param mod module index, 0 or 1
 * @return true when a remote master asks this module for a byte
 */
bool i2cslave_CheckSlaveWREQ(int mod);

/**
 * @brief Clears ::I2CSTAT_ARLOSS (one plain write; the register is not read).
 * @param mod module index, 0 or 1
 */
void i2cmaster_ClearARLoss(int mod);
/**
 * @brief Clears ::I2CSTAT_ACKERR (one plain write).
 * @param mod module index, 0 or 1
 */
void i2cmaster_ClearAckErr(int mod);
/**
 * @brief Clears ::I2CSTAT_TXDONE (one plain write).
 * @param mod module index, 0 or 1
 */
void i2c_ClearTXDone(int mod);
/**
 * @brief Clears ::I2CSTAT_RXRDY (one plain write).
 * @param mod module index, 0 or 1
 */
void i2c_ClearRXRdy(int mod);
/**
 * @brief Clears ::I2CSTAT_SLAVEWREQ (one plain write).
 * @param mod module index, 0 or 1
 */
void i2cslave_ClearSlaveWREQ(int mod);
/**
 * @brief Clears the status bits given: writes @p mask to the status register.
 * @param mod  module index, 0 or 1
 * @param mask the bits to clear, for example ::I2CSTAT_CLEARABLE for all
 */
void i2c_ClearSTAT(int mod, unsigned char mask);

/**
 * @brief Tests ::I2CCTRL_STOP.
 * @param mod module index, 0 or 1
 * @return true while a requested stop has not yet been sent
 */
bool i2cmaster_CheckStopBit(int mod);
/**
 * @brief Requests a stop: sets ::I2CCTRL_STOP (read-modify-write).
 * @param mod module index, 0 or 1
 */
void i2cmaster_SetStopBit(int mod);
/**
 * @brief Makes the module answer as slave receiver with not-acknowledge
 * (sets ::I2CCTRL_NAK).
 * @param mod module index, 0 or 1
 */
void i2cslave_EnableNAK(int mod);
/**
 * @brief Makes the module acknowledge as slave receiver (clears ::I2CCTRL_NAK).
 * @param mod module index, 0 or 1
 */
void i2cslave_EnableACK(int mod);
/**
 * @brief Sets interrupt-enable bits of the control register (read-modify-write).
 * @param mod  module index, 0 or 1
 * @param mask the bits to set, within ::I2CCTRL_INTMASK
 */
void i2c_EnableINT(int mod, unsigned char mask);
/**
 * @brief Clears interrupt-enable bits of the control register (read-modify-write).
 * @param mod  module index, 0 or 1
 * @param mask the bits to clear, within ::I2CCTRL_INTMASK
 */
void i2c_DisableINT(int mod, unsigned char mask);

/**
 * @brief Sets the module's own slave address.
 * @param mod  module index, 0 or 1
 * @param addr 7-bit address (written doubled to ::I2CREG_MYADDR)
 */
void i2cslave_SetAddr(int mod, unsigned char addr);
/**
 * @brief Writes the address byte, which makes a master module send a start
 * (or a repeated start) and the byte.
 * @param mod   module index, 0 or 1
 * @param addr  7-bit address
 * @param rwbit 0 write, 1 read (added to the doubled address: pass 0 or 1)
 */
void i2cmaster_WriteAddrREG(int mod, unsigned char addr, unsigned char rwbit);
/**
 * @brief Writes the data register: the byte to transmit.
 * @param mod   module index, 0 or 1
 * @param value the byte
 */
void i2c_WriteDataREG(int mod, unsigned char value);
/**
 * @brief Reads the data register: the byte received. In master-receive mode
 * the read also lets the module receive the next byte.
 * @param mod module index, 0 or 1
 * @return the byte; 0 for a bad index
 */
unsigned char i2c_ReadDataREG(int mod);
/**
 * @brief Programs the clock divisors: the bus clock is 33 MHz / (clk1 ×
 * (clk2 + 1)). i2c_SetSpeed() chooses them for a frequency.
 *
 * On ::CPU_FAMILY2_A the first divisor register is written with @p clk1 − 2
 * (that controller adds 2). Divisors out of range are refused with the
 * warning "WARNING: i2c_SetCLKREG() receives wrong clk divisors!" on the
 * error output device (errmsg()), no error recorded and nothing written.
 *
 * @param mod  module index, 0 or 1
 * @param mode 1 fast-mode timing (sets ::I2CCLK2_FAST), any other value
 *             standard timing
 * @param clk1 first divisor, 10..255
 * @param clk2 second divisor less 1, 0..127
 */
void i2c_SetCLKREG(int mod, int mode, unsigned char clk1, unsigned char clk2);
/**
 * @brief Disables standard high-speed mode (sets ::I2CEXCTRL_NOSTDHSM);
 * does nothing on ::CPU_FAMILY2_A, which has no extended control bits.
 * @param mod module index, 0 or 1
 */
void i2c_DisableStandardHSM(int mod);
/**
 * @brief Enables standard high-speed mode (clears ::I2CEXCTRL_NOSTDHSM);
 * does nothing on ::CPU_FAMILY2_A.
 * @param mod module index, 0 or 1
 */
void i2c_EnableStandardHSM(int mod);
/**
 * @brief Disables the noise filter (sets ::I2CEXCTRL_NOFILTER); does nothing
 * on ::CPU_FAMILY2_A.
 * @param mod module index, 0 or 1
 */
void i2c_DisableNoiseFilter(int mod);
/**
 * @brief Enables the noise filter (clears ::I2CEXCTRL_NOFILTER); does nothing
 * on ::CPU_FAMILY2_A.
 * @param mod module index, 0 or 1
 */
void i2c_EnableNoiseFilter(int mod);
/**
 * @brief Resets a module: sets ::I2CEXCTRL_RESET, waits up to 500 ms for the
 * module to clear it, then 20 ms more.
 * @param mod module index, 0 or 1
 * @return true when the module came out of reset; false when the bit stayed
 * set, with ::ERR_I2C_BUS "fail to reset I2C module N" recorded (or a bad
 * index, ::ERR_I2C_USAGE)
 */
bool i2c_Reset(int mod);
/**
 * @brief Places the controller block at an I/O base address: programs
 * ::SB_I2C_CONFIG (bits 4-15, the enable bit set) and records the ports
 * (I2C0 at the base, I2C1 8 ports higher).
 * @param baseaddr the base port; only bits 4-15 count (the chipset decodes
 *                 no others), so 0xFB00 and 0xFB0F both give 0xFB00
 */
void i2c_SetBaseAddress(uint32_t baseaddr);
/**
 * @brief Takes the base address the firmware left in ::SB_I2C_CONFIG and
 * records the ports from it.
 * @return the base address (bits 4-15 of the register); 0 when none was set
 */
uint32_t i2c_SetDefaultBaseAddress(void);
/**
 * @brief Sets the interrupt routing of both modules in ::SB_I2C_CONFIG;
 * the base address and enable bit are kept.
 * @param i2c0irq routing value of I2C0 (its low 4 bits are used)
 * @param i2c1irq routing value of I2C1 (its low 4 bits are used)
 */
void i2c_SetIRQ(int i2c0irq, int i2c1irq);

#ifdef __cplusplus
}
#endif

#endif
