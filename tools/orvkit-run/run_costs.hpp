// SPDX-License-Identifier: MIT
#pragma once

#include "board.hpp"

namespace orvrun {

// Virtual time of one time-stamp counter read under orvkit-run. Each read is
// a trap costing the host microseconds, so a busy-wait must see the counter
// move in steps of that order: 2 us makes a 100 us wait 50 reads, where the
// in-process board's 20 ns would make it 5,000. The in-process build gets
// the same with ORVKIT_SIM="costs=tsc:2000".
constexpr orvsim::Nanos kTscReadCost = 2 * orvsim::kMicro;

}  // namespace orvrun
