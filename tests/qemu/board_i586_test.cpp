// SPDX-License-Identifier: MIT
// The i586 board build as a board owner gets it: every instruction of every
// executable (the runtime linked in statically included) is one the board's
// Pentium-class processor has, and each program starts on an emulated Pentium
// (qemu-i386 -cpu pentium, which raises SIGILL on anything later).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "../missing_tool.hpp"
#include "board_programs.hpp"

namespace {

using boardtest::Result;

// Functions allowed to hold instructions beyond i586 because they run them
// only after asking the processor whether it has them. None today: the
// toolchain leaves out libstdc++'s rdrand/rdseed source of random_device and
// libgcc's SSE2 _Float16 helpers, and musl picks no code by processor. A name
// added here must say why it is safe.
const std::set<std::string> kAskFirst = {};

// The programs of the i586 board build: every executable file in its folder.
std::vector<std::string> executables(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string path = dir + "/" + e->d_name;
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR))
                files.push_back(path);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Scan {
    std::size_t instructions = 0;
    std::map<std::string, int> beyond;  // class -> count, outside kAskFirst
    std::vector<std::string> examples;  // the first few, "function: instruction"
};

// Every instruction objdump finds in the file's executable sections, or
// with `how` (a raw binary's machine and range) in those bytes.
Scan scan(const std::string& file, const std::string& how = "") {
    Result r =
        boardtest::run("objdump -d --no-show-raw-insn -w " + how + " " + boardtest::quote(file));
    EXPECT_EQ(r.status, 0) << r.err;
    static const std::set<std::string> prefixes = {
        "lock",   "rep", "repz", "repnz", "repe", "repne", "data16", "addr16", "addr32",
        "data32", "cs",  "ds",   "es",    "fs",   "gs",    "ss",     "bnd",    "notrack"};
    Scan s;
    std::string function;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // "0804a000 <name>:" starts a function; " 804a003:\tmov    %esp,%ebp" is an instruction
        // (a raw binary's lines start "     20:\t", wider than the padding of an ELF's).
        if (!line.empty() && line[0] != ' ' && line.size() > 2 && line.back() == ':') {
            std::size_t lt = line.find(" <");
            if (lt != std::string::npos) function = line.substr(lt + 2, line.size() - lt - 4);
            continue;
        }
        std::size_t tab = line.find(":\t");
        if (tab == std::string::npos || line[0] != ' ') continue;
        std::istringstream words(line.substr(tab + 2));
        std::string mnemonic, operands;
        words >> mnemonic;
        while (prefixes.count(mnemonic) && words >> mnemonic) {
        }
        std::getline(words >> std::ws, operands);
        if (mnemonic.empty() || mnemonic == "(bad)") continue;
        ++s.instructions;
        std::string cls = boardtest::beyond_i586(mnemonic, operands);
        if (cls.empty() || kAskFirst.count(function)) continue;
        ++s.beyond[cls];
        if (s.examples.size() < 10)
            s.examples.push_back(function + ": " + mnemonic + " " + operands);
    }
    return s;
}

std::string summary(const Scan& s) {
    std::string text;
    for (const auto& [cls, n] : s.beyond) text += " " + cls + " " + std::to_string(n);
    for (const std::string& e : s.examples) text += "\n  " + e;
    return text;
}

class BoardI586 : public testing::Test {
  protected:
    void SetUp() override {
        std::string why = boardtest::build_missing(boardtest::build("i586"));
        if (!why.empty()) ORVTEST_MISSING_TOOL(why);
    }
    static std::string program(const std::string& name) {
        return boardtest::build("i586").bin + "/" + name;
    }
};

// Every executable the i586 board build makes, each whole file: no instruction
// beyond i586 anywhere. The scan must see the programs' bulk (the console
// carries its C runtime with it, the bus tool its C++ one too) and all three
// shipped programs.
TEST_F(BoardI586, EveryInstructionOfEveryExecutableIsAPentiumOne) {
    std::vector<std::string> files = executables(boardtest::build("i586").bin);
    std::set<std::string> names;
    for (const std::string& f : files) names.insert(f.substr(f.rfind('/') + 1));
    for (const char* shipped : {"ulsonic", "orvkit-pci", "orvkit-i2c"})
        EXPECT_TRUE(names.count(shipped)) << shipped << " not in " << boardtest::build("i586").bin;
    for (const std::string& f : files) {
        Scan s = scan(f);
        EXPECT_GE(s.instructions, 5000u) << f;
        EXPECT_TRUE(s.beyond.empty()) << f << ":" << summary(s);
    }
}

// --- the DOS programs -------------------------------------------------------------

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

class BoardDos : public testing::Test {
  protected:
    void SetUp() override {
        if (!std::string(BOARD_DOS_MISSING).empty()) ORVTEST_MISSING_TOOL(BOARD_DOS_MISSING);
    }
};

// The size of the stub's MZ image, which DOS loads; the program follows it.
std::size_t mz_image_size(const std::string& exe) {
    const unsigned char* h = reinterpret_cast<const unsigned char*>(exe.data());
    if (exe.size() < 32 || h[0] != 'M' || h[1] != 'Z') return 0;
    unsigned last = h[2] | h[3] << 8, pages = h[4] | h[5] << 8;
    return std::size_t(pages) * 512 - (last ? 512 - last : 0);
}

// Each DOS program is the stub and then an ELF whose every instruction is
// a Pentium one: the program part, cut off after the stub, scanned as the
// i586 build's programs are.
TEST_F(BoardDos, EveryInstructionOfEachProgramPartIsAPentiumOne) {
    std::string stub = slurp(DOS_STUB);
    ASSERT_GT(stub.size(), 512u) << DOS_STUB;
    for (const char* name : {"ULSONIC.EXE", "ORVPCI.EXE", "ORVI2C.EXE", "virtual/ULSONIC.EXE"}) {
        std::string path = std::string(BOARD_DOS_DIR) + "/" + name;
        std::string exe = slurp(path);
        ASSERT_EQ(mz_image_size(exe), stub.size()) << path;
        EXPECT_EQ(exe.compare(0, stub.size(), stub), 0) << path << " does not start with the stub";
        std::string elf = exe.substr(stub.size());
        EXPECT_EQ(elf.compare(0, 4, "\177ELF"), 0) << path;
        std::string part = testing::TempDir() + "dos-program-part-" + std::to_string(getpid());
        std::ofstream(part, std::ios::binary) << elf;
        Scan s = scan(part);
        std::remove(part.c_str());
        EXPECT_GE(s.instructions, 5000u) << path;
        EXPECT_TRUE(s.beyond.empty()) << path << ":" << summary(s);
    }
}

// The stub, range by range as the extender's build lists them: its 16-bit
// real-mode code disassembled as 8086-mode code, its 32-bit code as i386,
// nothing beyond the Pentium in either; and the ranges cover its code.
TEST_F(BoardDos, StubIsPentiumCodeIn16And32BitRanges) {
    std::ifstream ranges(DOS_STUB_RANGES);
    ASSERT_TRUE(ranges) << DOS_STUB_RANGES;
    std::map<std::string, std::size_t> instructions;
    for (std::string kind, start, end; ranges >> kind >> start >> end;) {
        if (kind != "code16" && kind != "code32") continue;
        std::string how = std::string("-D -b binary -m ") + (kind == "code16" ? "i8086" : "i386") +
                          " --start-address=" + start + " --stop-address=" + end;
        Scan s = scan(DOS_STUB, how);
        instructions[kind] += s.instructions;
        EXPECT_TRUE(s.beyond.empty()) << kind << " " << start << "-" << end << ":" << summary(s);
    }
    EXPECT_GE(instructions["code16"], 100u);
    EXPECT_GE(instructions["code32"], 2000u);
}

// The same scan on the x86-64 build, whose code uses SSE registers all
// through: it finds them, so an empty result above is not a blind scan.
TEST(BoardI586Scan, FindsTheLaterInstructionsOfTheX86_64Build) {
    const boardtest::Build& b = boardtest::build("x86_64");
    std::string why = boardtest::build_missing(b);
    if (!why.empty()) ORVTEST_MISSING_TOOL(why);
    Scan s = scan(b.bin + "/ulsonic");
    EXPECT_GT(s.beyond["MMX/SSE"], 100) << summary(s);
}

// A table of single instructions, as objdump writes them, and their class.
TEST(BoardI586Scan, ClassifiesInstructions) {
    struct Case {
        const char *mnemonic, *operands, *cls;
    } cases[] = {
        {"cmovne", "%edx,%eax", "cmov"},
        {"fcmovnbe", "%st(1),%st", "fcmov"},
        {"fucomip", "%st(1),%st", "fcomi"},
        {"fcomi", "%st(1),%st", "fcomi"},
        {"nopw", "0x0(%eax,%eax,1)", "long nop"},
        {"nopl", "(%eax)", "long nop"},
        {"endbr32", "", "endbr"},
        {"movd", "%mm0,%eax", "MMX/SSE"},
        {"pxor", "%xmm0,%xmm0", "MMX/SSE"},
        {"vmovdqu", "(%eax),%ymm1", "MMX/SSE"},
        {"rdrand", "%eax", "rdrand/rdseed"},
        {"xgetbv", "", "xgetbv/xsave"},
        {"sysenter", "", "later"},
        {"prefetcht0", "(%eax)", "later"},
        {"popcnt", "%eax,%eax", "later"},
        // The Pentium's own: cpuid, rdtsc, cmpxchg8b, x87, plain nop, port I/O.
        {"cpuid", "", ""},
        {"rdtsc", "", ""},
        {"cmpxchg8b", "(%esi)", ""},
        {"fucomp", "%st(1)", ""},
        {"fnstsw", "%ax", ""},
        {"nop", "", ""},
        {"in", "(%dx),%al", ""},
        {"mov", "%mm_table,%eax", ""},  // a symbol, not a register
        {"mov", "0x4(%esp),%eax", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(boardtest::beyond_i586(c.mnemonic, c.operands), c.cls)
            << c.mnemonic << " " << c.operands;
}

// Each shipped program started on an emulated Pentium, as far as it goes
// without a board: the console to its port-rights line (QEMU's user mode
// gives no port rights), the bus tool's help, orvkit-pci's version.
TEST_F(BoardI586, ProgramsStartOnAnEmulatedPentium) {
    Result probe = boardtest::run("command -v qemu-i386");
    if (probe.status != 0)
        ORVTEST_MISSING_TOOL(
            "qemu-i386 is not installed (Debian package qemu-user; .ci/run installs it)");
    struct Case {
        const char* command;
        int status;
        const char* out;  // regular expressions searched for in the output
        const char* err;
    } cases[] = {
        {"ulsonic", 2, "^$", "^orvkit: no permission for I/O port 0xcf8 \\([^)]+\\)[^\n]*\n$"},
        {"orvkit-i2c --help", 0, "\nUsage: orvkit-i2c ", "^$"},
        {"orvkit-pci -V", 0, "^orvkit-pci [0-9][^ ]* \\(x86\\)\n$", "^$"},
    };
    for (const Case& c : cases) {
        std::string command = c.command, name = command.substr(0, command.find(' '));
        std::string args = command.substr(name.size());
        Result r =
            boardtest::run("qemu-i386 -cpu pentium " + boardtest::quote(program(name)) + args);
        EXPECT_EQ(r.status, c.status) << command << ": " << r.err;
        EXPECT_TRUE(boardtest::Pattern(c.out).search(r.out)) << command << ": " << r.out;
        EXPECT_TRUE(boardtest::Pattern(c.err).search(r.err)) << command << ": " << r.err;
    }
}

}  // namespace
