// SPDX-License-Identifier: MIT
// Drops root (and with it every capability) before its first port access,
// which is the configuration read of the host bridge's id register. The
// backend must refuse that access with its one-line message and end the
// program in an orderly way: the line this probe printed first still comes
// out, and the line after the read never does.
#include <cstdio>
#include <grp.h>
#include <unistd.h>

#include <orvkit/io.h>

int main() {
    const uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0 || getuid() == 0 ||
        geteuid() == 0) {
        std::perror("noperm-probe: cannot drop root");
        return 3;
    }
    std::printf("uid %u: reading the host bridge's id\n", unsigned(getuid()));
    uint32_t id = io_inpcidw(0x80000000u);
    std::printf("read 0x%08x without port rights\n", unsigned(id));
    return 0;
}
