// SPDX-License-Identifier: MIT
// orvkit-dosify: makes a static i586 program (built with the project's
// toolchain) a DOS program, by putting the DOS extender's stub in front of
// it. The stub is built into this tool; see dos_program.hpp.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dos_program.hpp"
#include "dos_stub.hpp"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kUsageLine[] = "usage: orvkit-dosify [--stub FILE] PROGRAM OUT.EXE";

const char kHelp[] =
    "Makes PROGRAM, a static 32-bit x86 executable (the i586 toolchain's, -static), a DOS\n"
    "program: OUT.EXE is the DOS extender's stub followed by PROGRAM, unchanged. At the DOS\n"
    "prompt OUT.EXE runs PROGRAM in 32-bit protected mode with I/O privilege.\n"
    "\n"
    "  --stub FILE   put FILE in front instead of the stub built into this tool\n"
    "  -h, --help    this text\n"
    "  -V, --version the version\n"
    "\n"
    "Exit status: 0 written, 1 PROGRAM refused or OUT.EXE not written (nothing is left\n"
    "behind, an earlier OUT.EXE stays as it was), 2 wrong command line.\n";

[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "orvkit-dosify: %s (%s)\n", what.c_str(), kUsageLine);
    std::exit(kUsage);
}

// The whole file, or false with errno's text in why.
bool slurp(const std::string& path, std::vector<unsigned char>& bytes, std::string& why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        why = "read error";
        return false;
    }
    return true;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The command line: the stub's file, if one is given, and PROGRAM and
// OUT.EXE. Ends at once for --help, --version or a wrong command line.
struct Options {
    std::string stub_file;
    std::vector<std::string> operands;
};

Options parse_options(int argc, char** argv) {
    Options o;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options_done || a.size() < 2 || a[0] != '-') {
            o.operands.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "-h" || a == "--help") {
            std::printf("%s\n\n%s", kUsageLine, kHelp);
            std::exit(0);
        } else if (a == "-V" || a == "--version") {
            std::printf("orvkit-dosify %s (DOS extender stub of %zu bytes)\n", ORVKIT_VERSION,
                        orvdos::kStubSize);
            std::exit(0);
        } else if (a == "--stub" || a.rfind("--stub=", 0) == 0) {
            if (!o.stub_file.empty()) usage_error("--stub is given twice");
            if (a == "--stub") {
                if (i + 1 >= argc) usage_error("--stub needs a file name");
                o.stub_file = argv[++i];
            } else {
                o.stub_file = a.substr(7);
            }
            if (o.stub_file.empty()) usage_error("--stub needs a file name");
        } else {
            usage_error("unknown option '" + a + "'");
        }
    }
    if (o.operands.size() != 2)
        usage_error(o.operands.empty()       ? "no PROGRAM given"
                    : o.operands.size() == 1 ? "no OUT.EXE given"
                                             : "one PROGRAM and one OUT.EXE only");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    const std::string& stub_file = options.stub_file;
    const std::vector<std::string>& operands = options.operands;
    const std::string& program_path = operands[0];
    const std::string& out = operands[1];

    std::string why;
    std::vector<unsigned char> stub(orvdos::kStub, orvdos::kStub + orvdos::kStubSize);
    if (!stub_file.empty()) {
        if (!slurp(stub_file, stub, why)) {
            std::fprintf(stderr, "orvkit-dosify: %s: %s\n", stub_file.c_str(), why.c_str());
            return kFailed;
        }
    }
    why = orvdos::check_stub(stub);
    if (!why.empty()) {
        std::fprintf(stderr, "orvkit-dosify: %s: not a DOS extender stub (%s)\n",
                     stub_file.empty() ? "the built-in stub" : stub_file.c_str(), why.c_str());
        return kFailed;
    }

    std::vector<unsigned char> program;
    if (!slurp(program_path, program, why)) {
        std::fprintf(stderr, "orvkit-dosify: %s: %s\n", program_path.c_str(), why.c_str());
        return kFailed;
    }
    why = orvdos::check_static_i386(program);
    if (!why.empty()) {
        std::fprintf(stderr, "orvkit-dosify: %s: not a static i386 executable (%s)\n",
                     program_path.c_str(), why.c_str());
        return kFailed;
    }
    if (same_file(program_path, out)) {
        std::fprintf(stderr, "orvkit-dosify: %s: OUT.EXE is PROGRAM itself; name another file\n",
                     out.c_str());
        return kFailed;
    }
    why = orvdos::write_dos_program(out, stub, program);
    if (!why.empty()) {
        std::fprintf(stderr, "orvkit-dosify: %s: cannot write (%s)\n", out.c_str(), why.c_str());
        return kFailed;
    }
    // Written all the same: the file is right, only its name is not one DOS
    // can start (without long file names it sees another name, or none).
    if (!orvdos::is_dos_program_name(out))
        std::fprintf(stderr,
                     "orvkit-dosify: warning: %s is not a DOS program name (NAME.EXE, at most "
                     "8 characters before .EXE); rename it before starting it on DOS\n",
                     out.c_str());
    return 0;
}
