// SPDX-License-Identifier: MIT
/**
 * @file common.h
 * @brief orvkit: error state and messages, error output device, allocation,
 * time base, and the board-version selection.
 *
 * Every failing operation of the library records an error code and a message
 * (the last one wins; nothing clears them, a later success leaves them in
 * place). Read them with orvkit_GetErrCode() and orvkit_GetErrMsg() right
 * after a call that reported failure. Recording an error writes nothing: the
 * error output device (errmsg(), errmsg_exit()) is a separate channel that
 * the library uses only for warnings and fatal errors.
 *
 * The library keeps its state in file-level variables and is meant to be
 * used from one thread.
 */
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

/**
 * @name Error codes
 * Codes kept with the last message (orvkit_GetErrCode()); 0 until the first
 * error.
 * @{
 */
/** io_Init(): all 128 I/O sections are taken ("no free I/O section is available"). */
#define ERR_IO_NO_SECTION 101
/** io_Init(): the chipset is none of the board's processors ("unrecognized CPU"). */
#define ERR_IO_BAD_CPU 102
/** An open of the I2C driver while it is open already ("I2C lib was already opened"). */
#define ERR_I2C_ALREADY_OPEN 600
/** i2c_Init2(): a controller module did not come out of reset ("can't reset the I2C modules"). */
#define ERR_I2C_RESET_FAILED 602
/** The controller did not answer in time, is not master, or a stop or reset did not finish. */
#define ERR_I2C_BUS 620
/** The controller lost arbitration to another master ("arbitration loss for I2C bus"). */
#define ERR_I2C_BUSLOST 621
/** An address or data byte was not acknowledged ("receive no ACK after transmitting"). */
#define ERR_I2C_NO_ACK 622
/** A call at the wrong time or with a bad argument (module index, count); nothing was done. */
#define ERR_I2C_USAGE 630
/** The processor does not match the selected board version ("unmatched Orvane version"). */
#define ERR_OV_MISMATCH 800
/** orvkit_SetOVVer() with a version not in the list ("unknown Orvane version"). */
#define ERR_OV_INVALID 801
/** @} */

/**
 * @name Board versions
 * For orvkit_SetOVVer(). Versions 97 to 100 need processor ::CPU_FAMILY2_A,
 * versions 50, 101 and 110 ::CPU_FAMILY2_D. Only I2C0 is wired out on all of
 * them.
 * @{
 */
#define OV_050 50  /**< Board version 50 (has the reset pin, GPIO port 2 bit 7). */
#define OV_097 97  /**< Board version 97. */
#define OV_098 98  /**< Board version 98. */
#define OV_099 99  /**< Board version 99. */
#define OV_100 100 /**< Board version 100, the default. */
#define OV_101 101 /**< Board version 101. */
#define OV_110 110 /**< Board version 110 (has the reset pin, GPIO port 2 bit 7). */
/** @} */

#if defined(__GNUC__)
/** Lets the compiler check a printf-style format (argument @p f) against its arguments (from @p a).
 */
#define ORVKIT_PRINTF(f, a) __attribute__((format(printf, f, a)))
/** Marks a function that never returns. */
#define ORVKIT_NORETURN __attribute__((noreturn))
#else
#define ORVKIT_PRINTF(f, a)
#define ORVKIT_NORETURN
#endif

/**
 * @name Error state
 * @{
 */

/**
 * @brief Records an error: its code and a printf-formatted message.
 *
 * Replaces the previous error. A text longer than 511 characters is cut to
 * 511. The arguments may point into the current message (a message that
 * wraps the previous one). A null @p format keeps the code and records the
 * message "err_SetMsg() was given no message format". Nothing is written to
 * the error output device.
 *
 * @param code   the error code, one of the `ERR_` codes or a program's own
 * @param format printf format of the message, followed by its arguments
 *
 * Example: `err_SetMsg(ERR_I2C_USAGE, "bad length %d", n);`
 */
void err_SetMsg(int code, const char* format, ...) ORVKIT_PRINTF(2, 3);

/**
 * @brief The code of the last recorded error.
 * @return the code, or 0 if no error was ever recorded. A later success does
 * not reset it, so look at it only after a call reported failure.
 */
int orvkit_GetErrCode(void);

/**
 * @brief The message of the last recorded error.
 * @return the message (never null; "" before the first error). The text is
 * the library's own buffer and changes with the next error.
 *
 * Example: `if (!i2c_InitSW(I2CSW_STOP_RESTART, 100)) printf("%s\n", orvkit_GetErrMsg());`
 */
const char* orvkit_GetErrMsg(void);

/** @} */

/**
 * @name Error output device
 * Standard error (initially), a log file, or off.
 * @{
 */

/**
 * @brief Writes a printf-formatted warning to the error output device.
 *
 * The text is written as given (add the line break yourself) and flushed.
 * Nothing is written when the device is off or @p format is null; write
 * errors are ignored. Records no error.
 *
 * @param format printf format, followed by its arguments
 */
void errmsg(const char* format, ...) ORVKIT_PRINTF(1, 2);

/**
 * @brief Writes a fatal error as errmsg() does, then ends the program with
 * exit status 2.
 *
 * The program ends through exit(), so open streams (a log file) are flushed
 * and closed. Used by mem_alloc() and mem_realloc() when memory runs out.
 *
 * @param format printf format, followed by its arguments (null: nothing is
 *               written, the program still ends)
 */
ORVKIT_NORETURN void errmsg_exit(const char* format, ...) ORVKIT_PRINTF(1, 2);

/**
 * @brief Sends the error output to a file, or turns it off.
 *
 * First closes a log file of the library's own, as err_CloseLogFile() does.
 * Then a null @p path turns the output off; otherwise the file is created
 * (or emptied) and written from now on.
 *
 * @param path the log file, or NULL for no output at all
 * @return true when done; false when the file cannot be opened, in which
 * case output goes to standard error. Records no error code.
 */
bool err_SetLogFile(const char* path);

/**
 * @brief Closes the library's log file (if any) and sends the error output
 * to standard error again; also ends the "off" state.
 */
void err_CloseLogFile(void);

/** @} */

/**
 * @name Allocation
 * Allocation that never returns null: when memory runs out, the program ends
 * through errmsg_exit() with status 2 ("ERROR: no enough memory to allocate
 * N bytes!").
 * @{
 */

/**
 * @brief Allocates @p size bytes, as malloc() does, but never returns null.
 * @param size bytes wanted; 0 gives a block of 1 byte, still one for free()
 * @return the block, to be released with free()
 */
void* mem_alloc(uint32_t size);

/**
 * @brief Resizes a block, as realloc() does, but never returns null.
 * @param pointer a block from mem_alloc() or mem_realloc(), or NULL
 * @param size    the new size in bytes; 0 gives a block of 1 byte (the block
 *                is not freed)
 * @return the block, possibly moved
 */
void* mem_realloc(void* pointer, uint32_t size);

/** @} */

/**
 * @name Time base
 * @{
 */

/**
 * @brief Busy-waits at least @p us microseconds on the processor's
 * time-stamp counter.
 *
 * The counter rate is the processor clock io_GetCPUCLK(), as the last start
 * of the hardware layer (io_Init()) read it; 1000 MHz before that, and for a
 * clock the chipset's straps leave undefined. Long requests are waited out in pieces, so
 * any 32-bit value is safe. Interrupts and other programs can only make the
 * wait longer.
 *
 * @param us microseconds to wait; 0 returns at once
 */
void delay_us(uint32_t us);

/**
 * @brief The millisecond clock: whole milliseconds since its first call.
 *
 * Taken from the system tick counter (1,193,180 Hz). The first call returns
 * 0. The count wraps after 2^32 ms (about 49.7 days); differences of two
 * readings in unsigned 32-bit arithmetic stay right across the wrap.
 *
 * @return milliseconds since the first call
 */
uint32_t timer_nowtime(void);

/**
 * @brief Busy-waits at least @p ms milliseconds on the millisecond clock
 * (timer_nowtime()).
 * @param ms milliseconds to wait; 0 returns at once
 */
void delay_ms(uint32_t ms);

/** @} */

/**
 * @name Board version
 * Select the board before opening anything: the first io_Init() (which
 * every open of the I2C driver makes) checks the processor against it.
 * @{
 */

/**
 * @brief The selected board version.
 * @return one of the `OV_` values; ::OV_100 until orvkit_SetOVVer() chooses
 * another
 */
int orvkit_GetOVVer(void);

/**
 * @brief Selects the board version the program runs on.
 *
 * Call it before io_Init() or the open of the I2C driver; it decides which
 * processor the open accepts and whether the reset pin exists.
 *
 * @param version one of ::OV_050, ::OV_097, ::OV_098, ::OV_099, ::OV_100,
 *                ::OV_101, ::OV_110
 * @return true when selected; false for any other value, with ::ERR_OV_INVALID
 * "unknown Orvane version" recorded and the selection unchanged
 *
 * Example: `if (!orvkit_SetOVVer(OV_100)) return 1;`
 */
bool orvkit_SetOVVer(int version);

/**
 * @brief Checks the processor (io_CpuID()) against the selected board version.
 * @return true when they match: ::CPU_FAMILY2_A for versions 97 to 100,
 * ::CPU_FAMILY2_D for 50, 101 and 110. Otherwise false, with
 * ::ERR_OV_MISMATCH "unmatched Orvane version" recorded.
 */
bool orvkit_CheckOVVer(void);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
