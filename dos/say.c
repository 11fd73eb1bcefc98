/* SPDX-License-Identifier: MIT
 * The extender's own messages, written to standard error as they are
 * (they carry their own CRLF). */
#include "kernel.h"

void say(const char* s) {
    dos_write_raw(2, (const u8*)s, strlen(s));
}

void say_hex(u32 v) {
    char b[11] = "0x";
    for (int i = 0; i < 8; i++) b[2 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 15];
    b[10] = 0;
    say(b);
}

void say_dec(u32 v) {
    char b[11];
    int i = 10;
    b[i] = 0;
    do {
        b[--i] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    say(b + i);
}
