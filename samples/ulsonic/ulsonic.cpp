// SPDX-License-Identifier: MIT
// The ultrasonic sensor console: each ENTER reads the distance byte of the
// sensor at address 1 on I2C0 and prints it in centimetres; Q or q ends.
//
// End of input (Ctrl-D on the console, or a pipe that runs dry) is not a key
// the dialogue knows, so it is given an orderly end of its own: the driver is
// closed (pins handed back), the open prompt line is ended, and the program
// returns 0, as after Q. Should reading standard input fail outright, the same
// happens but the reason goes to standard error and the status is 1.
//
// Ctrl-C (SIGINT), SIGTERM, SIGHUP and SIGQUIT end it in the same order: the handler only
// notes the signal, which makes the waiting read return; the driver is
// closed, the prompt line ended, and the status is 128 + the signal number,
// as a shell reports a program the signal ended. A reading under way is
// finished first, but not at any price: a second signal, or a reading that
// has not ended a second after the first one, ends the program at once
// (with a line saying so, the driver left open).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__unix__)
#include <unistd.h>
#endif

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "options.h"
#include "sensor.h"

namespace {
constexpr unsigned char kSensorAddress = 1;

volatile std::sig_atomic_t g_signal = 0;

// A reading takes milliseconds; one that is still under way this long
// after the signal will not end soon enough for whoever sent it.
constexpr unsigned kGraceSeconds = 1;

// Nothing here may call the library or stdio: one line, then the end.
void stop_at_once() {
    static const char line[] =
        "ulsonic: stopped before the reading under way ended; the bus may be held and the "
        "driver is not closed\n";
#if defined(__unix__)
    ssize_t ignored = write(2, line, sizeof line - 1);
    (void)ignored;
    _exit(128 + g_signal);
#else
    std::_Exit(128 + g_signal);
#endif
}

void on_signal(int sig) {
    if (g_signal != 0) stop_at_once();
    g_signal = sig;
#if defined(__unix__)
    alarm(kGraceSeconds);
#endif
}

#if defined(__unix__)
void on_alarm(int) {
    if (g_signal != 0) stop_at_once();
}
#endif

// Without SA_RESTART, so that a read waiting for ENTER returns at once.
void catch_signals() {
#if defined(__unix__)
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed terminal or ssh session, and Ctrl-\, end it as cleanly.
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, nullptr);
#else
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
#endif
}

// `prompt_open`: the prompt is on the screen, its line still to be ended.
int end_by_signal(bool prompt_open) {
    i2c_CloseSW();
#if defined(__unix__)
    // Closed: the rest (and the board's own files at exit) may take its time.
    alarm(0);
#endif
    if (prompt_open) std::printf("\n");
    std::fflush(stdout);
    return 128 + g_signal;
}
constexpr unsigned char kDistanceRegister = 0x42;
constexpr unsigned kStepDelayUs = 100;
}  // namespace

int main(int argc, char** argv) {
    // --help and -V end here, before the driver or the bus is touched.
    if (int status = ulsonic_options(argc, argv); status >= 0) return status;
    // Only a successful read writes this; a failed one leaves the last value.
    unsigned char distance = 0;
#ifdef SIGPIPE
    // A reader that goes away (`ulsonic | head -1`) would otherwise kill the
    // program with the pins still on GPIO; a failed write ends it in order.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    catch_signals();

    orvkit_SetOVVer(OV_100);
    if (!i2c_InitSW(I2CSW_STOP_RESTART, kStepDelayUs)) {
        std::printf("ERROR: fail to init I2C lib (%s)!\n", orvkit_GetErrMsg());
        return -1;
    }

    for (;;) {
        std::printf("Press ENTER to read NXT ultrasonic sensor. ('Q' to exit.) ");
        // Output may be a pipe: the prompt has to be out before we block.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            int err = errno;
            if (g_signal) return end_by_signal(true);
            i2c_CloseSW();
            std::fprintf(stderr, "ulsonic: cannot write standard output: %s\n", std::strerror(err));
            return 1;
        }

        // A signal that came while the prompt was written (a read would
        // wait for ENTER all the same).
        if (g_signal) return end_by_signal(true);
        int c = std::getchar();
        if (c == 'Q' || c == 'q') break;
        if (c == EOF && g_signal) return end_by_signal(true);
        if (c == EOF) {
            int err = errno;
            bool failed = std::ferror(stdin);
            i2c_CloseSW();
            std::printf("\n");
            if (failed) {
                std::fprintf(stderr, "ulsonic: cannot read standard input: %s\n",
                             std::strerror(err));
                return 1;
            }
            return 0;
        }

        i2c_SensorRead(kSensorAddress, kDistanceRegister, &distance, 1);
        std::printf("distance = %3d cm\n", distance * 250 / 255);
        if (g_signal) return end_by_signal(false);
    }

    i2c_CloseSW();
    return 0;
}
