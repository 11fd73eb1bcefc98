#include "i2c_slave.hpp"

namespace orvsim {

SlaveDecoder::SlaveDecoder(Board& board, I2cBus& bus) : board_(board), bus_(bus) {}
SlaveDecoder::~SlaveDecoder() = default;

}  // namespace orvsim
