// SPDX-License-Identifier: MIT
// Runs as root, makes a fixed set of port accesses through the library and
// then prints every ioperm call the backend made ("ioperm FROM NUM ON"), one
// a line, so that the test sees which ports the process was given. Linked
// with --wrap=ioperm; the real call still goes to the kernel.
#include <cstdio>

#include <orvkit/io.h>

namespace {
struct Call {
    unsigned long from, num;
    int on, result;
};
Call Calls[64];
int NCalls = 0;
}  // namespace

extern "C" int __real_ioperm(unsigned long from, unsigned long num, int on);
extern "C" int __wrap_ioperm(unsigned long from, unsigned long num, int on) {
    int r = __real_ioperm(from, num, on);
    if (NCalls < 64) Calls[NCalls++] = {from, num, on, r};
    return r;
}

int main() {
    // Two configuration reads, a byte write of a configuration register
    // (read-modify-write) and byte reads of the data port: 0xcf8 and 0xcfc
    // are opened once each, for their four bytes.
    io_inpcidw(0x80000000u);
    io_inpcidw(0x80000008u);
    io_outpcib(0x8000000Du, io_inpcib(0x8000000Du));
    io_inpb(0xCFC);
    io_inpb(0xCFF);
    // GPIO port 3 data and direction, read twice: one byte each, once.
    for (int i = 0; i < 2; ++i) {
        io_inpb(0x7B);
        io_inpb(0x9B);
    }
    // A word and a byte inside it, then a dword at a port the word did not cover.
    io_inpw(0xFB00);
    io_inpb(0xFB01);
    io_inpdw(0xFB04);

    for (int i = 0; i < NCalls; ++i)
        std::printf("ioperm 0x%lx %lu %d -> %d\n", Calls[i].from, Calls[i].num, Calls[i].on,
                    Calls[i].result);
    return 0;
}
