// SPDX-License-Identifier: MIT
#include "out_of_reach.hpp"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace orvrun {

namespace {

std::string why(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

constexpr unsigned kWord = CAP_SYS_PTRACE / 32;
constexpr std::uint32_t kBit = 1u << (CAP_SYS_PTRACE % 32);

// The process's capability sets (three 32-bit words each), or false.
bool get_caps(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
    __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &head, data) == 0;
}

}  // namespace

bool make_tracer_unreachable(std::string& error) {
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) {
        error = why("cannot keep the program out of orvkit-run's memory (PR_SET_DUMPABLE)");
        return false;
    }
    return true;
}

bool give_up_reach_for_program(std::string& error) {
    if (prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) {
        error = why("cannot be traced (PR_SET_DUMPABLE)");
        return false;
    }
    // Without CAP_SETPCAP (an ordinary user) the bounding set cannot shrink;
    // such a process has no CAP_SYS_PTRACE to keep, and an exec under an
    // ordinary tracer grants no more than it has.
    const bool bounded = prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0) == 0;
    const int drop_error = errno;
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_SYS_PTRACE, 0, 0);
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    if (!get_caps(caps)) {
        error = why("cannot read its capabilities (capget)");
        return false;
    }
    auto& word = caps[kWord];
    if ((word.effective | word.permitted | word.inheritable) & kBit) {
        word.effective &= ~kBit;
        word.permitted &= ~kBit;
        word.inheritable &= ~kBit;
        __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
        if (syscall(SYS_capset, &head, caps) != 0) {
            error = why("cannot give up CAP_SYS_PTRACE (capset)");
            return false;
        }
    }
    // Root's exec fills the permitted set from the bounding set: a bounding
    // set that still holds CAP_SYS_PTRACE would hand it back.
    if (!bounded && prctl(PR_CAPBSET_READ, CAP_SYS_PTRACE, 0, 0, 0) == 1 &&
        (geteuid() == 0 || getuid() == 0)) {
        error = "cannot give up CAP_SYS_PTRACE for a program run as root (PR_CAPBSET_DROP: " +
                std::string(std::strerror(drop_error)) + ")";
        return false;
    }
    return true;
}

}  // namespace orvrun
