// SPDX-License-Identifier: MIT
/* orvkit: register operations of the chipset's two I2C controller modules. */
#ifndef ORVKIT_I2C_REGISTERS_H
#define ORVKIT_I2C_REGISTERS_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Register offsets from a module's base port. */
#define I2CREG_CTRL 0
#define I2CREG_STAT 1
#define I2CREG_MYADDR 2
#define I2CREG_ADDR 3
#define I2CREG_DATA 4
#define I2CREG_CLK1 5
#define I2CREG_CLK2 6
#define I2CREG_EXCTRL 7

/* I2CREG_CTRL */
#define I2CCTRL_NAK 0x01
#define I2CCTRL_STOP 0x02
#define I2CCTRL_INTMASK 0xFC

/* I2CREG_STAT (write one to clear) */
#define I2CSTAT_MASTER 0x01
#define I2CSTAT_BUSBUSY 0x02
#define I2CSTAT_SLAVEEND 0x04
#define I2CSTAT_ARLOSS 0x08
#define I2CSTAT_ACKERR 0x10
#define I2CSTAT_TXDONE 0x20
#define I2CSTAT_RXRDY 0x40
#define I2CSTAT_SLAVEWREQ 0x80
#define I2CSTAT_CLEARABLE 0xFC

/* I2CREG_CLK2 */
#define I2CCLK2_FAST 0x80

/* I2CREG_EXCTRL */
#define I2CEXCTRL_NOSTDHSM 0x10
#define I2CEXCTRL_NOFILTER 0x20
#define I2CEXCTRL_RESET 0x80

/* South-bridge register holding the block's base address and interrupt routing. */
#define SB_I2C_CONFIG 0xD4

unsigned char i2c_ReadStatREG(int mod);
bool i2c_IsMaster(int mod);
bool i2c_CheckBusBusy(int mod);
bool i2cmaster_CheckARLoss(int mod);
bool i2cmaster_CheckAckErr(int mod);
bool i2c_CheckTXDone(int mod);
bool i2c_CheckRXRdy(int mod);
bool i2cslave_CheckSlaveWREQ(int mod);
void i2cmaster_ClearARLoss(int mod);
void i2cmaster_ClearAckErr(int mod);
void i2c_ClearTXDone(int mod);
void i2c_ClearRXRdy(int mod);
void i2cslave_ClearSlaveWREQ(int mod);
void i2c_ClearSTAT(int mod, unsigned char mask);
bool i2cmaster_CheckStopBit(int mod);
void i2cmaster_SetStopBit(int mod);
void i2cslave_EnableNAK(int mod);
void i2cslave_EnableACK(int mod);
void i2c_EnableINT(int mod, unsigned char mask);
void i2c_DisableINT(int mod, unsigned char mask);
void i2cslave_SetAddr(int mod, unsigned char addr);
void i2cmaster_WriteAddrREG(int mod, unsigned char addr, unsigned char rwbit);
void i2c_WriteDataREG(int mod, unsigned char value);
unsigned char i2c_ReadDataREG(int mod);
void i2c_SetCLKREG(int mod, int mode, unsigned char clk1, unsigned char clk2);
void i2c_DisableStandardHSM(int mod);
void i2c_EnableStandardHSM(int mod);
void i2c_DisableNoiseFilter(int mod);
void i2c_EnableNoiseFilter(int mod);
bool i2c_Reset(int mod);
void i2c_SetBaseAddress(uint32_t baseaddr);
uint32_t i2c_SetDefaultBaseAddress(void);
void i2c_SetIRQ(int i2c0irq, int i2c1irq);

#ifdef __cplusplus
}
#endif

#endif
