// SPDX-License-Identifier: MIT
// Common services: the library-wide last error, the error output device,
// allocation that never returns null, the time base, and the board version.
#include <orvkit/common.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <orvkit/io.h>

#include "delay_loop.h"
#include "platform.h"

#define ERR_MSG_SIZE 512

// Last recorded error. Nothing resets it: a later success leaves it in place.
static int ERR_Type = 0;
static char ERR_MsgBuf[ERR_MSG_SIZE] = "";

// The error output device: standard error, a file the library opened itself,
// or off. It is kept as the file (null for none) and an "off" flag, both
// constant-initialised, rather than as a pointer initialised with stderr:
// stderr is not a constant, and a program's own static constructors may write
// warnings or choose a log file before that initialisation would have run.
static FILE* ERR_logFile = NULL;
static bool ERR_outputOff = false;

static FILE* output_device(void) {
    if (ERR_outputOff) return NULL;
    return ERR_logFile != NULL ? ERR_logFile : stderr;
}

// The selected board version; always one of the seven known values.
static int OVVer = OV_100;

static void write_device(const char* format, va_list args) {
    FILE* device = output_device();
    // Without a format there is no text: nothing is written (and
    // errmsg_exit still ends the program).
    if (device == NULL || format == NULL) return;
    // Write errors are ignored: there is nowhere left to report them.
    vfprintf(device, format, args);
    fflush(device);
}

// One plain wait of us microseconds at c counts per microsecond on the
// time-stamp counter (delay_loop.h).
static void wait_counts(uint32_t us, uint32_t c) {
    delay_loop(us, c, plat_rdtsc);
}

extern "C" {

// The text is built in a buffer of the call's own first, so an argument may
// point into ERR_MsgBuf itself (a message that wraps the previous one). A text
// longer than 511 characters is cut to 511; it never overflows.
void err_SetMsg(int code, const char* format, ...) {
    // A null format would be handed to vsnprintf, which has no meaning for
    // it: the code is kept and the text says what went wrong.
    if (format == NULL) format = "err_SetMsg() was given no message format";
    char text[ERR_MSG_SIZE];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) text[0] = '\0';  // an encoding error leaves no defined text
    memcpy(ERR_MsgBuf, text, strlen(text) + 1);
    ERR_Type = code;
}

int orvkit_GetErrCode(void) {
    return ERR_Type;
}

const char* orvkit_GetErrMsg(void) {
    return ERR_MsgBuf;
}

void errmsg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_device(format, args);
    va_end(args);
}

void errmsg_exit(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_device(format, args);
    va_end(args);
    // The normal exit, so that open streams (a log file) are flushed and closed.
    exit(2);
}

void err_CloseLogFile(void) {
    // Only a file of our own is closed; standard error stays open.
    if (ERR_logFile != NULL) fclose(ERR_logFile);
    ERR_logFile = NULL;
    ERR_outputOff = false;
}

bool err_SetLogFile(const char* path) {
    err_CloseLogFile();
    if (path == NULL) {
        ERR_outputOff = true;
        return true;
    }
    FILE* file = fopen(path, "w");
    if (file == NULL) return false;  // output stays on standard error
    ERR_logFile = file;
    return true;
}

// A request of 0 bytes asks the allocator for 1: realloc(p, 0) may free the
// block and return null, and malloc(0) may return null, neither of which means
// that memory ran out. The caller still gets a block it may pass to free.
void* mem_alloc(uint32_t size) {
    void* p = malloc(size ? size : 1);
    if (p == NULL) errmsg_exit("ERROR: no enough memory to allocate %u bytes!", size);
    return p;
}

void* mem_realloc(void* pointer, uint32_t size) {
    void* p = realloc(pointer, size ? size : 1);
    if (p == NULL) errmsg_exit("ERROR: no enough memory to reallocate %u bytes!", size);
    return p;
}

// Waits at least us x c time-stamp counts, c being the processor clock in MHz.
// A clock of 0 (a strap code the tables do not define) is taken as 1000 MHz,
// the value before identification, rather than dividing by it.
// The 32-bit count difference wraps after 2^32 counts, so a single plain wait
// can measure at most (2^32 - 1) / c microseconds: beyond that q never reaches
// us and the loop would never end, and close to it a pass of the loop that is
// held up (by an interrupt, say) can step over the short window before the
// wrap and add another 2^32 counts. Requests above half the span are therefore
// waited out in pieces of half the span each, which leaves 2^31 counts of room
// for a slow pass; shorter requests are one plain wait.
void delay_us(uint32_t us) {
    uint32_t c = uint32_t(io_GetCPUCLK());
    if (c == 0) c = 1000;
    uint32_t piece = (0xFFFFFFFFu / c) / 2;
    while (us > piece) {
        wait_counts(piece, c);
        us -= piece;
    }
    wait_counts(us, c);
}

// Whole milliseconds since the first call. The product is taken before the
// division so that no tick is lost to rounding; 64 bits hold it for centuries.
uint32_t timer_nowtime(void) {
    static bool usetimer = false;
    static int64_t inittime;
    if (!usetimer) {
        inittime = plat_ticks();
        usetimer = true;
    }
    int64_t d = plat_ticks() - inittime;
    return uint32_t((d * 1000) / PLAT_TICK_HZ);
}

void delay_ms(uint32_t ms) {
    // The elapsed time, in unsigned 32-bit arithmetic, stays right across the
    // wrap of the millisecond count; an absolute end time would have wrapped
    // and ended the wait at once.
    uint32_t start = timer_nowtime();
    while (timer_nowtime() - start < ms) {
    }
}

int orvkit_GetOVVer(void) {
    return OVVer;
}

bool orvkit_SetOVVer(int version) {
    switch (version) {
        case OV_050:
        case OV_097:
        case OV_098:
        case OV_099:
        case OV_100:
        case OV_101:
        case OV_110:
            OVVer = version;
            return true;
        default:
            err_SetMsg(ERR_OV_INVALID, "unknown Orvane version");
            return false;
    }
}

bool orvkit_CheckOVVer(void) {
    int cpu = io_CpuID();
    int required = CPU_FAMILY2_A;  // versions 97 to 100
    if (OVVer == OV_050 || OVVer == OV_101 || OVVer == OV_110) required = CPU_FAMILY2_D;
    if (cpu == required) return true;
    err_SetMsg(ERR_OV_MISMATCH, "unmatched Orvane version");
    return false;
}

}  // extern "C"
