// SPDX-License-Identifier: MIT
// Heap allocations made by the benchmark executable: every operator new of
// the process goes through alloc_counter.cpp, which counts it.
#pragma once

#include <cstdint>

namespace orvbench {

// Allocations (any form of operator new) made since the process started.
std::uint64_t allocations();

}  // namespace orvbench
