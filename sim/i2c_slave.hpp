// The slave side of a module's bus: one decoder that watches the lines and
// turns them into device events. (Being built: see the bus-level work.)
#pragma once

#include "board.hpp"
#include "i2c_bus.hpp"

namespace orvsim {

class SlaveDecoder {
public:
    SlaveDecoder(Board& board, I2cBus& bus);
    ~SlaveDecoder();

private:
    Board& board_;
    I2cBus& bus_;
};

}  // namespace orvsim
