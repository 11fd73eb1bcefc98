// SPDX-License-Identifier: MIT
// A fake /dev/i2c-0 for Debian's i2c-tools, loaded with LD_PRELOAD, so that
// the parity test can run i2cdetect, i2cget, i2cset, i2cdump and i2ctransfer
// against the same register chips orvkit-i2c meets on the virtual board.
//
// The chips come from ORVKIT_SIM's chip= words, parsed by the virtual board's
// own parser and served by its own RegisterChip. The shim takes open() of
// /dev/i2c-0 (an fd of /dev/null stands for it) and the ioctls i2c-tools
// sends on it: I2C_FUNCS, I2C_SLAVE(_FORCE), I2C_PEC, I2C_RDWR, and I2C_SMBUS,
// which it breaks into I2C messages as the kernel's SMBus emulation does.
// Each message reaches the chip as the events its decoder would report: a
// start, the address, the bytes, the master's acknowledges, a stop at the end
// of the transfer (or at the first refusal, as a bus driver gives up). An
// address nobody has fails with ENXIO, as on a real adapter.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chip_option.hpp"
#include "devices.hpp"

namespace {

struct Bus {
    std::map<unsigned, std::shared_ptr<orvsim::RegisterChip>> chips;
    int fd = -1;         // the fd that stands for /dev/i2c-0
    unsigned slave = 0;  // I2C_SLAVE's address
};

Bus& bus() {
    static Bus* b = [] {
        auto* made = new Bus;
        const char* sim = std::getenv("ORVKIT_SIM");
        std::istringstream words(sim ? sim : "");
        std::string w;
        while (words >> w) {
            if (w.rfind("chip=", 0) != 0) continue;
            auto chip = orvsim::parse_chip_option(w.substr(5));
            if (chip)
                made->chips[chip->address] = std::make_shared<orvsim::RegisterChip>(chip->bytes);
        }
        return made;
    }();
    return *b;
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Msg {
    unsigned addr;
    bool read;
    std::uint8_t* buf;
    std::size_t len;
};

// One transfer: the messages joined by repeated starts, then a stop.
int transfer(const std::vector<Msg>& msgs) {
    Bus& b = bus();
    auto stop = [&] {
        for (auto& [a, chip] : b.chips) chip->on_stop();
    };
    for (std::size_t k = 0; k < msgs.size(); ++k) {
        const Msg& m = msgs[k];
        for (auto& [a, chip] : b.chips) chip->on_start(k > 0);
        auto it = b.chips.find(m.addr);
        if (it == b.chips.end() || it->second->on_address(m.read) != orvsim::Ack::ack) {
            stop();
            errno = ENXIO;
            return -1;
        }
        orvsim::RegisterChip& chip = *it->second;
        for (std::size_t i = 0; i < m.len; ++i) {
            if (m.read) {
                m.buf[i] = chip.on_read().value_or(0xFF);
                chip.on_master_ack(i + 1 < m.len);
            } else if (chip.on_write(m.buf[i]) != orvsim::Ack::ack) {
                stop();
                errno = EIO;
                return -1;
            }
        }
    }
    stop();
    return int(msgs.size());
}

// I2C_SMBUS as the kernel emulates it on a plain I2C adapter.
int smbus(const i2c_smbus_ioctl_data& d) {
    unsigned a = bus().slave;
    bool rd = d.read_write == I2C_SMBUS_READ;
    std::uint8_t cmd[I2C_SMBUS_BLOCK_MAX + 2] = {d.command};
    std::uint8_t in[I2C_SMBUS_BLOCK_MAX] = {};
    std::vector<Msg> msgs;
    // (push_back rather than assigning a list: GCC 12 warns falsely there.)
    auto add = [&](Msg m) { msgs.push_back(m); };
    i2c_smbus_data* data = d.data;
    switch (d.size) {
        case I2C_SMBUS_QUICK:
            add({a, rd, nullptr, 0});
            break;
        case I2C_SMBUS_BYTE:
            add(rd ? Msg{a, true, &data->byte, 1} : Msg{a, false, cmd, 1});
            break;
        case I2C_SMBUS_BYTE_DATA:
            if (rd) {
                add({a, false, cmd, 1});
                add({a, true, &data->byte, 1});
            } else {
                cmd[1] = data->byte;
                add({a, false, cmd, 2});
            }
            break;
        case I2C_SMBUS_WORD_DATA:
            if (rd) {
                add({a, false, cmd, 1});
                add({a, true, in, 2});
            } else {
                cmd[1] = std::uint8_t(data->word);
                cmd[2] = std::uint8_t(data->word >> 8);
                add({a, false, cmd, 3});
            }
            break;
        case I2C_SMBUS_I2C_BLOCK_BROKEN:
        case I2C_SMBUS_I2C_BLOCK_DATA: {
            std::size_t n = data->block[0];
            if (n == 0 || n > I2C_SMBUS_BLOCK_MAX) {
                errno = EINVAL;
                return -1;
            }
            if (rd) {
                add({a, false, cmd, 1});
                add({a, true, data->block + 1, n});
            } else {
                std::memcpy(cmd + 1, data->block + 1, n);
                add({a, false, cmd, n + 1});
            }
            break;
        }
        default:  // SMBus block and process calls: nothing i2c-tools' rows use
            errno = EOPNOTSUPP;
            return -1;
    }
    if (transfer(msgs) < 0) return -1;
    if (d.size == I2C_SMBUS_WORD_DATA && rd) data->word = std::uint16_t(in[0] | in[1] << 8);
    return 0;
}

int i2c_ioctl(unsigned long request, void* arg) {
    switch (request) {
        case I2C_FUNCS:
            *static_cast<unsigned long*>(arg) = I2C_FUNC_I2C | I2C_FUNC_SMBUS_QUICK |
                                                I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA |
                                                I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_I2C_BLOCK;
            return 0;
        case I2C_SLAVE:
        case I2C_SLAVE_FORCE: {
            unsigned long a = reinterpret_cast<unsigned long>(arg);
            if (a > 0x7F) {
                errno = EINVAL;
                return -1;
            }
            bus().slave = unsigned(a);
            return 0;
        }
        case I2C_PEC:
            if (arg) {
                errno = EOPNOTSUPP;
                return -1;
            }
            return 0;
        case I2C_SMBUS:
            return smbus(*static_cast<i2c_smbus_ioctl_data*>(arg));
        case I2C_RDWR: {
            auto* rdwr = static_cast<i2c_rdwr_ioctl_data*>(arg);
            std::vector<Msg> msgs;
            for (unsigned k = 0; k < rdwr->nmsgs; ++k) {
                const i2c_msg& m = rdwr->msgs[k];
                msgs.push_back({m.addr, (m.flags & I2C_M_RD) != 0, m.buf, m.len});
            }
            return transfer(msgs);
        }
        default:
            errno = ENOTTY;
            return -1;
    }
}

int open_any(const char* name, const char* path, int flags, va_list ap) {
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(ap, int)) : 0;
    if (std::strcmp(path, "/dev/i2c-0") == 0) {
        Bus& b = bus();
        b.fd = real<int (*)(const char*, int, ...)>("open")("/dev/null", O_RDWR);
        return b.fd;
    }
    // i2c-tools look for /dev/i2c/0 first; only /dev/i2c-0 exists here.
    if (std::strcmp(path, "/dev/i2c/0") == 0) {
        errno = ENOENT;
        return -1;
    }
    return real<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int fd = open_any("open", path, flags, ap);
    va_end(ap);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int fd = open_any("open64", path, flags, ap);
    va_end(ap);
    return fd;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (fd >= 0 && fd == bus().fd) return i2c_ioctl(request, arg);
    return real<int (*)(int, unsigned long, void*)>("ioctl")(fd, request, arg);
}

}  // extern "C"
