// SPDX-License-Identifier: MIT
// A test whose tool (sigrok-cli, QEMU, a kernel image, a board build) is
// missing skips with the reason on a developer's machine. Under CI (the
// environment variable CI set and not empty) it fails instead: a run that
// reports success over tests that never ran would hide that the machine is
// not set up.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvtest {

inline bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

}  // namespace orvtest

// Use in a test body or SetUp(): skips (or fails under CI) with `why`.
#define ORVTEST_MISSING_TOOL(why)                                                             \
    do {                                                                                      \
        if (::orvtest::under_ci())                                                            \
            GTEST_FAIL() << (why) << " (CI is set, so a missing tool fails instead of skipping)"; \
        else                                                                                  \
            GTEST_SKIP() << (why);                                                            \
    } while (0)
