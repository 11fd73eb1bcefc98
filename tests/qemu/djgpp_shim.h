// SPDX-License-Identifier: MIT
/* What DJGPP's <time.h> declares beyond glibc's, so that the backend's bare
 * protected-mode path can be compiled (not linked) on a Linux host. */
#ifndef ORVKIT_DJGPP_SHIM_H
#define ORVKIT_DJGPP_SHIM_H
typedef long long uclock_t;
#ifdef __cplusplus
extern "C"
#endif
    uclock_t
    uclock(void);
#endif
