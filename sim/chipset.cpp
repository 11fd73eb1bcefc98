// SPDX-License-Identifier: MIT
#include "chipset.hpp"

#include "pin_function.hpp"

namespace orvsim {

namespace {
constexpr std::uint32_t kDeviceMask = 0x80FFFF00;  // enable, bus, device, function
}

Chipset::Chipset(const Profile& p) {
    Space nb{}, sb{}, ide{};
    nb[0x00 / 4] = 0x602117F3;  // vendor 0x17F3, host bridge
    nb[0x08 / 4] = 0x06000000 | p.nb_revision;
    nb[0x60 / 4] = p.clock_straps;
    nb[0x90 / 4] = p.nb_signature;
    sb[0x00 / 4] = 0x603117F3;  // ISA bridge
    sb[0x08 / 4] = 0x06010000 | p.sb_revision;
    sb[0xC0 / 4] = p.sb_c0;
    sb[pci::kPinFunction / 4] = p.sb_cc;
    sb[0xD4 / 4] = p.sb_d4;
    ide[0x00 / 4] = p.ide_id;
    ide[0x08 / 4] = 0x01018A00;
    devices_[pci::kNorthBridge] = nb;
    devices_[pci::kSouthBridge] = sb;
    devices_[pci::kIde] = ide;
    sb_ = &devices_[pci::kSouthBridge];
}

Chipset::Space* Chipset::space(std::uint32_t device) {
    auto it = devices_.find(device & kDeviceMask);
    return it == devices_.end() ? nullptr : &it->second;
}

const Chipset::Space* Chipset::space(std::uint32_t device) const {
    auto it = devices_.find(device & kDeviceMask);
    return it == devices_.end() ? nullptr : &it->second;
}

std::uint32_t Chipset::read(std::uint32_t device, std::uint8_t reg) const {
    const Space* s = space(device);
    return s ? (*s)[reg / 4] : 0xFFFFFFFF;
}

void Chipset::fault_stuck_bits(std::uint32_t device, std::uint8_t reg, std::uint32_t mask) {
    stuck_[{device & kDeviceMask, std::uint8_t(reg & 0xFC)}] = mask;
}

void Chipset::write(std::uint32_t device, std::uint8_t reg, std::uint32_t value) {
    Space* s = space(device);
    if (!s) return;
    auto stuck = stuck_.find({device & kDeviceMask, std::uint8_t(reg & 0xFC)});
    if (stuck != stuck_.end())
        value = (value & ~stuck->second) | ((*s)[reg / 4] & stuck->second);
    // Vendor and device id are read-only.
    if (reg / 4 != 0) (*s)[reg / 4] = value;
    for (auto& hook : hooks_) hook(device & kDeviceMask, std::uint8_t(reg & 0xFC));
}

bool Chipset::claims(std::uint16_t port) const {
    return port == pci::kAddressPort || (port >= pci::kDataPort && port < pci::kDataPort + 4);
}

std::uint32_t Chipset::port_read(std::uint16_t port, unsigned width) {
    if (port == pci::kAddressPort) return width == 4 ? latch_ : 0xFFFFFFFF;
    // Configuration cycles happen only with the enable bit set.
    if (!(latch_ & 0x80000000u)) return 0xFFFFFFFF;
    unsigned lane = port - pci::kDataPort;
    return read(latch_, std::uint8_t(latch_ & 0xFC)) >> (8 * lane);
}

void Chipset::port_write(std::uint16_t port, unsigned width, std::uint32_t value) {
    if (port == pci::kAddressPort) {
        // Only a doubleword access reaches the address register.
        if (width == 4) latch_ = value & ~3u;
        return;
    }
    if (!(latch_ & 0x80000000u)) return;
    unsigned lane = port - pci::kDataPort;
    std::uint32_t mask = (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1) << (8 * lane);
    std::uint8_t reg = std::uint8_t(latch_ & 0xFC);
    std::uint32_t old = read(latch_, reg);
    write(latch_, reg, (old & ~mask) | ((value << (8 * lane)) & mask));
}

}  // namespace orvsim
