// SPDX-License-Identifier: MIT
// The console's command line: --help and -V (--version) print and end the
// program before anything opens the driver; there are no other options.
#ifndef ULSONIC_OPTIONS_H
#define ULSONIC_OPTIONS_H

/**
 * @brief Acts on the console's arguments.
 * @param argc, argv as main() got them
 * @return -1 to go on with the console (no arguments); otherwise the exit
 * status to end with at once: 0 after the usage (-h, --help) or the version
 * (-V, --version) on standard output, 2 after "ulsonic: unknown argument
 * 'X'" and a hint on standard error
 */
int ulsonic_options(int argc, char** argv);

#endif
