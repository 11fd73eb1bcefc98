// SPDX-License-Identifier: MIT
// The console when its standard streams fail: one line on standard error that
// says which stream and why, the driver closed, exit status 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "scratch_dir.hpp"

extern char** environ;

namespace {
namespace console_errors_test {

struct Outcome {
    std::string out, err;
    int status = -1;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs the console with standard input and output opened from the paths
// given (output: "" for a scratch file whose contents come back).
Outcome run(const char* in, int in_flags, const char* out) {
    std::string dir = orvtest::temp_dir();
    std::string out_file = dir + "/console_errors_out_" + std::to_string(getpid());
    std::string err_file = dir + "/console_errors_err_" + std::to_string(getpid());
    std::string report = dir + "/console_errors_report_" + std::to_string(getpid());
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in, in_flags, 0);
    posix_spawn_file_actions_addopen(&fa, 1, *out ? out : out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    setenv("ORVKIT_SIM", ("report=" + report).c_str(), 1);
    char* argv[] = {const_cast<char*>(ULSONIC_PATH), nullptr};
    pid_t pid;
    Outcome o;
    if (posix_spawn(&pid, ULSONIC_PATH, &fa, nullptr, argv, environ) != 0) return o;
    posix_spawn_file_actions_destroy(&fa);
    int ws = 0;
    waitpid(pid, &ws, 0);
    o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    if (!*out) o.out = slurp(out_file);
    o.err = slurp(err_file);
    // The driver was closed: the board's pins went back as they were.
    std::string r = slurp(report);
    EXPECT_NE(r.find("pins=restored\n"), std::string::npos) << r;
    for (const std::string& f : {out_file, err_file, report}) unlink(f.c_str());
    return o;
}

TEST(ConsoleErrors, AnOutputThatCannotBeWrittenEndsWithItsLine) {
    Outcome o = run("/dev/null", O_RDONLY, "/dev/full");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "ulsonic: cannot write standard output: No space left on device\n");
}

TEST(ConsoleErrors, AnInputThatCannotBeReadEndsWithItsLine) {
    // A directory opens but does not read.
    Outcome o = run("/", O_RDONLY | O_DIRECTORY, "");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Press ENTER to read NXT ultrasonic sensor. ('Q' to exit.) \n");
    EXPECT_EQ(o.err, "ulsonic: cannot read standard input: Is a directory\n");
}

}  // namespace console_errors_test
}  // namespace
