#include "bus.hpp"

#include "format.hpp"

namespace orvkit_i2c {

bool open_bus(const BusOptions& o) {
    if (!orvkit_SetOVVer(o.board)) return false;
    if (!o.hw) return i2c_InitSW(o.swmode, o.delay);
    // 0xFFFF: the controllers stay where the firmware put them.
    if (!i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0)) return false;
    if (i2c_SetSpeed(kModule, I2CMODE_AUTO, o.freq) == 0xFFFFFFFF) {
        i2c_Close();
        return false;
    }
    return true;
}

void close_bus() {
    i2c_Close();
}

Probe probe(std::uint8_t addr) {
    if (!i2cmaster_Start(kModule, addr, 1))
        return orvkit_GetErrCode() == ERR_I2C_NO_ACK ? Probe::absent : Probe::fault;
    // The device is there whatever the byte is; the read only brings the
    // transaction to its stop.
    i2cmaster_ReadLast(kModule);
    return Probe::present;
}

namespace {

std::string msg_name(const std::vector<Message>& msgs, std::size_t k) {
    return "msg " + std::to_string(k) + " (" + (msgs[k].read ? "read from " : "write to ") +
           hex_byte(msgs[k].addr) + ")";
}

}  // namespace

bool run_transfer(std::vector<Message>& msgs, std::string& where) {
    for (std::size_t k = 0; k < msgs.size(); ++k) {
        Message& m = msgs[k];
        where = msg_name(msgs, k) + ", address";
        if (k == 0 && !i2cmaster_Start(kModule, m.addr, m.read ? 1 : 0)) return false;
        // The next message is announced before this one's last byte, which
        // then carries out the repeated start instead of the stop.
        bool joined = k + 1 < msgs.size();
        if (joined && !i2cmaster_SetRestart(kModule, msgs[k + 1].addr, msgs[k + 1].read ? 1 : 0))
            return false;
        for (std::size_t i = 0; i < m.len; ++i) {
            bool last = i + 1 == m.len;
            where = msg_name(msgs, k) + ", byte " + std::to_string(i);
            // The last byte's call also makes the repeated start, and the
            // library reports both alike.
            if (last && joined) where += ", or the start of " + msg_name(msgs, k + 1);
            if (m.read) {
                unsigned v =
                    last ? i2cmaster_ReadLast(kModule) : i2cmaster_Read1(kModule, i + 2 == m.len);
                if (v == 0xFFFF) return false;
                m.data[i] = std::uint8_t(v);
            } else {
                bool ok = last ? i2cmaster_WriteLast(kModule, m.data[i])
                               : i2cmaster_Write(kModule, m.data[i]);
                if (!ok) return false;
            }
        }
    }
    where.clear();
    return true;
}

}  // namespace orvkit_i2c
