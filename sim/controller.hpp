// One I2C controller module of the chipset. (Being built: see the
// master-transactions work.)
#pragma once

#include <cstdint>

#include "board.hpp"

namespace orvsim {

class Controller : public PortHandler {
public:
    Controller(Board& board, int module);

    bool claims(std::uint16_t) const override { return false; }
    std::uint32_t port_read(std::uint16_t, unsigned) override { return 0xFFFFFFFF; }
    void port_write(std::uint16_t, unsigned, std::uint32_t) override {}

private:
    Board& board_;
    int module_;
};

}  // namespace orvsim
