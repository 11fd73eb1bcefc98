/* SPDX-License-Identifier: MIT
 * The smallest probe: stdio, a large allocation, argv and the exit status. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    printf("hello argc=%d\n", argc);
    for (int i = 1; i < argc; i++) printf("argv[%d]=%s\n", i, argv[i]);
    size_t n = (size_t)8 << 20;
    char* p = malloc(n);
    if (!p) return 1;
    memset(p, 7, n);
    printf("malloc 8 MiB: %d\n", p[n - 1]);
    fprintf(stderr, "to stderr\n");
    return 3;
}
