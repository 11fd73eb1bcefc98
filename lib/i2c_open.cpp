// SPDX-License-Identifier: MIT
// Opening and closing the driver in software and hardware mode, with the
// hand-over of each module's pins, and the board's reset pin.
#include <orvkit/i2c.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include "i2c_private.h"

// --- open and close -----------------------------------------------------------

// The modules wired out on the board: I2C0 alone, on every board version the
// library knows (orvkit_SetOVVer accepts no other), so the open operations
// drop I2C1 from the mask.
static const uint32_t WIRED_MODULES = I2C_USEMODULE0;

// What the hardware-mode open sets a module to: a 100 kHz bus, and slave
// address 0x7F (the last 7-bit address).
static const uint32_t OPEN_BUS_HZ = 100000;
static const uint8_t OPEN_SLAVE_ADDR = 0x7F;

// Records how the chipset had the module's pins and takes them from the
// controller to GPIO. Returns the direction port as read, for the caller to
// write back if it wants the lines released.
static uint8_t take_pins(int mod) {
    I2C_module[mod].oldGpio3Flag = read_sb_reg(SB_PIN_FUNCTION) & OLD_I2CGPIO3MASK[mod];
    write_sb_reg(SB_PIN_FUNCTION, read_sb_reg(SB_PIN_FUNCTION) & ~OLD_I2CGPIO3MASK[mod]);
    uint8_t dir = io_inpb(GPIO3_DIR);
    I2C_module[mod].oldGpio3Dir = dir & pin_bits(mod);
    I2C_module[mod].oldGpio3Val = io_inpb(GPIO3_DATA) & pin_bits(mod);
    return dir;
}

// A read of the data port gives the level of the line, for an output pin too.
// An own pin that is an output and reads low either drives 0 itself or drives
// 1 against a device that holds the line low; put back as the 0 it read, the
// pin would hold the bus line low for good once the device lets go. The
// pins that read so, looked at again once they no longer drive the line.
static uint8_t outputs_read_low(int mod) {
    return uint8_t(I2C_module[mod].oldGpio3Dir & ~I2C_module[mod].oldGpio3Val);
}

// Software mode, with the lines released: a line that is high now was held
// low by the pin itself, whose latch is 0 as read. One still low is held by
// something else, and the pin's latch cannot be told: it is recorded as 1,
// which leaves the line to the pull-up once the other driver lets go.
static void recheck_released(int mod, uint8_t low) {
    if (low) I2C_module[mod].oldGpio3Val |= uint8_t(~io_inpb(GPIO3_DATA) & low);
}

// Hardware mode, with the pins on the controller: a GPIO output no longer
// reaches the line, and the data port reads its latch.
static void recheck_on_controller(int mod, uint8_t low) {
    if (low) I2C_module[mod].oldGpio3Val |= uint8_t(io_inpb(GPIO3_DATA) & low);
}

static bool open_section() {
    if (I2C_ioSection != I2C_NO_SECTION) {
        err_SetMsg(ERR_I2C_ALREADY_OPEN, "I2C lib was already opened");
        return false;
    }
    I2C_ioSection = io_Init();
    return I2C_ioSection != I2C_NO_SECTION;
}

extern "C" {

bool i2c_InitSW2(uint32_t modules, uint32_t swmode0, uint32_t delay0, uint32_t swmode1,
                 uint32_t delay1) {
    if (!open_section()) return false;
    modules &= WIRED_MODULES;
    set_sw_mode(0, int(swmode0));
    set_sw_mode(1, int(swmode1));
    I2C_module[0].swDelay = delay0;
    I2C_module[1].swDelay = delay1;
    change_action(0, ACT_CLOSED);
    change_action(1, ACT_CLOSED);
    for (int mod = 0; mod < 2; ++mod) {
        if (!(modules & (1u << mod))) continue;
        change_action(mod, ACT_OPENED);
        uint8_t dir = take_pins(mod);
        uint8_t low = outputs_read_low(mod);
        // Both lines become inputs: released.
        io_outpb(GPIO3_DIR, uint8_t(dir & ~pin_bits(mod)));
        recheck_released(mod, low);
    }
    return true;
}

bool i2c_InitSW(int swmode, uint32_t delay) {
    return i2c_InitSW2(I2C_USEMODULE0, uint32_t(swmode), delay, uint32_t(swmode), 0);
}

void i2c_Close(void) {
    if (I2C_ioSection == I2C_NO_SECTION) return;
    for (int mod = 0; mod < 2; ++mod) {
        if (I2C_module[mod].action == I2CACT_DISABLED) continue;
        // A read the controller finishes on its own would otherwise be cut
        // off mid-transaction by the pins going back, and the next open's
        // first start would find the bus busy (arbitration lost).
        if (I2C_module[mod].readLeft != READ_LEFT_NONE) backend(mod).stop_now(mod);
        uint8_t bits = pin_bits(mod);
        io_outpb(GPIO3_DIR, uint8_t((io_inpb(GPIO3_DIR) & ~bits) | I2C_module[mod].oldGpio3Dir));
        io_outpb(GPIO3_DATA, uint8_t((io_inpb(GPIO3_DATA) & ~bits) | I2C_module[mod].oldGpio3Val));
        write_sb_reg(SB_PIN_FUNCTION, (read_sb_reg(SB_PIN_FUNCTION) & ~OLD_I2CGPIO3MASK[mod]) |
                                          I2C_module[mod].oldGpio3Flag);
        change_action(mod, ACT_CLOSED);
        I2C_module[mod].readLeft = READ_LEFT_NONE;
    }
    io_Close(I2C_ioSection);
    I2C_ioSection = I2C_NO_SECTION;
}

void i2c_CloseSW(void) {
    i2c_Close();
}

bool i2c_InUse(void) {
    return I2C_ioSection != I2C_NO_SECTION;
}

static void drive_reset_pin(bool high) {
    int version = orvkit_GetOVVer();
    if (version != OV_110 && version != OV_050) return;
    io_outpb(GPIO2_DIR, uint8_t(io_inpb(GPIO2_DIR) | RESET_PIN));
    uint8_t data = io_inpb(GPIO2_DATA);
    io_outpb(GPIO2_DATA, uint8_t(high ? data | RESET_PIN : data & ~RESET_PIN));
}

void i2c_ClearResetPin(void) {
    drive_reset_pin(false);
}
void i2c_SetResetPin(void) {
    drive_reset_pin(true);
}

bool i2c_Init2(uint32_t baseaddr, uint32_t modules, int i2c0irq, int i2c1irq) {
    if (!open_section()) return false;
    if (baseaddr != I2C_BASE_FROM_CHIPSET)
        i2c_SetBaseAddress(baseaddr);
    else if (i2c_SetDefaultBaseAddress() == 0)
        i2c_SetBaseAddress(I2C_DEFAULT_BASE);
    modules &= WIRED_MODULES;
    // I2C1 is not wired out: its interrupt stays unrouted.
    i2c1irq = 0;
    i2c_SetIRQ(i2c0irq, i2c1irq);
    set_sw_mode(0, 0);
    set_sw_mode(1, 0);
    change_action(0, ACT_CLOSED);
    change_action(1, ACT_CLOSED);
    for (int mod = 0; mod < 2; ++mod) {
        if (!(modules & (1u << mod))) continue;
        change_action(mod, ACT_OPENED);
        take_pins(mod);
        uint8_t low = outputs_read_low(mod);
        if (!i2c_Reset(mod)) {
            i2c_Close();
            err_SetMsg(ERR_I2C_RESET_FAILED, "can't reset the I2C modules");
            return false;
        }
        i2c_DisableINT(mod, I2CCTRL_INTMASK);
        i2c_ClearSTAT(mod, I2CSTAT_CLEARABLE);
        i2c_DisableNoiseFilter(mod);
        i2c_DisableStandardHSM(mod);
        i2c_SetSpeed(mod, I2CMODE_AUTO, OPEN_BUS_HZ);
        i2cslave_SetAddr(mod, OPEN_SLAVE_ADDR);
        i2cslave_EnableACK(mod);
        // Only now do the pins go to the controller.
        write_sb_reg(SB_PIN_FUNCTION, read_sb_reg(SB_PIN_FUNCTION) | OLD_I2CGPIO3MASK[mod]);
        recheck_on_controller(mod, low);
    }
    return true;
}

}  // extern "C"
