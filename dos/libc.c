/* SPDX-License-Identifier: MIT
 * The few C library functions the kernel and the compiler's own code need;
 * the kernel links no C library. */
#include "kernel.h"

void* memcpy(void* d, const void* s, size_t n) {
    u8* a = d;
    const u8* b = s;
    while (n--) *a++ = *b++;
    return d;
}

void* memmove(void* d, const void* s, size_t n) {
    u8* a = d;
    const u8* b = s;
    if (a < b) return memcpy(d, s, n);
    while (n--) a[n] = b[n];
    return d;
}

void* memset(void* d, int c, size_t n) {
    u8* a = d;
    while (n--) *a++ = (u8)c;
    return d;
}

int memcmp(const void* a, const void* b, size_t n) {
    const u8 *x = a, *y = b;
    for (; n; n--, x++, y++)
        if (*x != *y) return *x - *y;
    return 0;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

int strncmp(const char* a, const char* b, size_t n) {
    for (; n; n--, a++, b++) {
        if (*a != *b) return (u8)*a - (u8)*b;
        if (!*a) return 0;
    }
    return 0;
}
