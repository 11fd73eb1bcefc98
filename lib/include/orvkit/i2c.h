// SPDX-License-Identifier: MIT
/* orvkit: the I2C driver: open and close, master transactions on the hardware
 * controller or the software bus engine, bus speed, and polled slave mode. */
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

/* Module states (I2C_action). */
#define I2CACT_DISABLED 0x00
#define I2CACT_IDLE 0x10
#define I2CACT_MASTER_WRITE 0x20
#define I2CACT_MASTER_READ 0x30
#define I2CACT_MASTER_READING 0x31
#define I2CACT_MASTER_LASTREAD 0x32
#define I2CACT_SLAVE_IDLE 0x40
#define I2CACT_SLAVE_WREQ 0x41
#define I2CACT_SLAVE_RXREADY 0x42

/* Module mask bits for the open operations. */
#define I2C_USEMODULE0 1
#define I2C_USEMODULE1 2

/* Software mode in which every repeated start begins with a stop. */
#define I2CSW_STOP_RESTART 32

/* Speed modes. */
#define I2CMODE_STANDARD 0
#define I2CMODE_FAST 1
#define I2CMODE_HIGHSPEED 2
#define I2CMODE_AUTO 3

/* Results of i2cslave_Listen. */
#define I2CSLAVE_ISMASTER 0
#define I2CSLAVE_START 1
#define I2CSLAVE_END 2
#define I2CSLAVE_WAITING 3
#define I2CSLAVE_WREQ 4
#define I2CSLAVE_RXREADY 5

/* Open and close. */
bool i2c_InitSW2(uint32_t modules, uint32_t swmode0, uint32_t delay0, uint32_t swmode1,
                 uint32_t delay1);
bool i2c_InitSW(int swmode, uint32_t delay);
bool i2c_Init2(uint32_t baseaddr, uint32_t modules, int i2c0irq, int i2c1irq);
void i2c_Close(void);
void i2c_CloseSW(void);
bool i2c_InUse(void);
void i2c_ClearResetPin(void);
void i2c_SetResetPin(void);

/* Master transactions, single-step. */
bool i2cmaster_Start(int mod, unsigned char addr, unsigned char rwbit);
bool i2cmaster_Write(int mod, unsigned char value);
bool i2cmaster_WriteLast(int mod, unsigned char value);
unsigned int i2cmaster_Read1(int mod, bool secondlast);
unsigned int i2cmaster_ReadLast(int mod);
bool i2cmaster_SetRestart(int mod, unsigned char addr, unsigned char rwbit);

/* Master transactions, counted. */
bool i2cmaster_StartN(int mod, unsigned char addr, unsigned char rwbit, int count);
bool i2cmaster_WriteN(int mod, unsigned char value);
unsigned int i2cmaster_ReadN(int mod);
bool i2cmaster_SetRestartN(int mod, unsigned char rwbit, int count);

/* Bus speed: the achieved frequency in Hz, or 0xFFFFFFFF when refused. */
uint32_t i2c_SetSpeed(int mod, int mode, uint32_t bps);

/* Polled slave mode. */
unsigned int i2cslave_Listen(int mod);
unsigned int i2cslave_Read(int mod);
bool i2cslave_Write(int mod, unsigned char value);

#ifdef __cplusplus
}
#endif

#endif
