// SPDX-License-Identifier: MIT
// The system calls orvkit-run looks at, by name, and the kernel's numbers
// for them in each of the program's two ABIs (x86-64, and i386 through
// int 0x80 or sysenter). Everything not named here goes to the kernel as the
// program made it.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvrun {

enum class Call : std::uint8_t {
    other,            // the kernel's
    ioperm,           // answered from the program's own rights
    iopl,             // answered likewise
    clock_gettime,    // the monotonic clocks answered; a 64-bit time in both ABIs
    clock_gettime32,  // i386's clock_gettime with a 32-bit time
    clone,            // CLONE_UNTRACED taken out of its flags
    clone3,           // refused (ENOSYS: the C library falls back to clone)
    fork,
    vfork,
    prctl,              // PR_SET_TSC/PR_GET_TSC answered, seccomp refused
    arch_prctl,         // ARCH_MAP_VDSO_* refused
    seccomp,            // refused, as a kernel without seccomp does
    ptrace,             // refused: the program traces nothing
    maps,               // changes the program's mappings (mmap, mprotect, ...)
    execve,             // a new program image
    io_uring,           // refused: its rings write memory with no system call under way
    timer_settime,      // absolute on a monotonic clock refused (EINVAL)
    timerfd_settime,    // likewise
    clock_nanosleep,    // likewise
    sigqueueinfo,       // a signal with the sender's own siginfo: pid, sig, info
    tgsigqueueinfo,     // tgid, tid, sig, info
    pidfd_send_signal,  // pidfd, sig, info, flags
    x32,                // the x32 ABI: refused, as a kernel without it does
};

// One system call of an ABI: the kernel's name for it and its number.
struct CallNumber {
    std::string_view name;
    std::uint32_t nr;
};

// The call with number `nr` (as the kernel reads it: 32 bits) in the i386
// ABI (`i386`) or the x86-64 one.
Call classify_call(bool i386, std::uint32_t nr);

// The number of the call the kernel names `name` in the i386 ABI (`i386`)
// or the x86-64 one; ~0 (no system call at all) for a name not listed.
std::uint32_t call_number(bool i386, std::string_view name);

}  // namespace orvrun
