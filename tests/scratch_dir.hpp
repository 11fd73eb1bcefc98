// SPDX-License-Identifier: MIT
// Scratch folders for tests: made in the temporary directory (TEST_TMPDIR or
// TMPDIR, read as testing::TempDir() reads them; /tmp without either) and
// removed with everything in them when they go, so a run leaves the
// temporary directory as it found it, a failed test's files included. A
// test process's files all go into one folder of its own, removed at exit.
#pragma once

#include <ftw.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orvtest {

// The temporary directory, as GoogleTest's TempDir() finds it (this header
// serves programs without GoogleTest too).
inline std::string system_temp_dir() {
    for (const char* name : {"TEST_TMPDIR", "TMPDIR"})
        if (const char* dir = std::getenv(name); dir && *dir) return dir;
    return "/tmp";
}

// A new folder `prefix`-XXXXXX in `parent`, removed with its contents by the
// process that made it (not by a forked child that leaves through exit()).
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& prefix, const std::string& parent = system_temp_dir())
        : path_(parent + (parent.empty() || parent.back() == '/' ? "" : "/") + prefix + "-XXXXXX"),
          owner_(::getpid()) {
        if (!::mkdtemp(path_.data())) {
            std::fprintf(stderr, "cannot make the scratch folder %s: %s\n", path_.c_str(),
                         std::strerror(errno));
            std::abort();
        }
    }
    ~ScratchDir() {
        // Depth first, links themselves rather than what they point to
        // (<ftw.h> rather than <filesystem>, which would cost every test
        // file including this about 0.3 CPU-s more to compile).
        if (::getpid() == owner_)
            ::nftw(
                path_.c_str(),
                [](const char* p, const struct stat*, int, struct FTW*) {
                    std::remove(p);  // and go on: what can go, goes
                    return 0;
                },
                16, FTW_DEPTH | FTW_PHYS);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The folder, without a trailing '/'.
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    pid_t owner_;
};

// The running process's scratch folder, with a trailing '/' as
// testing::TempDir() gives it: made on first use, removed at exit. Tests put
// their files here instead of in the temporary directory itself.
inline const std::string& temp_dir() {
    static const ScratchDir dir("orvkit-test");
    static const std::string slash = dir.path() + "/";
    return slash;
}

}  // namespace orvtest
