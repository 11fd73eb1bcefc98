// SPDX-License-Identifier: MIT
// For tests of the library's out-of-memory path in the sanitizer build.
// AddressSanitizer reserves terabytes of shadow memory at start, so a lowered
// address-space limit would make every later mapping fail, its own included;
// there, its allocator's size limit makes the large request fail instead,
// returning null as the C library does, and the library's handling of the
// null is the same. It warns on standard error as it does so.
//
// Include in one source file of a test program only: it defines the
// sanitizer's options hook.
#pragma once

#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define ORVKIT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVKIT_UNDER_ASAN 1
#endif
#endif
#ifndef ORVKIT_UNDER_ASAN
#define ORVKIT_UNDER_ASAN 0
#endif

#if ORVKIT_UNDER_ASAN
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}
#else
#include <sys/resource.h>
#endif

namespace orvtest {

// Lowers the address space of a death test's child so that a request of
// 3,000,000,000 bytes fails (under AddressSanitizer its size limit does).
inline void limit_address_space() {
#if !ORVKIT_UNDER_ASAN
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 512ull << 20;
    setrlimit(RLIMIT_AS, &limit);
#endif
}

// A death test's expected standard error when memory runs out: the
// sanitizer's warning first, where it is there.
inline std::string out_of_memory_output(const std::string& text) {
    std::string warning = ORVKIT_UNDER_ASAN
                              ? "(==[0-9]+==WARNING: AddressSanitizer failed to allocate "
                                "0x[0-9a-f]+ bytes\n)?"
                              : "";
    return "^" + warning + text + "$";
}

}  // namespace orvtest
