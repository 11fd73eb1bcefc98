// SPDX-License-Identifier: MIT
// Register operations of the chipset's I2C controller block: two modules of
// eight byte registers each. Every operation is one short, unconditional
// sequence of port accesses; the callers decide when it is valid.
#include <orvkit/i2c_registers.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include "i2c_private.h"

// First port of each module's register block; module 1 follows module 0.
static uint32_t BaseAddress[2] = {I2C_DEFAULT_BASE, I2C_DEFAULT_BASE + 8};

bool check_i2c_module(int mod, const char* operation) {
    if (mod == 0 || mod == 1) return true;
    err_SetMsg(ERR_I2C_USAGE, "invalid I2C module index %d in %s() (I2C0 is 0, I2C1 is 1)", mod,
               operation);
    return false;
}

static uint16_t reg_port(int mod, int reg) {
    return uint16_t(BaseAddress[mod] + reg);
}
static uint8_t read_reg(int mod, int reg) {
    return io_inpb(reg_port(mod, reg));
}
static void write_reg(int mod, int reg, uint8_t value) {
    io_outpb(reg_port(mod, reg), value);
}
static bool test_bit(int mod, int reg, uint8_t bit) {
    return (read_reg(mod, reg) & bit) != 0;
}
static void set_bits(int mod, int reg, uint8_t bits) {
    write_reg(mod, reg, uint8_t(read_reg(mod, reg) | bits));
}
static void clear_bits(int mod, int reg, uint8_t bits) {
    write_reg(mod, reg, uint8_t(read_reg(mod, reg) & ~bits));
}

extern "C" {

unsigned char i2c_ReadStatREG(int mod) {
    if (!check_i2c_module(mod, __func__)) return 0;
    return read_reg(mod, I2CREG_STAT);
}

bool i2c_IsMaster(int mod) {
    return check_i2c_module(mod, __func__) && test_bit(mod, I2CREG_STAT, I2CSTAT_MASTER);
}
bool i2c_CheckBusBusy(int mod) {
    return check_i2c_module(mod, __func__) && test_bit(mod, I2CREG_STAT, I2CSTAT_BUSBUSY);
}
bool i2cmaster_CheckARLoss(int mod) {
    return check_i2c_module(mod, __func__) && test_bit(mod, I2CREG_STAT, I2CSTAT_ARLOSS);
}
bool i2cmaster_CheckAckErr(int mod) {
    return check_i2c_module(mod, __func__) && test_bit(mod, I2CREG_STAT, I2CSTAT_ACKERR);
}
bool i2c_CheckTXDone(int mod) {
    return check_i2c_module(mod, __func__) && test_bit(mod, I2CREG_STAT, I2CSTAT_TXDONE);
}
bool i2c_CheckRXRdy(int mod) {
    return check_i2c_module(mod, __func__) && test_bit(mod, I2CREG_STAT, I2CSTAT_RXRDY);
}
bool i2cslave_CheckSlaveWREQ(int mod) {
    return check_i2c_module(mod, __func__) && test_bit(mod, I2CREG_STAT, I2CSTAT_SLAVEWREQ);
}

// The status register is write-one-to-clear: each clear is one plain write of
// its mask and never reads the register first.
void i2cmaster_ClearARLoss(int mod) {
    if (check_i2c_module(mod, __func__)) write_reg(mod, I2CREG_STAT, I2CSTAT_ARLOSS);
}
void i2cmaster_ClearAckErr(int mod) {
    if (check_i2c_module(mod, __func__)) write_reg(mod, I2CREG_STAT, I2CSTAT_ACKERR);
}
void i2c_ClearTXDone(int mod) {
    if (check_i2c_module(mod, __func__)) write_reg(mod, I2CREG_STAT, I2CSTAT_TXDONE);
}
void i2c_ClearRXRdy(int mod) {
    if (check_i2c_module(mod, __func__)) write_reg(mod, I2CREG_STAT, I2CSTAT_RXRDY);
}
void i2cslave_ClearSlaveWREQ(int mod) {
    if (check_i2c_module(mod, __func__)) write_reg(mod, I2CREG_STAT, I2CSTAT_SLAVEWREQ);
}
void i2c_ClearSTAT(int mod, unsigned char mask) {
    if (check_i2c_module(mod, __func__)) write_reg(mod, I2CREG_STAT, mask);
}

bool i2cmaster_CheckStopBit(int mod) {
    return check_i2c_module(mod, __func__) && test_bit(mod, I2CREG_CTRL, I2CCTRL_STOP);
}
void i2cmaster_SetStopBit(int mod) {
    if (check_i2c_module(mod, __func__)) set_bits(mod, I2CREG_CTRL, I2CCTRL_STOP);
}
void i2cslave_EnableNAK(int mod) {
    if (check_i2c_module(mod, __func__)) set_bits(mod, I2CREG_CTRL, I2CCTRL_NAK);
}
void i2cslave_EnableACK(int mod) {
    if (check_i2c_module(mod, __func__)) clear_bits(mod, I2CREG_CTRL, I2CCTRL_NAK);
}
void i2c_EnableINT(int mod, unsigned char mask) {
    if (check_i2c_module(mod, __func__)) set_bits(mod, I2CREG_CTRL, mask);
}
void i2c_DisableINT(int mod, unsigned char mask) {
    if (check_i2c_module(mod, __func__)) clear_bits(mod, I2CREG_CTRL, mask);
}

void i2cslave_SetAddr(int mod, unsigned char addr) {
    if (check_i2c_module(mod, __func__)) write_reg(mod, I2CREG_MYADDR, uint8_t(addr * 2));
}

// The direction is added to the doubled address, not OR-ed in; for the 0 and
// 1 that callers pass the two are the same.
void i2cmaster_WriteAddrREG(int mod, unsigned char addr, unsigned char rwbit) {
    if (check_i2c_module(mod, __func__)) write_reg(mod, I2CREG_ADDR, uint8_t(addr * 2 + rwbit));
}

void i2c_WriteDataREG(int mod, unsigned char value) {
    if (check_i2c_module(mod, __func__)) write_reg(mod, I2CREG_DATA, value);
}
unsigned char i2c_ReadDataREG(int mod) {
    if (!check_i2c_module(mod, __func__)) return 0;
    return read_reg(mod, I2CREG_DATA);
}

void i2c_SetCLKREG(int mod, int mode, unsigned char clk1, unsigned char clk2) {
    if (!check_i2c_module(mod, __func__)) return;
    if (clk1 < 10 || (clk2 & 0x80)) {
        errmsg("WARNING: %s() receives wrong clk divisors!\n", "i2c_SetCLKREG");
        return;
    }
    // This processor's controller adds 2 to what its first divisor register
    // holds.
    if (io_CpuID() == CPU_FAMILY2_A) clk1 = uint8_t(clk1 - 2);
    if (mode == 1) clk2 |= I2CCLK2_FAST;
    write_reg(mod, I2CREG_CLK1, clk1);
    write_reg(mod, I2CREG_CLK2, clk2);
}

// The extended-control bits do not exist on CPU_FAMILY2_A: there the
// operations touch nothing at all.
static void exctrl_change(int mod, uint8_t bits, bool set) {
    if (io_CpuID() == CPU_FAMILY2_A) return;
    if (set)
        set_bits(mod, I2CREG_EXCTRL, bits);
    else
        clear_bits(mod, I2CREG_EXCTRL, bits);
}
void i2c_DisableStandardHSM(int mod) {
    if (check_i2c_module(mod, __func__)) exctrl_change(mod, I2CEXCTRL_NOSTDHSM, true);
}
void i2c_EnableStandardHSM(int mod) {
    if (check_i2c_module(mod, __func__)) exctrl_change(mod, I2CEXCTRL_NOSTDHSM, false);
}
void i2c_DisableNoiseFilter(int mod) {
    if (check_i2c_module(mod, __func__)) exctrl_change(mod, I2CEXCTRL_NOFILTER, true);
}
void i2c_EnableNoiseFilter(int mod) {
    if (check_i2c_module(mod, __func__)) exctrl_change(mod, I2CEXCTRL_NOFILTER, false);
}

bool i2c_Reset(int mod) {
    if (!check_i2c_module(mod, __func__)) return false;
    set_bits(mod, I2CREG_EXCTRL, I2CEXCTRL_RESET);
    // The module clears the bit when it is done; give it 500 ms.
    uint32_t start = timer_nowtime();
    while (test_bit(mod, I2CREG_EXCTRL, I2CEXCTRL_RESET) && timer_nowtime() - start <= 499) {
    }
    if (test_bit(mod, I2CREG_EXCTRL, I2CEXCTRL_RESET)) {
        err_SetMsg(ERR_I2C_BUS, "fail to reset I2C module %d", mod);
        return false;
    }
    delay_ms(20);
    return true;
}

void i2c_SetBaseAddress(uint32_t baseaddr) {
    uint32_t config = read_sb_reg(SB_I2C_CONFIG);
    config = (config & 0x7FFF0000u) | 0x80000000u;
    config += baseaddr & I2C_BASE_BITS;
    write_sb_reg(SB_I2C_CONFIG, config);
    // The chipset places the block at bits 4-15 only; the ports used are the
    // ones it decodes, so an argument that is not a multiple of 16 (or lies
    // beyond 16 bits) never sends a register access outside the block.
    BaseAddress[0] = baseaddr & I2C_BASE_BITS;
    BaseAddress[1] = (baseaddr & I2C_BASE_BITS) + 8;
}

uint32_t i2c_SetDefaultBaseAddress(void) {
    uint32_t base = read_sb_reg(SB_I2C_CONFIG) & I2C_BASE_BITS;
    BaseAddress[0] = base;
    BaseAddress[1] = base + 8;
    return base;
}

void i2c_SetIRQ(int i2c0irq, int i2c1irq) {
    uint32_t config = read_sb_reg(SB_I2C_CONFIG) & ~0x00FF0000u;
    config += (uint32_t(i2c0irq) & 0xF) << 16;
    config += (uint32_t(i2c1irq) & 0xF) << 20;
    write_sb_reg(SB_I2C_CONFIG, config);
}

}  // extern "C"
