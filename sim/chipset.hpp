// SPDX-License-Identifier: MIT
// PCI configuration mechanism #1 on ports 0xCF8/0xCFC and the three chipset
// devices the library talks to: north bridge 0:0.0, south bridge 0:7.0 and the
// IDE controller 0:12.0. Absent devices read all ones.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "board.hpp"

namespace orvsim {

namespace pci {
// Bus/device/function part of a configuration address (enable bit included).
constexpr std::uint32_t kNorthBridge = 0x80000000;
constexpr std::uint32_t kSouthBridge = 0x80003800;
constexpr std::uint32_t kIde = 0x80006000;
constexpr std::uint16_t kAddressPort = 0xCF8;
constexpr std::uint16_t kDataPort = 0xCFC;
}  // namespace pci

class Chipset : public PortHandler {
  public:
    explicit Chipset(const Profile& profile);

    // Direct access for tests and other board parts: no cost, no log.
    // `device` is one of the pci:: constants, `reg` a register offset.
    std::uint32_t read(std::uint32_t device, std::uint8_t reg) const;
    void write(std::uint32_t device, std::uint8_t reg, std::uint32_t value);
    // The controllers ask for register 0xD4 at every access: no look-up.
    std::uint32_t sb(std::uint8_t reg) const { return (*sb_)[reg / 4]; }

    // Called after every configuration write (from the ports or direct) with
    // the device and the register offset written.
    // A fault: bits of a register that writes do not change (a pin-function
    // bit that does not take, say).
    void fault_stuck_bits(std::uint32_t device, std::uint8_t reg, std::uint32_t mask);
    using WriteHook = std::function<void(std::uint32_t device, std::uint8_t reg)>;
    void on_write(WriteHook hook) { hooks_.push_back(std::move(hook)); }

    bool claims(std::uint16_t port) const override;
    std::uint32_t port_read(std::uint16_t port, unsigned width) override;
    void port_write(std::uint16_t port, unsigned width, std::uint32_t value) override;

  private:
    using Space = std::array<std::uint32_t, 64>;
    Space* space(std::uint32_t device);
    const Space* space(std::uint32_t device) const;
    std::map<std::uint32_t, Space> devices_;
    const Space* sb_ = nullptr;  // devices_'s south bridge, which never goes
    std::uint32_t latch_ = 0;
    std::map<std::pair<std::uint32_t, std::uint8_t>, std::uint32_t> stuck_;
    std::vector<WriteHook> hooks_;
};

}  // namespace orvsim
