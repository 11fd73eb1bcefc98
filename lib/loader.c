/* SPDX-License-Identifier: MIT */
/* liborvkit.so, as a program's dlopen or Python's ctypes loads it: no code of
 * its own, it names the shared library of the build's backend (the library
 * and the virtual board) as needed, so that the loader brings that in with it
 * and every function of the API is found through this one handle. Programs
 * link a backend's library instead (pkg-config orvkit-sim, orvkit::sim),
 * which holds the library itself. */
typedef int orvkit_loader_unit; /* ISO C wants something in a unit. */
