// SPDX-License-Identifier: MIT
// The system calls orvkit-run looks at, by number in each of the program's
// two ABIs (x86-64, and i386 through int 0x80 or sysenter). Everything not
// named here goes to the kernel as the program made it.
#pragma once

#include <cstdint>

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

// The call with number `nr` (as the kernel reads it: 32 bits) in the i386
// ABI (`i386`) or the x86-64 one.
inline Call classify_call(bool i386, std::uint32_t nr) {
    if (i386) {
        switch (nr) {
            case 101:
                return Call::ioperm;
            case 110:
                return Call::iopl;
            case 403:
                return Call::clock_gettime;  // clock_gettime64
            case 265:
                return Call::clock_gettime32;
            case 120:
                return Call::clone;
            case 435:
                return Call::clone3;
            case 2:
                return Call::fork;
            case 190:
                return Call::vfork;
            case 172:
                return Call::prctl;
            case 384:
                return Call::arch_prctl;
            case 354:
                return Call::seccomp;
            case 26:
                return Call::ptrace;
            // mmap, mmap2, mprotect, munmap, brk, mremap, ipc (shmat),
            // remap_file_pages, pkey_mprotect, shmat, shmdt
            case 90:
            case 192:
            case 125:
            case 91:
            case 45:
            case 163:
            case 117:
            case 257:
            case 380:
            case 397:
            case 398:
                return Call::maps;
            case 11:
            case 358:
                return Call::execve;  // execve, execveat
            case 425:
            case 426:
            case 427:
                return Call::io_uring;  // setup, enter, register
            case 260:
            case 409:
                return Call::timer_settime;  // 32-bit and 64-bit time
            case 325:
            case 411:
                return Call::timerfd_settime;
            case 267:
            case 407:
                return Call::clock_nanosleep;
            case 178:
                return Call::sigqueueinfo;
            case 335:
                return Call::tgsigqueueinfo;
            case 424:
                return Call::pidfd_send_signal;
            default:
                return Call::other;
        }
    }
    // The x32 ABI's numbers have bit 30 set (-1 is no system call at all).
    if ((nr & 0x40000000u) && nr != 0xFFFFFFFFu) return Call::x32;
    switch (nr) {
        case 173:
            return Call::ioperm;
        case 172:
            return Call::iopl;
        case 228:
            return Call::clock_gettime;
        case 56:
            return Call::clone;
        case 435:
            return Call::clone3;
        case 57:
            return Call::fork;
        case 58:
            return Call::vfork;
        case 157:
            return Call::prctl;
        case 158:
            return Call::arch_prctl;
        case 317:
            return Call::seccomp;
        case 101:
            return Call::ptrace;
        // mmap, mprotect, munmap, brk, mremap, shmat, shmdt,
        // remap_file_pages, pkey_mprotect
        case 9:
        case 10:
        case 11:
        case 12:
        case 25:
        case 30:
        case 67:
        case 216:
        case 329:
            return Call::maps;
        case 59:
        case 322:
            return Call::execve;  // execve, execveat
        case 425:
        case 426:
        case 427:
            return Call::io_uring;
        case 223:
            return Call::timer_settime;
        case 286:
            return Call::timerfd_settime;
        case 230:
            return Call::clock_nanosleep;
        case 129:
            return Call::sigqueueinfo;
        case 297:
            return Call::tgsigqueueinfo;
        case 424:
            return Call::pidfd_send_signal;
        default:
            return Call::other;
    }
}

}  // namespace orvrun
