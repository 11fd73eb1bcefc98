// SPDX-License-Identifier: MIT
// A stand-in for the chipset's I2C controller block, for tests that need to
// choose what the registers read back: 16 ports (two modules of eight) at a
// base of the test's choosing, put ahead of the board's own controllers.
//
// It models only what the register layer and the driver's open rely on:
// the status register is write-one-to-clear, a write of the address or data
// register finishes at once (transmit-done set, master mode kept), a stop
// request is done at once, and a module reset takes `reset_time` of virtual
// time (kNever: the reset bit never clears). Everything else is a plain byte
// store. Also helpers that read the board's access log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "board.hpp"
#include "scratch_dir.hpp"
#include "chipset.hpp"

namespace orvtest {

class FakeController : public orvsim::PortHandler {
  public:
    static constexpr orvsim::Nanos kNever = std::numeric_limits<orvsim::Nanos>::max();

    explicit FakeController(orvsim::Board& board, std::uint16_t base = 0xFB00)
        : board_(board), base_(base) {
        board_.add_port_handler(*this, /*first=*/true);
    }
    ~FakeController() override { board_.remove_port_handler(*this); }
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;

    // Register contents by port offset (module m's register k at 8 * m + k).
    std::uint8_t regs[16] = {};
    // Status bits kept set whatever is written (I2CSTAT_MASTER by default:
    // the module acts as bus master).
    std::uint8_t stat_sticky[2] = {0x01, 0x01};
    // How long a reset of a module takes once bit 7 of its extended control
    // register has been written 1.
    orvsim::Nanos reset_time = 0;

    std::uint16_t base() const { return base_; }
    // When the last reset of module m finished (kNever while it runs).
    orvsim::Nanos reset_done_at(int m) const { return reset_done_[m]; }
    int resets(int m) const { return resets_[m]; }

    bool claims(std::uint16_t port) const override { return port >= base_ && port < base_ + 16; }

    std::uint32_t port_read(std::uint16_t port, unsigned) override {
        unsigned off = port - base_;
        int m = int(off / 8);
        std::uint8_t v = regs[off];
        switch (off % 8) {
            case 1:
                return v | stat_sticky[m];
            case 7:
                return (v & 0x7F) | (resetting(m) ? 0x80 : 0x00);
            default:
                return v;
        }
    }

    void port_write(std::uint16_t port, unsigned, std::uint32_t value) override {
        unsigned off = port - base_;
        int m = int(off / 8);
        std::uint8_t v = std::uint8_t(value);
        switch (off % 8) {
            case 0:  // a stop is sent at once
                regs[off] = v & ~0x02;
                break;
            case 1:  // write one to clear
                regs[off] &= std::uint8_t(~v);
                break;
            case 3:
            case 4:  // the byte goes out at once
                regs[off] = v;
                regs[8 * m + 1] |= 0x20;
                break;
            case 7:
                regs[off] = v & 0x7F;
                if (v & 0x80) {
                    ++resets_[m];
                    reset_done_[m] = reset_time == kNever ? kNever : board_.now() + reset_time;
                }
                break;
            default:
                regs[off] = v;
        }
    }

  private:
    bool resetting(int m) const { return board_.now() < reset_done_[m]; }
    orvsim::Board& board_;
    std::uint16_t base_;
    orvsim::Nanos reset_done_[2] = {0, 0};
    int resets_[2] = {0, 0};
};

// One port access, as the tests write expectations.
struct PortOp {
    std::uint16_t port;
    orvsim::Dir dir;
    std::uint32_t value;
    bool operator==(const PortOp& o) const {
        return port == o.port && dir == o.dir && value == o.value;
    }
};

inline PortOp in(std::uint16_t port, std::uint32_t value) {
    return {port, orvsim::Dir::in, value};
}
inline PortOp out(std::uint16_t port, std::uint32_t value) {
    return {port, orvsim::Dir::out, value};
}

inline std::ostream& operator<<(std::ostream& os, const PortOp& op) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s 0x%04X = 0x%02X", op.dir == orvsim::Dir::in ? "in " : "out",
                  op.port, unsigned(op.value));
    return os << buf;
}

// The logged accesses to ports in [first, first + count), in order.
inline std::vector<PortOp> accesses(const orvsim::Board& board, std::uint16_t first,
                                    unsigned count) {
    std::vector<PortOp> ops;
    for (const orvsim::Access& a : board.access_log())
        if (a.port >= first && a.port < first + count) ops.push_back({a.port, a.dir, a.value});
    return ops;
}

// Configuration-space writes reconstructed from the access log: the address
// latched at 0xCF8 and the doubleword written to 0xCFC.
struct ConfigWrite {
    std::uint32_t address;
    std::uint32_t value;
};

inline std::vector<ConfigWrite> config_writes(const orvsim::Board& board, std::uint32_t address) {
    std::vector<ConfigWrite> writes;
    std::uint32_t latch = 0;
    for (const orvsim::Access& a : board.access_log()) {
        if (a.dir != orvsim::Dir::out) continue;
        if (a.port == orvsim::pci::kAddressPort && a.width == 4) latch = a.value;
        if (a.port == orvsim::pci::kDataPort && latch == address)
            writes.push_back({latch, a.value});
    }
    return writes;
}

// A file name of this test's own in the process's scratch folder.
inline std::string temp_path(const std::string& stem) {
    return (std::ostringstream() << orvtest::temp_dir() << "orvkit-" << stem << "-" << ::getpid()
                                 << ".log")
        .str();
}

inline std::string read_file(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace orvtest
