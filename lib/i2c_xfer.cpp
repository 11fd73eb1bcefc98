// SPDX-License-Identifier: MIT
// Whole transactions on top of the master operations: register reads and
// writes, message lists joined by repeated starts, and the probe of one
// address. Each one leaves the module idle and, after a failure on the bus,
// the bus ended with a stop.
#include <orvkit/i2c_xfer.h>

#include <orvkit/common.h>

#include "i2c_private.h"
#include "i2c_xfer_private.h"

namespace {

const int MAX_COUNT = 65535;

// A failure on the bus: the transaction is ended with a stop, the cause's
// error kept.
bool fail_on_bus(int mod) {
    end_with_stop(mod);
    return false;
}

// A transaction begins from an idle module; one that cannot start changes
// nothing, a transaction under way included.
bool check_idle(int mod) {
    if (I2C_module[mod].action == I2CACT_IDLE) return true;
    err_SetMsg(ERR_I2C_USAGE, "can't start a transaction because I2C%d isn't idle", mod);
    return false;
}

bool check_address(unsigned addr, const char* operation) {
    if (addr <= 0x7F) return true;
    err_SetMsg(ERR_I2C_USAGE, "%s(): address 0x%02x is not a 7-bit address", operation, addr);
    return false;
}

// Every message is checked before anything goes on the bus.
bool check_messages(const I2CMessage* msgs, int count, I2CTransferPos& at) {
    if (msgs == nullptr || count < 1 || count > MAX_COUNT) {
        err_SetMsg(ERR_I2C_USAGE, "i2cmaster_Transfer() needs 1 to %d messages", MAX_COUNT);
        return false;
    }
    for (int k = 0; k < count; ++k) {
        const I2CMessage& m = msgs[k];
        const char* fault = nullptr;
        if (m.addr > 0x7F)
            fault = "address above 0x7f";
        else if ((m.flags & ~I2CMSG_READ) != 0)
            fault = "flags other than I2CMSG_READ";
        else if (m.len == 0)
            fault = "no bytes (an address-only write is i2cmaster_Probe()'s quick write)";
        else if (m.buf == nullptr)
            fault = "no buffer";
        if (fault) {
            at = {k, -1};
            err_SetMsg(ERR_I2C_USAGE, "message %d: %s", k, fault);
            return false;
        }
    }
    return true;
}

// Ends a read cut short before byte `done` of its `len`: the device lets SDA
// go only after a byte the master leaves unacknowledged, and the master
// operations read that byte only once they were told, with the byte before,
// that it is the last: in the middle of a read that takes one acknowledged
// byte first. The last byte's read makes the stop.
void end_read(int mod, int done, int len) {
    if (done > 0 && done + 1 < len && i2cmaster_Read1(mod, true) == I2C_BYTE_FAILED) return;
    i2cmaster_ReadLast(mod);
}

bool cancel(int mod, const I2CMessage& m, int k, int i) {
    if (m.flags & I2CMSG_READ) end_read(mod, i, m.len);
    end_with_stop(mod);
    err_SetMsg(ERR_I2C_CANCELLED, "transfer cancelled at msg %d, byte %d", k, i);
    return false;
}

bool run_messages(int mod, I2CMessage* msgs, int count, I2CTransferPos& at) {
    for (int k = 0; k < count; ++k) {
        I2CMessage& m = msgs[k];
        bool read = (m.flags & I2CMSG_READ) != 0;
        at = {k, -1};
        if (k == 0 && !i2cmaster_Start(mod, uint8_t(m.addr), read ? 1 : 0)) return fail_on_bus(mod);
        // The next message is announced before this one's last byte, which
        // then carries out the repeated start instead of the stop.
        bool joined = k + 1 < count;
        if (joined && !i2cmaster_SetRestart(mod, uint8_t(msgs[k + 1].addr),
                                            (msgs[k + 1].flags & I2CMSG_READ) ? 1 : 0))
            return fail_on_bus(mod);
        for (int i = 0; i < m.len; ++i) {
            at.byte = i;
            // A read joined to a next message runs to its end: cut short, it
            // could not make the repeated start.
            if (cancel_requested() && !(read && joined)) return cancel(mod, m, k, i);
            bool last = i + 1 == m.len;
            if (read) {
                unsigned v = last ? i2cmaster_ReadLast(mod) : i2cmaster_Read1(mod, i + 2 == m.len);
                if (v == I2C_BYTE_FAILED) return fail_on_bus(mod);
                m.buf[i] = uint8_t(v);
            } else {
                bool ok =
                    last ? i2cmaster_WriteLast(mod, m.buf[i]) : i2cmaster_Write(mod, m.buf[i]);
                if (!ok) return fail_on_bus(mod);
            }
        }
    }
    at = {count, 0};
    return true;
}

// The register number, then the bytes, in one write transaction.
bool write_register(int mod, unsigned char addr, unsigned char reg, const uint8_t* buf, int len) {
    if (!check_idle(mod)) return false;
    if (!i2cmaster_StartN(mod, addr, 0, len + 1)) return fail_on_bus(mod);
    if (!i2cmaster_WriteN(mod, reg)) return fail_on_bus(mod);
    for (int i = 0; i < len; ++i)
        if (!i2cmaster_WriteN(mod, buf[i])) return fail_on_bus(mod);
    return true;
}

bool read_register(int mod, unsigned char addr, unsigned char reg, uint8_t* buf, int len) {
    if (!check_idle(mod)) return false;
    uint8_t r = reg;
    I2CMessage msgs[2] = {{addr, 0, 1, &r}, {addr, I2CMSG_READ, uint16_t(len), buf}};
    I2CTransferPos at;
    return run_messages(mod, msgs, 2, at);
}

bool check_length(int len, int min, int max, const char* operation) {
    if (len >= min && len <= max) return true;
    err_SetMsg(ERR_I2C_USAGE, "%s(): length %d out of range (%d-%d)", operation, len, min, max);
    return false;
}

bool check_buffer(const void* buf, const char* operation) {
    if (buf != nullptr) return true;
    err_SetMsg(ERR_I2C_USAGE, "%s(): no buffer", operation);
    return false;
}

}  // namespace

extern "C" {

unsigned int i2cmaster_ReadRegByte(int mod, unsigned char addr, unsigned char reg) {
    if (!check_i2c_module(mod, __func__) || !check_address(addr, __func__)) return I2C_BYTE_FAILED;
    uint8_t b;
    return read_register(mod, addr, reg, &b, 1) ? b : I2C_BYTE_FAILED;
}

bool i2cmaster_ReadRegWord(int mod, unsigned char addr, unsigned char reg, uint16_t* value) {
    if (!check_i2c_module(mod, __func__) || !check_address(addr, __func__) ||
        !check_buffer(value, __func__))
        return false;
    uint8_t b[2];
    if (!read_register(mod, addr, reg, b, 2)) return false;
    *value = uint16_t(b[0] | b[1] << 8);
    return true;
}

bool i2cmaster_ReadRegBlock(int mod, unsigned char addr, unsigned char reg, uint8_t* buf, int len) {
    if (!check_i2c_module(mod, __func__) || !check_address(addr, __func__) ||
        !check_buffer(buf, __func__) || !check_length(len, 1, MAX_COUNT, __func__))
        return false;
    return read_register(mod, addr, reg, buf, len);
}

bool i2cmaster_WriteRegByte(int mod, unsigned char addr, unsigned char reg, unsigned char value) {
    if (!check_i2c_module(mod, __func__) || !check_address(addr, __func__)) return false;
    return write_register(mod, addr, reg, &value, 1);
}

bool i2cmaster_WriteRegWord(int mod, unsigned char addr, unsigned char reg, uint16_t value) {
    if (!check_i2c_module(mod, __func__) || !check_address(addr, __func__)) return false;
    const uint8_t b[2] = {uint8_t(value & 0xFF), uint8_t(value >> 8)};
    return write_register(mod, addr, reg, b, 2);
}

bool i2cmaster_WriteRegBlock(int mod, unsigned char addr, unsigned char reg, const uint8_t* buf,
                             int len) {
    if (!check_i2c_module(mod, __func__) || !check_address(addr, __func__) ||
        !check_length(len, 0, MAX_COUNT - 1, __func__) || (len > 0 && !check_buffer(buf, __func__)))
        return false;
    return write_register(mod, addr, reg, buf, len);
}

bool i2cmaster_Transfer(int mod, I2CMessage* msgs, int count, I2CTransferPos* where) {
    I2CTransferPos at = {0, -1};
    bool ok = check_i2c_module(mod, __func__) && check_messages(msgs, count, at) &&
              check_idle(mod) && run_messages(mod, msgs, count, at);
    if (where) *where = at;
    return ok;
}

int i2cmaster_Probe(int mod, unsigned char addr, int method) {
    if (!check_i2c_module(mod, __func__) || !check_address(addr, __func__)) return -1;
    if (method != I2CPROBE_READ && method != I2CPROBE_QUICK) {
        err_SetMsg(ERR_I2C_USAGE,
                   "i2cmaster_Probe(): method %d is neither I2CPROBE_READ nor "
                   "I2CPROBE_QUICK",
                   method);
        return -1;
    }
    if (!check_idle(mod)) return -1;
    bool read = method == I2CPROBE_READ;
    if (!i2cmaster_Start(mod, addr, read ? 1 : 0)) {
        bool absent = orvkit_GetErrCode() == ERR_I2C_NO_ACK;
        end_with_stop(mod);
        return absent ? I2CPROBE_ABSENT : -1;
    }
    // The device is there whatever the byte is; the read only brings the
    // transaction to its stop.
    if (!read || i2cmaster_ReadLast(mod) == I2C_BYTE_FAILED) end_with_stop(mod);
    return I2CPROBE_PRESENT;
}

}  // extern "C"
