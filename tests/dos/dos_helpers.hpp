// SPDX-License-Identifier: MIT
// What the DOS tests share: reading a file whole, quoting a word for the
// shell, and a scratch folder under the build tree for one test.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "scratch_dir.hpp"

namespace dostest {

// A file's whole contents; "" when it cannot be read.
inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// `word` as one word of a POSIX shell's command line.
inline std::string quote(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A folder run-XXXXXX of the running test's in `parent` (made when
// missing), removed with its contents when the test ends, pass or fail.
class Scratch {
  public:
    explicit Scratch(const std::string& parent) : dir_("run", made(parent)) {}
    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

  private:
    static const std::string& made(const std::string& parent) {
        std::filesystem::create_directories(parent);
        return parent;
    }
    orvtest::ScratchDir dir_;
};

}  // namespace dostest
