// SPDX-License-Identifier: MIT
// The I2C driver: per-module state, open and close with the pin hand-over,
// the software bus engine on GPIO port 3, master transactions on either back
// end, bus speed selection, hardware-mode open and polled slave mode.
#include <orvkit/i2c.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include "i2c_private.h"

// --- per-module state, indexed by module (0 = I2C0, 1 = I2C1) ---------------

struct RestartRecord {
    uint8_t pending;
    uint8_t addr;
    uint8_t rwbit;
    int32_t count;
};

static int I2C_action[2] = {I2CACT_DISABLED, I2CACT_DISABLED};
static uint8_t I2C_curAddr[2];
static int32_t I2C_count[2];
static int I2C_swMode[2];
static int I2C_speedMode[2];
static uint32_t I2CSW_delay[2];
static uint32_t OLD_I2CGPIO3FLAG[2];
static uint8_t OLD_I2CGPIO3DIR[2];
static uint8_t OLD_I2CGPIO3VAL[2];
static RestartRecord I2C_rsInfo[2] = {{0, 0, 1, 0}, {0, 0, 1, 0}};
// The controller has already been let to receive the first byte of the read
// now in I2CACT_MASTER_READ, so the discarded first read of the data register
// must not be made (it would throw that byte away).
static bool I2C_firstAsked[2];

static int I2C_ioSection = -1;
// Each module's pin-function bit in south-bridge register 0xCC.
static const uint32_t OLD_I2CGPIO3MASK[2] = {0x2, 0x4};

static const uint8_t SB_PIN_FUNCTION = 0xCC;
static const uint16_t GPIO3_DATA = 0x7B;
static const uint16_t GPIO3_DIR = 0x9B;
static const uint16_t GPIO2_DATA = 0x7A;
static const uint16_t GPIO2_DIR = 0x9A;
static const uint8_t RESET_PIN = 0x80;

// The two GPIO port 3 bits of module i: clock 4 + 2i, data 5 + 2i.
static uint8_t pin_bits(int mod) {
    return uint8_t(3u << (4 + 2 * mod));
}

static bool is_sw(int mod) {
    return I2C_swMode[mod] != 0;
}

// --- software bus engine ------------------------------------------------------

// Sets both lines of the module: 1 releases a line (input, data 1), 0 pulls
// it low (output, data 0). Direction first, then data, each a read-modify-write
// of the module's own two bits.
static void set_pins(int mod, int scl, int sda) {
    int shift = 4 + 2 * mod;
    uint8_t mask = pin_bits(mod);
    uint8_t dir = uint8_t((scl == 0 ? 1u << shift : 0u) | (sda == 0 ? 2u << shift : 0u));
    io_outpb(GPIO3_DIR, uint8_t((io_inpb(GPIO3_DIR) & ~mask) | dir));
    io_outpb(GPIO3_DATA, uint8_t((io_inpb(GPIO3_DATA) & ~mask) | ((2 * sda + scl) << shift)));
}

static int read_sda(int mod) {
    return (io_inpb(GPIO3_DATA) >> (5 + 2 * mod)) & 1;
}

static void sw_wait(int mod) {
    delay_us(I2CSW_delay[mod]);
}

// A fixed sequence of bus steps, each a pin change followed by one wait.
struct BusStep {
    int scl, sda;
};

template <int N>
static void run_steps(int mod, const BusStep (&steps)[N]) {
    for (const BusStep& step : steps) {
        set_pins(mod, step.scl, step.sda);
        sw_wait(mod);
    }
}

// A start from an idle bus: data falls while the clock is released.
static const BusStep START_STEPS[] = {{1, 1}, {1, 0}};
// A plain repeated start from the end of a byte.
static const BusStep RESTART_STEPS[] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
// A stop, one clock pulse with data released, then a new start: what devices
// that cannot take a plain repeated start need.
static const BusStep STOP_RESTART_STEPS[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 1}, {1, 0}};
// A stop up to its last step: data rises while the clock is released.
static const BusStep STOP_STEPS[] = {{0, 0}, {1, 0}};
// The acknowledge bit of a written byte: data released for the device to
// pull low, sampled at the end of the clock's high half.
static const BusStep ACK_STEPS[] = {{0, 1}, {1, 1}};

static bool i2csw_Write(int mod, unsigned char value) {
    for (int bit = 7; bit >= 0; --bit) {
        int v = (value >> bit) & 1;
        set_pins(mod, 0, v);
        sw_wait(mod);
        set_pins(mod, 1, v);
        sw_wait(mod);
        set_pins(mod, 0, v);
    }
    run_steps(mod, ACK_STEPS);
    if (read_sda(mod)) {
        // Both lines stay released; the caller abandons the transaction
        // without a stop.
        err_SetMsg(ERR_I2C_NO_ACK, "receive no ACK after transmitting");
        return false;
    }
    set_pins(mod, 0, 1);
    return true;
}

static bool i2csw_Start(int mod, unsigned char addr, unsigned char rwbit, bool restart) {
    if (!restart)
        run_steps(mod, START_STEPS);
    else if (I2C_swMode[mod] != I2CSW_STOP_RESTART)
        run_steps(mod, RESTART_STEPS);
    else
        run_steps(mod, STOP_RESTART_STEPS);
    set_pins(mod, 0, 0);
    return i2csw_Write(mod, uint8_t((addr * 2) | rwbit));
}

static unsigned int i2csw_Read(int mod, bool noack) {
    unsigned int result = 0;
    for (int i = 0; i < 8; ++i) {
        set_pins(mod, 0, 1);
        sw_wait(mod);
        set_pins(mod, 1, 1);
        sw_wait(mod);
        result = ((result << 1) | unsigned(read_sda(mod))) & 0xFF;
    }
    set_pins(mod, 0, 1);
    int ack = noack ? 1 : 0;
    set_pins(mod, 0, ack);
    sw_wait(mod);
    set_pins(mod, 1, ack);
    sw_wait(mod);
    set_pins(mod, 0, ack);
    return result;
}

static void i2csw_Stop(int mod) {
    run_steps(mod, STOP_STEPS);
    set_pins(mod, 1, 1);
}

// --- waiting on the controller --------------------------------------------------

// Up to 100,000 tests in a row, then more tests until the millisecond clock
// has moved on by more than 499 since the second phase began. Reports
// nothing itself: the caller evaluates the status afterwards.
static void wait_for(int mod, bool (*condition)(int)) {
    for (int n = 0; n < 100000; ++n)
        if (condition(mod)) return;
    uint32_t t0 = timer_nowtime();
    while (!condition(mod))
        if (timer_nowtime() - t0 > 499) return;
}

static bool stop_bit_clear(int mod) {
    return !i2cmaster_CheckStopBit(mod);
}

// The status bits as one evaluation reads them.
static bool arbitration_lost(int mod, uint8_t status) {
    if (!(status & I2CSTAT_ARLOSS)) return false;
    err_SetMsg(ERR_I2C_BUSLOST, "arbitration loss for I2C bus");
    i2cmaster_ClearARLoss(mod);
    return true;
}

static bool master_and_done(int mod, uint8_t status, uint8_t done) {
    if (!(status & I2CSTAT_MASTER)) {
        err_SetMsg(ERR_I2C_BUS, "I2C%d module isn't in Master Mode", mod);
        return false;
    }
    if (!(status & done)) {
        err_SetMsg(ERR_I2C_BUS, "I2C%d module doesn't respond", mod);
        return false;
    }
    return true;
}

// The evaluation after a transmission, on the status as it is now.
static bool eval_TX_done(int mod) {
    uint8_t status = i2c_ReadStatREG(mod);
    i2c_ClearTXDone(mod);
    // Both error bits are looked at and cleared; with both set the missing
    // acknowledge is the error left.
    bool failed = arbitration_lost(mod, status);
    if (status & I2CSTAT_ACKERR) {
        err_SetMsg(ERR_I2C_NO_ACK, "receive no ACK after transmitting");
        i2cmaster_ClearAckErr(mod);
        failed = true;
    }
    return !failed && master_and_done(mod, status, I2CSTAT_TXDONE);
}

static bool check_TX_done(int mod) {
    wait_for(mod, i2c_CheckTXDone);
    return eval_TX_done(mod);
}

static bool check_RX_done(int mod) {
    wait_for(mod, i2c_CheckRXRdy);
    uint8_t status = i2c_ReadStatREG(mod);
    i2c_ClearRXRdy(mod);
    return !arbitration_lost(mod, status) && master_and_done(mod, status, I2CSTAT_RXRDY);
}

static bool check_STOP_done(int mod) {
    for (int n = 0; n < 100000; ++n)
        if (stop_bit_clear(mod)) return true;
    uint32_t t0 = timer_nowtime();
    while (!stop_bit_clear(mod))
        if (timer_nowtime() - t0 > 499) break;
    if (!stop_bit_clear(mod)) {
        err_SetMsg(ERR_I2C_BUS, "fail to stop the transaction");
        return false;
    }
    return true;
}

// One start (or repeated start) and address byte on the controller.
static bool i2cmaster_Start1(int mod, unsigned char addr, unsigned char rwbit) {
    if (!i2c_IsMaster(mod)) {
        err_SetMsg(ERR_I2C_USAGE, "can't start a transaction in Slave state");
        return false;
    }
    i2cmaster_WriteAddrREG(mod, addr, rwbit);
    return check_TX_done(mod);
}

// --- open and close -----------------------------------------------------------

// Only I2C0 is wired out on every board version the library knows, so the
// open operations drop I2C1 from the mask there.
static bool only_i2c0_wired() {
    switch (orvkit_GetOVVer()) {
        case OV_050:
        case OV_097:
        case OV_098:
        case OV_099:
        case OV_100:
        case OV_101:
        case OV_110:
            return true;
        default:
            return false;
    }
}

// Records how the chipset had the module's pins and takes them from the
// controller to GPIO. Returns the direction port as read, for the caller to
// write back if it wants the lines released.
static uint8_t take_pins(int mod) {
    OLD_I2CGPIO3FLAG[mod] = read_sb_reg(SB_PIN_FUNCTION) & OLD_I2CGPIO3MASK[mod];
    write_sb_reg(SB_PIN_FUNCTION, read_sb_reg(SB_PIN_FUNCTION) & ~OLD_I2CGPIO3MASK[mod]);
    uint8_t dir = io_inpb(GPIO3_DIR);
    OLD_I2CGPIO3DIR[mod] = dir & pin_bits(mod);
    OLD_I2CGPIO3VAL[mod] = io_inpb(GPIO3_DATA) & pin_bits(mod);
    return dir;
}

static bool open_section() {
    if (I2C_ioSection != -1) {
        err_SetMsg(ERR_I2C_ALREADY_OPEN, "I2C lib was already opened");
        return false;
    }
    I2C_ioSection = io_Init();
    return I2C_ioSection != -1;
}

extern "C" {

bool i2c_InitSW2(uint32_t modules, uint32_t swmode0, uint32_t delay0, uint32_t swmode1,
                 uint32_t delay1) {
    if (!open_section()) return false;
    if (only_i2c0_wired()) modules &= I2C_USEMODULE0;
    I2C_swMode[0] = int(swmode0);
    I2C_swMode[1] = int(swmode1);
    I2CSW_delay[0] = delay0;
    I2CSW_delay[1] = delay1;
    I2C_action[0] = I2C_action[1] = I2CACT_DISABLED;
    for (int mod = 0; mod < 2; ++mod) {
        if (!(modules & (1u << mod))) continue;
        I2C_action[mod] = I2CACT_IDLE;
        uint8_t dir = take_pins(mod);
        // Both lines become inputs: released.
        io_outpb(GPIO3_DIR, uint8_t(dir & ~pin_bits(mod)));
    }
    return true;
}

bool i2c_InitSW(int swmode, uint32_t delay) {
    return i2c_InitSW2(I2C_USEMODULE0, uint32_t(swmode), delay, uint32_t(swmode), 0);
}

void i2c_Close(void) {
    if (I2C_ioSection == -1) return;
    for (int mod = 0; mod < 2; ++mod) {
        if (I2C_action[mod] == I2CACT_DISABLED) continue;
        uint8_t bits = pin_bits(mod);
        io_outpb(GPIO3_DIR, uint8_t((io_inpb(GPIO3_DIR) & ~bits) | OLD_I2CGPIO3DIR[mod]));
        io_outpb(GPIO3_DATA, uint8_t((io_inpb(GPIO3_DATA) & ~bits) | OLD_I2CGPIO3VAL[mod]));
        write_sb_reg(SB_PIN_FUNCTION, (read_sb_reg(SB_PIN_FUNCTION) & ~OLD_I2CGPIO3MASK[mod]) |
                                          OLD_I2CGPIO3FLAG[mod]);
        I2C_action[mod] = I2CACT_DISABLED;
    }
    io_Close(I2C_ioSection);
    I2C_ioSection = -1;
}

void i2c_CloseSW(void) {
    i2c_Close();
}

bool i2c_InUse(void) {
    return I2C_ioSection != -1;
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
    if (baseaddr != 0xFFFF)
        i2c_SetBaseAddress(baseaddr);
    else if (i2c_SetDefaultBaseAddress() == 0)
        i2c_SetBaseAddress(0xFB00);
    if (only_i2c0_wired()) {
        modules &= I2C_USEMODULE0;
        i2c1irq = 0;
    }
    i2c_SetIRQ(i2c0irq, i2c1irq);
    I2C_swMode[0] = I2C_swMode[1] = 0;
    I2C_action[0] = I2C_action[1] = I2CACT_DISABLED;
    for (int mod = 0; mod < 2; ++mod) {
        if (!(modules & (1u << mod))) continue;
        I2C_action[mod] = I2CACT_IDLE;
        take_pins(mod);
        if (!i2c_Reset(mod)) {
            i2c_Close();
            err_SetMsg(ERR_I2C_RESET_FAILED, "can't reset the I2C modules");
            return false;
        }
        i2c_DisableINT(mod, I2CCTRL_INTMASK);
        i2c_ClearSTAT(mod, I2CSTAT_CLEARABLE);
        i2c_DisableNoiseFilter(mod);
        i2c_DisableStandardHSM(mod);
        i2c_SetSpeed(mod, I2CMODE_AUTO, 100000);
        i2cslave_SetAddr(mod, 0x7F);
        i2cslave_EnableACK(mod);
        // Only now do the pins go to the controller.
        write_sb_reg(SB_PIN_FUNCTION, read_sb_reg(SB_PIN_FUNCTION) | OLD_I2CGPIO3MASK[mod]);
    }
    return true;
}

// --- master transactions, single step ----------------------------------------

static uint8_t read_or_write(uint8_t rwbit) {
    return rwbit ? I2CACT_MASTER_READ : I2CACT_MASTER_WRITE;
}

bool i2cmaster_Start(int mod, unsigned char addr, unsigned char rwbit) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_action[mod] != I2CACT_IDLE) {
        err_SetMsg(ERR_I2C_USAGE, "can't start a transaction because I2C%d isn't idle", mod);
        return false;
    }
    I2C_rsInfo[mod].pending = 0;
    I2C_firstAsked[mod] = false;
    // Any non-zero bit reads, on both back ends: the address byte gets 1.
    rwbit = rwbit ? 1 : 0;
    bool ok;
    if (is_sw(mod)) {
        ok = i2csw_Start(mod, addr, rwbit, false);
    } else {
        ok = true;
        // High-speed mode begins every transaction with the master code 0x0E.
        if (I2C_speedMode[mod] == I2CMODE_HIGHSPEED) ok = i2cmaster_Start1(mod, 7, 0);
        if (ok) ok = i2cmaster_Start1(mod, addr, rwbit);
    }
    if (ok) {
        I2C_action[mod] = read_or_write(rwbit);
        I2C_curAddr[mod] = addr;
    }
    return ok;
}

bool i2cmaster_Write(int mod, unsigned char value) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_action[mod] != I2CACT_MASTER_WRITE) {
        err_SetMsg(ERR_I2C_USAGE, "must start a correct transaction before writing data");
        return false;
    }
    bool ok;
    if (is_sw(mod)) {
        ok = i2csw_Write(mod, value);
    } else {
        i2c_WriteDataREG(mod, value);
        ok = check_TX_done(mod);
    }
    if (!ok) I2C_action[mod] = I2CACT_IDLE;
    return ok;
}

// Carries out the module's pending repeated start; the state and count follow
// the record when it succeeds.
static bool do_restart(int mod, bool hw_already_sent) {
    RestartRecord& rs = I2C_rsInfo[mod];
    rs.pending = 0;
    bool ok;
    if (is_sw(mod))
        ok = i2csw_Start(mod, rs.addr, rs.rwbit, true);
    else if (hw_already_sent)
        // Into a read, the last byte's fetch has already waited for it.
        ok = rs.rwbit ? eval_TX_done(mod) : check_TX_done(mod);
    else
        ok = i2cmaster_Start1(mod, rs.addr, rs.rwbit);
    if (ok) {
        I2C_action[mod] = read_or_write(rs.rwbit);
        I2C_count[mod] = rs.count;
        // A read's last byte was fetched after this address went out.
        I2C_firstAsked[mod] = hw_already_sent && rs.rwbit;
    }
    return ok;
}

bool i2cmaster_WriteLast(int mod, unsigned char value) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (!i2cmaster_Write(mod, value)) return false;
    I2C_action[mod] = I2CACT_IDLE;
    if (I2C_rsInfo[mod].pending) return do_restart(mod, false);
    if (is_sw(mod)) {
        i2csw_Stop(mod);
        return true;
    }
    i2cmaster_SetStopBit(mod);
    return check_STOP_done(mod);
}

// Tells the controller how the read ends: with the pending repeated start
// (its address byte goes out after the next byte) or with a stop.
static void program_read_end(int mod) {
    const RestartRecord& rs = I2C_rsInfo[mod];
    if (rs.pending) {
        i2cmaster_WriteAddrREG(mod, rs.addr, rs.rwbit);
        delay_us(150);
    } else {
        i2cmaster_SetStopBit(mod);
    }
}

unsigned int i2cmaster_Read1(int mod, bool secondlast) {
    if (!check_i2c_module(mod, __func__)) return 0xFFFF;
    switch (I2C_action[mod]) {
        case I2CACT_MASTER_READING:
            break;
        case I2CACT_MASTER_LASTREAD:
            err_SetMsg(ERR_I2C_USAGE, "call i2cmaster_ReadLast() to read the last byte");
            return 0xFFFF;
        case I2CACT_MASTER_READ:
            // The first read of the data register only lets the controller
            // receive the first byte.
            if (!is_sw(mod) && !I2C_firstAsked[mod]) i2c_ReadDataREG(mod);
            I2C_firstAsked[mod] = false;
            I2C_action[mod] = I2CACT_MASTER_READING;
            break;
        default:
            err_SetMsg(ERR_I2C_USAGE, "must start a correct transaction before reading data");
            return 0xFFFF;
    }
    if (!is_sw(mod)) {
        if (!check_RX_done(mod)) {
            I2C_action[mod] = I2CACT_IDLE;
            return 0xFFFF;
        }
        if (secondlast) program_read_end(mod);
    }
    if (secondlast) I2C_action[mod] = I2CACT_MASTER_LASTREAD;
    return is_sw(mod) ? i2csw_Read(mod, false) : i2c_ReadDataREG(mod);
}

// The last byte of a read on the controller that goes on, through the
// pending repeated start, into another read. The controller sends the new
// address on its own right after the last byte; once that address is out and
// acknowledged it is in master-receive mode again, and any read of the data
// register lets it receive the new read's first byte, the read that fetches
// this last byte included. At fast clocks the address is out before the
// fetch, at slow ones after it, and in between no status read can tell which
// side of the fetch it fell on. So the fetch waits for the address to be out:
// then it always is the read that lets the first byte in, and the new read
// leaves out its discarded first read (I2C_firstAsked).
static unsigned int read_last_into_read(int mod) {
    I2C_action[mod] = I2CACT_MASTER_READING;
    if (!check_RX_done(mod)) {
        I2C_action[mod] = I2CACT_IDLE;
        return 0xFFFF;
    }
    wait_for(mod, i2c_CheckTXDone);
    return i2c_ReadDataREG(mod);
}

unsigned int i2cmaster_ReadLast(int mod) {
    if (!check_i2c_module(mod, __func__)) return 0xFFFF;
    switch (I2C_action[mod]) {
        case I2CACT_MASTER_READING:
            err_SetMsg(ERR_I2C_USAGE, "set Second-Last-Read before calling %s()",
                       "i2cmaster_ReadLast");
            return 0xFFFF;
        case I2CACT_MASTER_LASTREAD:
            I2C_action[mod] = I2CACT_MASTER_READING;
            break;
        case I2CACT_MASTER_READ:
            if (!is_sw(mod)) program_read_end(mod);
            break;
        default:
            err_SetMsg(ERR_I2C_USAGE, "must start a correct transaction before reading data");
            return 0xFFFF;
    }
    unsigned int b;
    if (is_sw(mod)) {
        b = i2csw_Read(mod, true);
    } else if (I2C_rsInfo[mod].pending && I2C_rsInfo[mod].rwbit) {
        // From I2CACT_MASTER_READ the discarded first read comes first.
        if (I2C_action[mod] == I2CACT_MASTER_READ && !I2C_firstAsked[mod]) i2c_ReadDataREG(mod);
        I2C_firstAsked[mod] = false;
        b = read_last_into_read(mod);
    } else {
        b = i2cmaster_Read1(mod, false);
    }
    I2C_action[mod] = I2CACT_IDLE;
    if (b == 0xFFFF) return 0xFFFF;
    // On the controller the repeated start went out on its own after the
    // last byte; only its transmission is left to wait for.
    if (I2C_rsInfo[mod].pending) return do_restart(mod, true) ? b : 0xFFFF;
    if (is_sw(mod)) {
        i2csw_Stop(mod);
        return b;
    }
    return check_STOP_done(mod) ? b : 0xFFFF;
}

bool i2cmaster_SetRestart(int mod, unsigned char addr, unsigned char rwbit) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_action[mod] != I2CACT_MASTER_WRITE && I2C_action[mod] != I2CACT_MASTER_READ) {
        err_SetMsg(ERR_I2C_USAGE, "wrong time to call %s()", "i2cmaster_SetRestart");
        return false;
    }
    I2C_rsInfo[mod] = RestartRecord{1, addr, uint8_t(rwbit ? 1 : 0), 0};
    return true;
}

// --- master transactions, counted ------------------------------------------------

bool i2cmaster_StartN(int mod, unsigned char addr, unsigned char rwbit, int count) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (count <= 0) {
        err_SetMsg(ERR_I2C_USAGE, "the number of bytes to read/write must > 0");
        return false;
    }
    if (!i2cmaster_Start(mod, addr, rwbit)) return false;
    I2C_count[mod] = count;
    return true;
}

bool i2cmaster_WriteN(int mod, unsigned char value) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_count[mod] == 0) return true;
    if (--I2C_count[mod] == 0) return i2cmaster_WriteLast(mod, value);
    if (!i2cmaster_Write(mod, value)) {
        I2C_count[mod] = 0;
        return false;
    }
    return true;
}

unsigned int i2cmaster_ReadN(int mod) {
    if (!check_i2c_module(mod, __func__)) return 0xFFFF;
    if (I2C_count[mod] == 0) return 0;
    if (--I2C_count[mod] == 0) return i2cmaster_ReadLast(mod);
    unsigned int result = i2cmaster_Read1(mod, I2C_count[mod] == 1);
    if (result == 0xFFFF) I2C_count[mod] = 0;
    return result;
}

bool i2cmaster_SetRestartN(int mod, unsigned char rwbit, int count) {
    if (!check_i2c_module(mod, __func__)) return false;
    // A count below 1 would leave a counted transaction that never ends,
    // every call reporting success: refused as i2cmaster_StartN refuses it.
    if (count <= 0) {
        err_SetMsg(ERR_I2C_USAGE, "the number of bytes to read/write must > 0");
        return false;
    }
    if (!i2cmaster_SetRestart(mod, I2C_curAddr[mod], rwbit)) return false;
    I2C_rsInfo[mod].count = count;
    return true;
}

// --- bus speed -----------------------------------------------------------------

static const uint32_t I2C_BASE_CLOCK = 33000000;

// How far the clock of a divisor lies from the request.
static uint32_t clkerr(uint32_t bps, uint32_t divisor) {
    if (divisor == 0) return 0xFFFFFFFF;
    uint32_t achieved = I2C_BASE_CLOCK / divisor;
    return bps > achieved ? bps - achieved : achieved - bps;
}

uint32_t i2c_SetSpeed(int mod, int mode, uint32_t bps) {
    if (!check_i2c_module(mod, __func__)) return 0xFFFFFFFF;
    if (I2C_action[mod] != I2CACT_IDLE) {
        err_SetMsg(ERR_I2C_USAGE, "can only set I2C's speed when it is idle");
        return 0xFFFFFFFF;
    }
    if (mode == I2CMODE_AUTO)
        mode = bps <= 100000 ? I2CMODE_STANDARD : bps <= 400000 ? I2CMODE_FAST : I2CMODE_HIGHSPEED;
    uint32_t inner = 255, outer = 128;
    if (bps != 0) {
        inner = 10;
        outer = 1;
        for (uint32_t i = 1; i <= 128; ++i) {
            // In 64 bits: a request of 33,554,432 Hz or more times 128 no
            // longer fits in 32, and such requests end at (10, 1) like every
            // request from 3.3 MHz up.
            uint64_t q = I2C_BASE_CLOCK / (uint64_t(bps) * i);
            if (q <= 9) q = 10;
            if (q > 255) q = 255;
            uint32_t qi = uint32_t(q);
            if (qi <= 254 && clkerr(bps, qi * i) > clkerr(bps, (qi + 1) * i)) ++qi;
            if (clkerr(bps, inner * outer) > clkerr(bps, qi * i)) {
                inner = qi;
                outer = i;
            }
        }
    }
    i2c_SetCLKREG(mod, mode == I2CMODE_STANDARD ? 0 : 1, uint8_t(inner), uint8_t(outer - 1));
    I2C_speedMode[mod] = mode;
    return I2C_BASE_CLOCK / (inner * outer);
}

// --- polled slave mode ------------------------------------------------------------

unsigned int i2cslave_Listen(int mod) {
    if (!check_i2c_module(mod, __func__)) return 0xFFFF;
    switch (I2C_action[mod]) {
        case I2CACT_DISABLED:
            err_SetMsg(ERR_I2C_USAGE, "must enable the I2C module first");
            return 0xFFFF;
        case I2CACT_IDLE:
            if (i2c_IsMaster(mod)) return I2CSLAVE_ISMASTER;
            I2C_action[mod] = I2CACT_SLAVE_IDLE;
            return I2CSLAVE_START;
        case I2CACT_SLAVE_IDLE: {
            uint8_t status = i2c_ReadStatREG(mod);
            if (status & I2CSTAT_RXRDY) {
                I2C_action[mod] = I2CACT_SLAVE_RXREADY;
                return I2CSLAVE_RXREADY;
            }
            if (status & I2CSTAT_SLAVEEND) {
                i2c_ClearSTAT(mod, I2CSTAT_CLEARABLE);
                I2C_action[mod] = I2CACT_IDLE;
                return I2CSLAVE_END;
            }
            if (status & I2CSTAT_SLAVEWREQ) {
                I2C_action[mod] = I2CACT_SLAVE_WREQ;
                return I2CSLAVE_WREQ;
            }
            return I2CSLAVE_WAITING;
        }
        case I2CACT_SLAVE_WREQ:
        case I2CACT_SLAVE_RXREADY:
            err_SetMsg(ERR_I2C_USAGE, "must deal with the salve read/write request");
            return 0xFFFF;
        default:
            err_SetMsg(ERR_I2C_USAGE, "can't use %s() when I2C master is working",
                       "i2cslave_Listen");
            return 0xFFFF;
    }
}

unsigned int i2cslave_Read(int mod) {
    if (!check_i2c_module(mod, __func__)) return 0xFFFF;
    if (I2C_action[mod] != I2CACT_SLAVE_RXREADY) {
        err_SetMsg(ERR_I2C_USAGE, "slave must read data only when data is ready");
        return 0xFFFF;
    }
    i2c_ClearRXRdy(mod);
    I2C_action[mod] = I2CACT_SLAVE_IDLE;
    return i2c_ReadDataREG(mod);
}

bool i2cslave_Write(int mod, unsigned char value) {
    if (!check_i2c_module(mod, __func__)) return false;
    if (I2C_action[mod] != I2CACT_SLAVE_WREQ) {
        err_SetMsg(ERR_I2C_USAGE, "slave must write data only when being requested");
        return false;
    }
    i2cslave_ClearSlaveWREQ(mod);
    i2c_WriteDataREG(mod, value);
    wait_for(mod, i2c_CheckTXDone);
    if (!i2c_CheckTXDone(mod)) {
        err_SetMsg(ERR_I2C_BUS, "the I2C module doesn't respond");
        I2C_action[mod] = I2CACT_IDLE;
        return false;
    }
    i2c_ClearTXDone(mod);
    I2C_action[mod] = I2CACT_SLAVE_IDLE;
    return true;
}

}  // extern "C"
