// SPDX-License-Identifier: MIT
/* A program that links no orvkit at all and loads the shared library named
 * on its command line with dlopen, as a plugin host would: the library must
 * bring its backend, so that the register chip at 0x50 reads back through
 * functions looked up by name. */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdio.h>

int main(int argc, char** argv) {
    void* lib;
    bool (*set_version)(int);
    bool (*init_sw)(int, unsigned int);
    unsigned int (*read_reg)(int, unsigned char, unsigned char);
    const char* (*message)(void);
    unsigned int r;

    if (argc != 2) return 2;
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        printf("dlopen: %s\n", dlerror());
        return 1;
    }
    *(void**)&set_version = dlsym(lib, "orvkit_SetOVVer");
    *(void**)&init_sw = dlsym(lib, "i2c_InitSW");
    *(void**)&read_reg = dlsym(lib, "i2cmaster_ReadRegByte");
    *(void**)&message = dlsym(lib, "orvkit_GetErrMsg");
    if (!set_version || !init_sw || !read_reg || !message) {
        printf("dlsym: %s\n", dlerror());
        return 1;
    }
    if (!set_version(100) || !init_sw(1, 100)) {
        printf("open: %s\n", message());
        return 1;
    }
    r = read_reg(0, 0x50, 0x01);
    if (r == 0xFFFF)
        printf("chip: %s\n", message());
    else
        printf("chip 0x50 register 0x01: %02x\n", r);
    r = read_reg(0, 0x33, 0x00);
    printf("0x33: %s\n", r == 0xFFFF ? message() : "answered");
    return 0;
}
