// SPDX-License-Identifier: MIT
// The printer most parameterized tests give their case type: the case's
// name. Without a printer GoogleTest prints a parameter's raw bytes when it
// registers the tests, at the start of every test's process, and the
// padding and pointers among them would vary from build to build.
#pragma once

#include <ostream>

// Defines PrintTo for `Type`, whose `name` member is printed, in the
// namespace where it is written (the case type's own, where GoogleTest
// looks for it). Written as a declaration: ORVTEST_PRINT_BY_NAME(Case);
#define ORVTEST_PRINT_BY_NAME(Type)                                  \
    [[maybe_unused]] void PrintTo(const Type& c, std::ostream* os) { \
        *os << c.name;                                               \
    }                                                                \
    static_assert(true, "")
