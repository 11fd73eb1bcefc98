// SPDX-License-Identifier: MIT
#include "syscalls.hpp"

#include <array>
#include <cstddef>

namespace orvrun {

namespace {

// The calls orvkit-run looks at, in the kernel's own tables of each ABI
// (arch/x86/entry/syscalls/syscall_32.tbl and syscall_64.tbl).
constexpr CallNumber kI386Calls[] = {
    {"fork", 2},
    {"execve", 11},
    {"ptrace", 26},
    {"brk", 45},
    {"mmap", 90},
    {"munmap", 91},
    {"ioperm", 101},
    {"iopl", 110},
    {"ipc", 117},  // shmat among others
    {"clone", 120},
    {"mprotect", 125},
    {"mremap", 163},
    {"prctl", 172},
    {"rt_sigqueueinfo", 178},
    {"vfork", 190},
    {"mmap2", 192},
    {"remap_file_pages", 257},
    {"timer_settime", 260},
    {"clock_gettime", 265},
    {"clock_nanosleep", 267},
    {"timerfd_settime", 325},
    {"rt_tgsigqueueinfo", 335},
    {"seccomp", 354},
    {"execveat", 358},
    {"pkey_mprotect", 380},
    {"arch_prctl", 384},
    {"shmat", 397},
    {"shmdt", 398},
    {"clock_gettime64", 403},
    {"clock_nanosleep_time64", 407},
    {"timer_settime64", 409},
    {"timerfd_settime64", 411},
    {"pidfd_send_signal", 424},
    {"io_uring_setup", 425},
    {"io_uring_enter", 426},
    {"io_uring_register", 427},
    {"clone3", 435},
};

constexpr CallNumber kX86_64Calls[] = {
    {"mmap", 9},
    {"mprotect", 10},
    {"munmap", 11},
    {"brk", 12},
    {"mremap", 25},
    {"shmat", 30},
    {"clone", 56},
    {"fork", 57},
    {"vfork", 58},
    {"execve", 59},
    {"shmdt", 67},
    {"ptrace", 101},
    {"rt_sigqueueinfo", 129},
    {"prctl", 157},
    {"arch_prctl", 158},
    {"iopl", 172},
    {"ioperm", 173},
    {"remap_file_pages", 216},
    {"timer_settime", 223},
    {"clock_gettime", 228},
    {"clock_nanosleep", 230},
    {"timerfd_settime", 286},
    {"rt_tgsigqueueinfo", 297},
    {"seccomp", 317},
    {"execveat", 322},
    {"pkey_mprotect", 329},
    {"pidfd_send_signal", 424},
    {"io_uring_setup", 425},
    {"io_uring_enter", 426},
    {"io_uring_register", 427},
    {"clone3", 435},
};

// What orvkit-run does with each call, by name, in either ABI.
struct CallRole {
    std::string_view name;
    Call call;
};
constexpr CallRole kRoles[] = {
    {"ioperm", Call::ioperm},
    {"iopl", Call::iopl},
    {"clock_gettime", Call::clock_gettime},
    {"clock_gettime64", Call::clock_gettime},
    {"clone", Call::clone},
    {"clone3", Call::clone3},
    {"fork", Call::fork},
    {"vfork", Call::vfork},
    {"prctl", Call::prctl},
    {"arch_prctl", Call::arch_prctl},
    {"seccomp", Call::seccomp},
    {"ptrace", Call::ptrace},
    {"mmap", Call::maps},
    {"mmap2", Call::maps},
    {"mprotect", Call::maps},
    {"munmap", Call::maps},
    {"brk", Call::maps},
    {"mremap", Call::maps},
    {"ipc", Call::maps},
    {"remap_file_pages", Call::maps},
    {"pkey_mprotect", Call::maps},
    {"shmat", Call::maps},
    {"shmdt", Call::maps},
    {"execve", Call::execve},
    {"execveat", Call::execve},
    {"io_uring_setup", Call::io_uring},
    {"io_uring_enter", Call::io_uring},
    {"io_uring_register", Call::io_uring},
    {"timer_settime", Call::timer_settime},
    {"timer_settime64", Call::timer_settime},
    {"timerfd_settime", Call::timerfd_settime},
    {"timerfd_settime64", Call::timerfd_settime},
    {"clock_nanosleep", Call::clock_nanosleep},
    {"clock_nanosleep_time64", Call::clock_nanosleep},
    {"rt_sigqueueinfo", Call::sigqueueinfo},
    {"rt_tgsigqueueinfo", Call::tgsigqueueinfo},
    {"pidfd_send_signal", Call::pidfd_send_signal},
};

// i386's clock_gettime writes a 32-bit time (clock_gettime64 the 64-bit one).
constexpr CallRole kI386Roles[] = {{"clock_gettime", Call::clock_gettime32}};

// Every number the tables use lies below this.
constexpr std::size_t kNumbers = 448;
using ByNumber = std::array<Call, kNumbers>;

template <std::size_t N>
constexpr bool all_below(const CallNumber (&calls)[N]) {
    for (const CallNumber& c : calls)
        if (c.nr >= kNumbers) return false;
    return true;
}
static_assert(all_below(kI386Calls) && all_below(kX86_64Calls), "kNumbers too small");

template <std::size_t N>
constexpr bool listed(const CallNumber (&calls)[N], std::string_view name) {
    for (const CallNumber& c : calls)
        if (c.name == name) return true;
    return false;
}

// A misspelt name would leave its call to the kernel unseen.
template <std::size_t R>
constexpr bool each_listed(const CallRole (&roles)[R]) {
    for (const CallRole& r : roles)
        if (!listed(kI386Calls, r.name) && !listed(kX86_64Calls, r.name)) return false;
    return true;
}
static_assert(each_listed(kRoles) && each_listed(kI386Roles), "a role names no call");

template <std::size_t N, std::size_t R>
constexpr ByNumber by_number(const CallNumber (&calls)[N], const CallRole (&own)[R]) {
    ByNumber table{};
    for (const CallNumber& c : calls) {
        for (const CallRole& r : kRoles)
            if (r.name == c.name) table[c.nr] = r.call;
        // The ABI's own roles win.
        for (const CallRole& r : own)
            if (r.name == c.name) table[c.nr] = r.call;
    }
    return table;
}

// The lookups of the trap path, one array index each, made at compile time.
constexpr CallRole kNoRoles[] = {{"", Call::other}};
constexpr ByNumber kI386ByNumber = by_number(kI386Calls, kI386Roles);
constexpr ByNumber kX86_64ByNumber = by_number(kX86_64Calls, kNoRoles);

template <std::size_t N>
std::uint32_t number_in(const CallNumber (&calls)[N], std::string_view name) {
    for (const CallNumber& c : calls)
        if (c.name == name) return c.nr;
    return ~0u;  // no such call: the kernel answers ENOSYS
}

}  // namespace

Call classify_call(bool i386, std::uint32_t nr) {
    if (i386) return nr < kNumbers ? kI386ByNumber[nr] : Call::other;
    // The x32 ABI's numbers have bit 30 set (-1 is no system call at all).
    if ((nr & 0x40000000u) && nr != 0xFFFFFFFFu) return Call::x32;
    return nr < kNumbers ? kX86_64ByNumber[nr] : Call::other;
}

std::uint32_t call_number(bool i386, std::string_view name) {
    return i386 ? number_in(kI386Calls, name) : number_in(kX86_64Calls, name);
}

}  // namespace orvrun
