// A VCD waveform of both modules' SCL and SDA. (Being built: see the
// bus-level work.)
#pragma once

#include <string>

#include "board.hpp"

namespace orvsim {

class VcdTrace {
public:
    VcdTrace(Board& board, const std::string& path);
    ~VcdTrace();

private:
    Board& board_;
};

}  // namespace orvsim
