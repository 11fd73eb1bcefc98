// SPDX-License-Identifier: MIT
// Keeps orvkit-run's own memory out of the traced program's reach: no
// /proc/PID/mem, process_vm_readv/writev or ptrace of orvkit-run, whether
// the program runs as an ordinary user or as root.
#pragma once

#include <string>

namespace orvrun {

// Makes this process non-dumpable, so that a process of the same user
// cannot open its memory, trace it or read and write it with
// process_vm_*. Called first thing, before any program is started. False
// (the reason in `error`) when the kernel refuses.
bool make_tracer_unreachable(std::string& error);

// In the child, before it is traced: dumpable again (its tracer, a process
// of the same user, must be able to seize it; the exec that follows sets
// it anew for the program), and CAP_SYS_PTRACE given up for good (bounding,
// permitted, effective, inheritable and ambient sets), so that a program
// run as root cannot pass over orvkit-run's non-dumpable state either.
// False (the reason in `error`) when a root program would keep or regain it.
bool give_up_reach_for_program(std::string& error);

}  // namespace orvrun
