#include "vcd.hpp"

namespace orvsim {

VcdTrace::VcdTrace(Board& board, const std::string&) : board_(board) {}
VcdTrace::~VcdTrace() = default;

}  // namespace orvsim
