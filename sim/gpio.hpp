// SPDX-License-Identifier: MIT
// GPIO ports 2 and 3 (data 0x7A/0x7B, direction 0x9A/0x9B). Port 3 bits 4-5
// and 6-7 are the pins of I2C modules 0 and 1; they reach the module's lines
// only while south-bridge register 0xCC gives them to GPIO (bit 1 for module
// 0, bit 2 for module 1 clear); a read of the data port then gives the level
// of each of those lines, for output pins too. Port 2 bit 7 is the board's
// reset pin.
#pragma once

#include <cstdint>

#include "board.hpp"
#include "i2c_bus.hpp"

namespace orvsim {

namespace gpio {
constexpr std::uint16_t kData2 = 0x7A;
constexpr std::uint16_t kData3 = 0x7B;
constexpr std::uint16_t kDir2 = 0x9A;
constexpr std::uint16_t kDir3 = 0x9B;
}  // namespace gpio

class Gpio : public PortHandler {
  public:
    explicit Gpio(Board& board);

    // Register contents, for tests (no cost, no log).
    std::uint8_t dir(int port) const { return port == 2 ? dir2_ : dir3_; }
    std::uint8_t data(int port) const { return port == 2 ? data2_ : data3_; }
    // Whether module m's two pins are GPIO pins now (south-bridge 0xCC).
    bool pins_on_gpio(int module) const;
    // Level of the reset pin (port 2 bit 7) as the board sees it.
    bool reset_pin_high() const;

    bool claims(std::uint16_t port) const override;
    std::uint32_t port_read(std::uint16_t port, unsigned width) override;
    void port_write(std::uint16_t port, unsigned width, std::uint32_t value) override;

  private:
    void update_lines();
    Board& board_;
    std::uint8_t dir2_, data2_, dir3_, data3_;
    I2cBus::DriverId driver_[2];
};

}  // namespace orvsim
