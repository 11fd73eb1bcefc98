// SPDX-License-Identifier: MIT
#include "gpio.hpp"

#include <string>

#include "chipset.hpp"
#include "pin_function.hpp"

namespace orvsim {

Gpio::Gpio(Board& board)
    : board_(board),
      dir2_(board.profile().gpio2_dir),
      data2_(board.profile().gpio2_data),
      dir3_(board.profile().gpio3_dir),
      data3_(board.profile().gpio3_data) {
    for (int m = 0; m < 2; ++m)
        driver_[m] = board_.bus(m).add_driver("i2c" + std::to_string(m) + "-gpio");
    board_.chipset().on_write([this](std::uint32_t device, std::uint8_t reg) {
        if (device == pci::kSouthBridge && reg == pci::kPinFunction) update_lines();
    });
    update_lines();
}

bool Gpio::pins_on_gpio(int module) const {
    return !(board_.chipset().sb(pci::kPinFunction) & pci::pin_function_bit(module));
}

bool Gpio::reset_pin_high() const {
    // An input pin floats high through the board's pull-up.
    return !(dir2_ & 0x80) || (data2_ & 0x80);
}

bool Gpio::claims(std::uint16_t port) const {
    return port == gpio::kData2 || port == gpio::kData3 || port == gpio::kDir2 ||
           port == gpio::kDir3;
}

std::uint32_t Gpio::port_read(std::uint16_t port, unsigned) {
    switch (port) {
        case gpio::kDir2:
            return dir2_;
        case gpio::kDir3:
            return dir3_;
        case gpio::kData2:
            // Outputs read back their latch, inputs the pulled-up pin.
            return (data2_ & dir2_) | std::uint8_t(~dir2_);
        default: {
            std::uint8_t value = (data3_ & dir3_) | std::uint8_t(~dir3_);
            for (int m = 0; m < 2; ++m) {
                if (!pins_on_gpio(m)) continue;
                int scl = 4 + 2 * m, sda = 5 + 2 * m;
                I2cBus& bus = board_.bus(m);
                // The pins show the level of the line they sit on, outputs
                // too: one driving high against a device that holds the
                // line low reads 0.
                value = (value & ~(1 << scl)) | (bus.level(Line::scl) << scl);
                value = (value & ~(1 << sda)) | (bus.level(Line::sda) << sda);
            }
            return value;
        }
    }
}

void Gpio::port_write(std::uint16_t port, unsigned, std::uint32_t value) {
    std::uint8_t v = std::uint8_t(value);
    switch (port) {
        case gpio::kDir2:
            dir2_ = v;
            return;
        case gpio::kData2:
            data2_ = v;
            return;
        case gpio::kDir3:
            dir3_ = v;
            break;
        default:
            data3_ = v;
            break;
    }
    update_lines();
}

void Gpio::update_lines() {
    for (int m = 0; m < 2; ++m) {
        I2cBus& bus = board_.bus(m);
        bool on = pins_on_gpio(m);
        for (Line line : {Line::scl, Line::sda}) {
            int bit = (line == Line::scl ? 4 : 5) + 2 * m;
            bool output = dir3_ & (1 << bit);
            bool high = data3_ & (1 << bit);
            // Push-pull: an output drives its data bit, 1 as well as 0; only
            // an input lets the line go.
            using Drive = I2cBus::Drive;
            bus.drive(driver_[m], line,
                      !on || !output ? Drive::release
                      : high         ? Drive::high
                                     : Drive::low);
        }
    }
}

}  // namespace orvsim
