// SPDX-License-Identifier: MIT
/* orvkit: error state and messages, error output device, allocation, time
 * base, and the board-version selection. */
#ifndef ORVKIT_COMMON_H
#define ORVKIT_COMMON_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes kept with the last message; 0 until the first error. */
#define ERR_IO_NO_SECTION 101
#define ERR_IO_BAD_CPU 102
#define ERR_I2C_ALREADY_OPEN 600
#define ERR_I2C_RESET_FAILED 602
#define ERR_I2C_BUS 620
#define ERR_I2C_BUSLOST 621
#define ERR_I2C_NO_ACK 622
#define ERR_I2C_USAGE 630
#define ERR_OV_MISMATCH 800
#define ERR_OV_INVALID 801

/* Board versions. */
#define OV_050 50
#define OV_097 97
#define OV_098 98
#define OV_099 99
#define OV_100 100
#define OV_101 101
#define OV_110 110

#if defined(__GNUC__)
#define ORVKIT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#define ORVKIT_NORETURN __attribute__((noreturn))
#else
#define ORVKIT_PRINTF(f, a)
#define ORVKIT_NORETURN
#endif

/* Error state. */
void err_SetMsg(int code, const char* format, ...) ORVKIT_PRINTF(2, 3);
int orvkit_GetErrCode(void);
const char* orvkit_GetErrMsg(void);

/* Error output device: standard error (initially), a log file, or off. */
void errmsg(const char* format, ...) ORVKIT_PRINTF(1, 2);
ORVKIT_NORETURN void errmsg_exit(const char* format, ...) ORVKIT_PRINTF(1, 2);
bool err_SetLogFile(const char* path);
void err_CloseLogFile(void);

/* Allocation that never returns null: the program ends with status 2 instead. */
void* mem_alloc(uint32_t size);
void* mem_realloc(void* pointer, uint32_t size);

/* Time base. */
void delay_us(uint32_t us);
uint32_t timer_nowtime(void);
void delay_ms(uint32_t ms);

/* Board version. */
int orvkit_GetOVVer(void);
bool orvkit_SetOVVer(int version);
bool orvkit_CheckOVVer(void);

#ifdef __cplusplus
}
#endif

#endif
