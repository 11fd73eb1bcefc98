// SPDX-License-Identifier: MIT
// The machine code of the board builds, read back from their disassembly:
// the port functions are the bare port instructions (link-time optimisation
// inlines the backend into the library), the i586 build stays inside the
// Pentium's instruction set, and only the bare protected-mode backend touches
// the interrupt flag.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "../missing_tool.hpp"
#include "board_programs.hpp"

namespace {

using boardtest::Result;

struct Insn {
    std::string mnemonic, operands;
    std::string text() const { return mnemonic + " " + operands; }
};
using Disassembly = std::map<std::string, std::vector<Insn>>;

// Every symbol's instructions, by symbol name.
Disassembly disassemble(const std::string& file) {
    Result r = boardtest::run("objdump -d --no-show-raw-insn -w " + boardtest::quote(file));
    EXPECT_EQ(r.status, 0) << r.err;
    Disassembly d;
    static const boardtest::Pattern symbol("[0-9a-f]+ <(.+)>:");
    static const boardtest::Pattern insn(" *[0-9a-f]+:\t(\\S+) *(.*)");
    std::vector<Insn>* into = nullptr;
    std::vector<std::string> m;
    for (const std::string& line : boardtest::lines(r.out)) {
        if (symbol.match(line, m))
            into = &d[m[1]];
        else if (into && insn.match(line, m))
            into->push_back({m[1], m[2]});
    }
    return d;
}

// The functions whose code came from our sources (or from headers compiled
// into them): the symbols that the debug information places in a file of
// ours. The C library linked in statically has no debug information.
std::set<std::string> own_functions(const std::string& file) {
    Result r = boardtest::run("nm -l --defined-only " + boardtest::quote(file));
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> own;
    static const boardtest::Pattern sym("[0-9a-f]+ [tTwW] (\\S+)\t(/\\S+):[0-9]+");
    std::vector<std::string> m;
    for (const std::string& line : boardtest::lines(r.out)) {
        if (!sym.match(line, m)) continue;
        std::string path = m[2];
        if (path.rfind(SOURCE_DIR "/", 0) == 0 || path.rfind("/usr/include/", 0) == 0 ||
            path.rfind("/usr/lib/gcc/", 0) == 0)
            own.insert(m[1]);
    }
    return own;
}

// Instructions a Pentium (i586) does not have: those of the Pentium Pro and
// later (cmov, fcmov, fcomi, the 0f 1f long nops, sysenter, ...), MMX and SSE.
bool beyond_i586(const Insn& i) {
    return !boardtest::beyond_i586(i.mnemonic, i.operands).empty();
}

// The exact shape of the port functions is that of GCC's code; another
// compiler's is as good but differently laid out (clang zero-extends the port
// with another move, keeps io_inpb only where it is not inlined, ...).
#if defined(__clang__) || !defined(__GNUC__)
#define ORVTEST_SKIP_UNLESS_GCC() \
    GTEST_SKIP() << "these checks read GCC's code; this build uses another compiler"
#else
#define ORVTEST_SKIP_UNLESS_GCC() \
    do {                          \
    } while (0)
#endif

class BoardCode : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        ORVTEST_SKIP_UNLESS_GCC();
        std::string why = boardtest::build_missing(boardtest::build(GetParam()));
        if (!why.empty()) ORVTEST_MISSING_TOOL(why);
    }
    std::string program(const std::string& name) const {
        return boardtest::build(GetParam()).bin + "/" + name;
    }
};

// io_inpb is the in instruction behind a bit test of the port-rights bitmap:
// no call at all on its path, so none through a pointer. The grant on a
// port's first use is a direct call, in the function's cold part. (The probe
// calls io_inpb from outside the library's code, so it is kept as a function
// of its own; elsewhere it is inlined into its callers.)
TEST_P(BoardCode, InpbIsTheBareInInstruction) {
    Disassembly d = disassemble(program("grant-probe"));
    ASSERT_EQ(d.count("io_inpb"), 1u);
    int ins = 0;
    for (const Insn& i : d["io_inpb"]) {
        EXPECT_NE(i.mnemonic.substr(0, 4), "call") << i.text();
        EXPECT_NE(i.operands.substr(0, 1), "*") << i.text();
        if (i.mnemonic == "in") {
            ++ins;
            EXPECT_EQ(i.operands, "(%dx),%al");
        }
    }
    EXPECT_EQ(ins, 1);
    for (const Insn& i : d["io_inpb.cold"]) {
        if (i.mnemonic.substr(0, 4) == "call") {
            EXPECT_NE(i.operands.find("grant"), std::string::npos) << i.text();
        }
    }
}

// In every program the seam is inlined away: nothing calls a plat_ function.
// Under Linux the rights come from ioperm, never iopl, and the interrupt
// calls leave the flag alone: no cli or sti.
TEST_P(BoardCode, SeamIsInlinedAndLeavesTheInterruptFlagAlone) {
    for (const char* name : {"ulsonic", "orvkit-pci", "grant-probe"}) {
        Disassembly d = disassemble(program(name));
        std::set<std::string> own = own_functions(program(name));
        ASSERT_TRUE(own.count("main")) << name;
        // Port rights come from ioperm alone; iopl would open every port.
        EXPECT_EQ(d.count("iopl"), 0u) << name;
        EXPECT_EQ(d.count("ioperm"), 1u) << name;
        for (const std::string& f : own)
            for (const Insn& i : d[f]) {
                EXPECT_EQ(i.operands.find("<plat_"), std::string::npos)
                    << name << ": " << f << ": " << i.text();
                EXPECT_TRUE(i.mnemonic != "cli" && i.mnemonic != "sti")
                    << name << ": " << f << ": " << i.text();
            }
    }
}

// The i586 build's own code (library, backend, console, orvkit-pci) has no
// instruction beyond the Pentium's, and is the bulk of what it compiles. (The
// runtime linked in is checked with the rest of each file in
// board_i586_test.cpp.)
TEST(BoardCodeI586, OwnCodeStaysInsideTheI586Set) {
    const boardtest::Build& b = boardtest::build("i586");
    std::string why = boardtest::build_missing(b);
    if (!why.empty()) ORVTEST_MISSING_TOOL(why);
    for (const char* name : {"ulsonic", "orvkit-pci"}) {
        std::string file = b.bin + "/" + name;
        Disassembly d = disassemble(file);
        std::set<std::string> own = own_functions(file);
        ASSERT_TRUE(own.count("main")) << name;
        size_t own_insns = 0;
        for (const auto& [f, insns] : d) {
            if (!own.count(f)) continue;
            own_insns += insns.size();
            for (const Insn& i : insns)
                if (beyond_i586(i)) ADD_FAILURE() << name << ": " << f << ": " << i.text();
        }
        // Much of the library is inlined into few functions; what is checked
        // must still be the bulk of it.
        EXPECT_GE(own_insns, 200u) << name;
    }
}

// The bare protected-mode backend (DOS) executes cli and sti itself, and its
// port functions are the port instruction alone: no rights to ask for there.
TEST(BareBackend, ExecutesCliAndStiAndBarePortInstructions) {
    ORVTEST_SKIP_UNLESS_GCC();
    std::string object = BARE_BACKEND_OBJECT;
    if (object.empty())
        ORVTEST_MISSING_TOOL(
            "the 32-bit bare backend was not compiled: no 32-bit C library headers here "
            "(install g++-multilib; .ci/run does)");
    Disassembly d = disassemble(object);
    struct Case {
        const char* function;
        std::vector<std::string> mnemonics;  // the body without its ret
    };
    const Case cases[] = {
        {"plat_cli", {"cli"}},
        {"plat_sti", {"sti"}},
        {"plat_inb", {"mov", "in"}},
        {"plat_outdw", {"mov", "mov", "out"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> body;
        for (const Insn& i : d[c.function])
            if (i.mnemonic != "ret" && i.mnemonic.rfind("nop", 0) != 0 && i.mnemonic != "xchg" &&
                i.mnemonic != "lea")
                body.push_back(i.mnemonic);
        EXPECT_EQ(body, c.mnemonics) << c.function;
    }
}

// The DOS flavour's programs (board-dos/bin, the ELF parts of the .EXE
// files): no port rights to ask for (no ioperm, no iopl), and the PCI
// accesses hold interrupts off with cli and sti executed, inlined into the
// library's own code as on Linux.
TEST(BoardCodeDos, BarePortsAndCliStiInTheOwnCode) {
    ORVTEST_SKIP_UNLESS_GCC();
    if (!std::string(BOARD_DOS_MISSING).empty()) ORVTEST_MISSING_TOOL(BOARD_DOS_MISSING);
    for (const char* name : {"ulsonic", "orvkit-pci"}) {
        std::string file = std::string(BOARD_DOS_DIR) + "/bin/" + name;
        Disassembly d = disassemble(file);
        std::set<std::string> own = own_functions(file);
        ASSERT_TRUE(own.count("main")) << name;
        EXPECT_EQ(d.count("ioperm"), 0u) << name;
        EXPECT_EQ(d.count("iopl"), 0u) << name;
        std::map<std::string, int> seen;
        for (const std::string& f : own)
            for (const Insn& i : d[f]) {
                ++seen[i.mnemonic];
                EXPECT_EQ(i.operands.find("<plat_"), std::string::npos)
                    << name << ": " << f << ": " << i.text();
            }
        EXPECT_GE(seen["cli"], 1) << name;
        EXPECT_GE(seen["sti"], 1) << name;
        EXPECT_GE(seen["in"], 1) << name;
        EXPECT_GE(seen["out"], 1) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Board, BoardCode, testing::Values("x86_64", "i586"),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
