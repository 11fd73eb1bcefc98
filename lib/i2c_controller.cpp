// SPDX-License-Identifier: MIT
// The controller back end: the master operations' bus steps on the chipset's
// I2C controller, its stop and its bus recovery on the pins lent to GPIO.
#include <orvkit/i2c_xfer.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include "i2c_private.h"

namespace {

// How long the controller may take to make its stop: a byte it is still
// receiving at a slow clock comes first.
const uint32_t STOP_LIMIT_MS = 100;
// The controller's pins lent to GPIO for a recovery get a half bit of a
// 100 kHz bus per step.
const uint32_t HW_RECOVERY_DELAY_US = 5;
// The address whose byte, with the write bit, is high-speed mode's master
// code 0x0E.
const uint8_t HS_MASTER_CODE_ADDR = 7;
// The pause after the repeated start's address byte is written to end a
// read, before the byte under way is read out.
const uint32_t READ_END_SETTLE_US = 150;

// One start (or repeated start) and address byte on the controller.
bool start1(int mod, uint8_t addr, uint8_t rwbit) {
    if (!i2c_IsMaster(mod)) {
        err_SetMsg(ERR_I2C_USAGE, "can't start a transaction in Slave state");
        return false;
    }
    i2cmaster_WriteAddrREG(mod, addr, rwbit);
    return check_TX_done(mod);
}

// A read that failed because its byte had not come is finished by the
// controller on its own once the device lets go, and then holds the bus:
// after an acknowledged byte for the next one, after a repeated start into a
// read (its address acknowledged) for that read's first byte, after a
// repeated start into a write for the first byte to send. Before a new
// transaction goes out, that is ended: a read with one more byte, not
// acknowledged, then the stop. Its status bits go with it, so the new
// transaction's waits see only its own.
void end_read_left_on_bus(int mod) {
    uint8_t left = I2C_module[mod].readLeft;
    I2C_module[mod].readLeft = READ_LEFT_NONE;
    bool reading = left == READ_LEFT_ACKED;
    if (left == READ_LEFT_ACKED) {
        wait_for(mod, i2c_CheckRXRdy);
    } else if (left == READ_LEFT_RESTART && wait_for(mod, i2c_CheckTXDone)) {
        // A refused address or a lost bus began nothing: the stop alone ends it.
        uint8_t status = i2c_ReadStatREG(mod);
        reading = I2C_module[mod].rsInfo.rwbit &&
                  (status & (I2CSTAT_TXDONE | I2CSTAT_ACKERR | I2CSTAT_ARLOSS)) == I2CSTAT_TXDONE;
    }
    if (left != READ_LEFT_STOP) i2cmaster_SetStopBit(mod);
    if (reading) {
        i2c_ClearRXRdy(mod);
        i2c_ReadDataREG(mod);
        wait_for(mod, i2c_CheckRXRdy);
    }
    wait_for_stop(mod);
    i2c_ClearSTAT(mod, I2CSTAT_TXDONE | I2CSTAT_RXRDY | I2CSTAT_ACKERR | I2CSTAT_ARLOSS);
}

bool hw_start(int mod, uint8_t addr, uint8_t rwbit) {
    if (I2C_module[mod].readLeft != READ_LEFT_NONE) end_read_left_on_bus(mod);
    // High-speed mode begins every transaction with the master code.
    if (I2C_module[mod].speedMode == I2CMODE_HIGHSPEED && !start1(mod, HS_MASTER_CODE_ADDR, 0))
        return false;
    return start1(mod, addr, rwbit);
}

bool hw_restart(int mod, const RestartRecord& rs, bool after_read) {
    // After a read the controller sends it on its own.
    if (after_read) return check_TX_done(mod);
    return start1(mod, rs.addr, rs.rwbit);
}

bool hw_write(int mod, uint8_t value) {
    i2c_WriteDataREG(mod, value);
    return check_TX_done(mod);
}

bool hw_stop_after_write(int mod) {
    i2cmaster_SetStopBit(mod);
    return check_STOP_done(mod);
}

// The first read of the data register only lets the controller receive the
// first byte.
void hw_begin_read(int mod) {
    i2c_ReadDataREG(mod);
}

// Tells the controller how the read ends: with the pending repeated start
// (its address byte goes out after the next byte) or with a stop.
void program_read_end(int mod) {
    const RestartRecord& rs = I2C_module[mod].rsInfo;
    if (rs.pending) {
        i2cmaster_WriteAddrREG(mod, rs.addr, rs.rwbit);
        delay_us(READ_END_SETTLE_US);
    } else {
        i2cmaster_SetStopBit(mod);
    }
}

unsigned int hw_read(int mod, bool secondlast) {
    if (!check_RX_done(mod)) return I2C_BYTE_FAILED;
    if (secondlast) program_read_end(mod);
    return i2c_ReadDataREG(mod);
}

// Ends at once, with a stop, a read that a repeated start from a read's last
// byte has begun too early, so that nothing more is taken from the device.
void stop_early_read(int mod) {
    I2C_module[mod].rsInfo.pending = 0;
    i2cmaster_SetStopBit(mod);
    // The fetch either let the new read's first byte in or comes next:
    // one more read of the data register after that byte makes the last
    // one the stop ends.
    i2c_ReadDataREG(mod);
    wait_for(mod, i2c_CheckRXRdy);
    i2c_ClearRXRdy(mod);
    i2c_ReadDataREG(mod);
    check_STOP_done(mod);
    // Nothing of this read is left for the next transaction to take.
    i2c_ClearTXDone(mod);
    i2c_ClearRXRdy(mod);
}

// The last byte of a read on the controller that goes on, through the
// pending repeated start, into another read. The controller sends the new
// address on its own right after the last byte; once that address is out and
// acknowledged it is in master-receive mode again, and a read of the data
// register would let it receive the new read's first byte, acknowledged,
// before the new read could say where it ends. So the byte is fetched right
// after the poll that saw it ready, and the status is read and cleared after
// the fetch: the transmit-done bit of the new address still clear then proves
// that the fetch came first. That holds while the poll, the fetch and the
// status read take less than the repeated start and the address byte (about
// 3 us at the top clock of 3.3 MHz; port accesses take about 1 us). When the
// bit is already set the fetch may have come too late: the read that has
// begun is ended at once with a stop after the byte under way (one byte not
// acknowledged; where the fetch had let its first byte in, acknowledged,
// that byte and one more not acknowledged), so that nothing more is taken
// from the device and the bus is free, and the read fails with an error that
// says the clock is too fast for it.
unsigned int read_last_into_read(int mod) {
    bool ready = wait_for(mod, i2c_CheckRXRdy);
    unsigned int b = ready ? i2c_ReadDataREG(mod) : I2C_BYTE_FAILED;
    uint8_t status = i2c_ReadStatREG(mod);
    if (!ready && (status & I2CSTAT_RXRDY)) {
        // The byte came after the wait gave up and before this status read:
        // it is still the read's byte. Fetched now, the status read after the
        // fetch decides, as for a byte fetched at once.
        b = i2c_ReadDataREG(mod);
        status = i2c_ReadStatREG(mod);
    }
    i2c_ClearRXRdy(mod);
    if (!eval_RX_status(mod, status)) {
        // Not come at all: the controller still waits for it, with the
        // repeated start asked for, and goes on when the device lets go.
        if (byte_still_coming(status)) I2C_module[mod].readLeft = READ_LEFT_RESTART;
        return I2C_BYTE_FAILED;
    }
    // A refused address or a lost bus began no read: the repeated start's
    // evaluation reports it.
    if ((status & (I2CSTAT_TXDONE | I2CSTAT_ACKERR | I2CSTAT_ARLOSS)) == I2CSTAT_TXDONE) {
        err_SetMsg(ERR_I2C_BUS,
                   "I2C%d bus clock too fast for a repeated start from a read into a read", mod);
        stop_early_read(mod);
        return I2C_BYTE_FAILED;
    }
    return b;
}

unsigned int hw_read_last(int mod, bool first) {
    if (first) {
        program_read_end(mod);
        hw_begin_read(mod);
    }
    const RestartRecord& rs = I2C_module[mod].rsInfo;
    if (rs.pending && rs.rwbit) return read_last_into_read(mod);
    unsigned int b = hw_read(mod, false);
    // A last byte still coming is not acknowledged, and the end asked for
    // follows it.
    if (I2C_module[mod].readLeft == READ_LEFT_ACKED)
        I2C_module[mod].readLeft = rs.pending ? READ_LEFT_RESTART : READ_LEFT_STOP;
    return b;
}

bool hw_bus_free(int mod) {
    return !i2c_CheckBusBusy(mod);
}

// The controller's stop: the stop bit, then a bounded wait until it has been
// made and the bus is no longer busy.
bool controller_stop(int mod) {
    i2cmaster_SetStopBit(mod);
    uint32_t start = timer_nowtime();
    while (i2cmaster_CheckStopBit(mod) || i2c_CheckBusBusy(mod)) {
        if (timer_nowtime() - start > STOP_LIMIT_MS) return false;
        // A receive under way ends with the stop only once its byte is
        // fetched.
        if (i2c_CheckRXRdy(mod)) i2c_ReadDataREG(mod);
        delay_us(10);
    }
    // Nothing from the ended transaction may be taken for the next one's: a
    // byte left received, a transmission or an error reported.
    i2c_ClearSTAT(mod, I2CSTAT_RXRDY | I2CSTAT_TXDONE | I2CSTAT_ARLOSS | I2CSTAT_ACKERR);
    return true;
}

// The recovery on the controller's pins, lent to GPIO for the time of it
// (the controller lets go of them meanwhile) and then given back with their
// direction bits as they were; the data bits stay at 1, the released
// state, which is what the controller's open left. The controller, which
// may still take itself for the master of the transaction that was cut
// off, ends that with its own stop.
bool pulse_and_stop_on_gpio(int mod, I2CRecovery& r) {
    uint8_t bits = pin_bits(mod);
    uint32_t function = read_sb_reg(SB_PIN_FUNCTION) & OLD_I2CGPIO3MASK[mod];
    uint8_t dir = io_inpb(GPIO3_DIR) & bits;
    write_sb_reg(SB_PIN_FUNCTION, read_sb_reg(SB_PIN_FUNCTION) & ~OLD_I2CGPIO3MASK[mod]);
    pulse_and_stop(mod, HW_RECOVERY_DELAY_US, r);
    io_outpb(GPIO3_DIR, uint8_t((io_inpb(GPIO3_DIR) & ~bits) | dir));
    write_sb_reg(SB_PIN_FUNCTION,
                 (read_sb_reg(SB_PIN_FUNCTION) & ~OLD_I2CGPIO3MASK[mod]) | function);
    if (r.sclHeld) return false;
    bool free = controller_stop(mod);
    r.busFree = r.busFree && free;
    return r.busFree;
}

void hw_report_held(int mod, const char* after) {
    err_SetMsg(ERR_I2C_BUS, "I2C%d bus still busy after %s", mod, after);
}

}  // namespace

const I2CBackend I2C_CONTROLLER_BACKEND = {
    hw_start,
    hw_restart,
    hw_write,
    hw_stop_after_write,
    hw_begin_read,
    hw_read,
    hw_read_last,
    check_STOP_done,  // the read's end set the stop bit
    hw_bus_free,
    controller_stop,
    pulse_and_stop_on_gpio,
    hw_report_held,
};
