// SPDX-License-Identifier: MIT
#pragma once

#include "board.hpp"

namespace orvrun {

// Virtual time of one time-stamp counter read under orvkit-run. Each read is
// a trap costing the host tens of microseconds, so a busy-wait must see the
// counter move in steps of microseconds: 5 us makes the software bus's
// 100 us wait 20 reads (ending at most 5 us late), where the in-process
// board's 65 ns (65 cycles of its 1 GHz processor) would make it about
// 1,540. The in-process build gets the same with
// ORVKIT_SIM="costs=tsc:5000".
constexpr orvsim::Nanos kTscReadCost = 5 * orvsim::kMicro;

}  // namespace orvrun
