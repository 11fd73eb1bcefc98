// SPDX-License-Identifier: MIT
// Where each I2C module's two pins go: south-bridge configuration register
// 0xCC gives them to the module's controller (its bit set) or to GPIO port 3
// (clear), bit 1 for module 0 and bit 2 for module 1. The controllers, the
// GPIO ports, the board's report and the tests all read it by these names.
#pragma once

#include <cstdint>

namespace orvsim::pci {

// The south bridge's pin-function register (an offset, as Chipset::sb takes).
constexpr std::uint8_t kPinFunction = 0xCC;
// Both modules' pin-function bits; the register's other bits are not theirs.
constexpr std::uint32_t kPinFunctionMask = 0x6;

// Module `module`'s pin-function bit: set, its pins are the controller's.
constexpr std::uint32_t pin_function_bit(int module) {
    return module == 0 ? 0x2u : 0x4u;
}

}  // namespace orvsim::pci
