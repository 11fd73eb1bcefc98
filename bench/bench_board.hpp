// SPDX-License-Identifier: MIT
// A fresh virtual board for a benchmark, with the access log and the line
// history off so that long runs do not grow them.
#pragma once

#include <memory>

#include "board.hpp"

namespace orvbench {

inline orvsim::Board& fresh_board() {
    orvsim::install(std::make_unique<orvsim::Board>(orvsim::Profile::for_cpu(21)));
    orvsim::Board& board = orvsim::current();
    board.set_logging(false);
    board.keep_line_history(false);
    return board;
}

}  // namespace orvbench
