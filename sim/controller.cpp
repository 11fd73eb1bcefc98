#include "controller.hpp"

namespace orvsim {

Controller::Controller(Board& board, int module) : board_(board), module_(module) {}

}  // namespace orvsim
