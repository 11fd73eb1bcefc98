// SPDX-License-Identifier: MIT
// orvkit-dosify on the host: what it accepts (a static i386 executable),
// the one line it refuses the rest with, and that a refusal or a failed
// write leaves no file behind and an earlier OUT.EXE as it was.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dos_program.hpp"
#include "dos/dos_helpers.hpp"

namespace {

using dostest::slurp;
using dostest::quote;

// A scratch folder under the build tree, removed when the test ends.
class DosifyTest : public testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(DOS_SCRATCH);
        std::string t = std::string(DOS_SCRATCH) + "/dosify-XXXXXX";
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir_ = t;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    // The folder's file names, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    struct Outcome {
        int status = -1;
        std::string out, err;
    };
    Outcome dosify(const std::string& args) const {
        std::string command = quote(DOSIFY) + " " + args + " >" + quote(path("tool.out")) + " 2>" +
                              quote(path("tool.err"));
        int raw = std::system(command.c_str());
        Outcome o;
        if (raw != -1 && WIFEXITED(raw)) o.status = WEXITSTATUS(raw);
        o.out = slurp(path("tool.out"));
        o.err = slurp(path("tool.err"));
        std::remove(path("tool.out").c_str());
        std::remove(path("tool.err").c_str());
        return o;
    }
    // A program built with the i586 toolchain from `source` with `flags`.
    std::string build(const std::string& name, const std::string& flags) const {
        write(name + ".c", "int main(void) { return 3; }\n");
        std::string command = quote(I586_GCC) + " " + flags + " -o " + quote(path(name)) + " " +
                              quote(path(name + ".c"));
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::remove(path(name + ".c").c_str());
        return path(name);
    }
    std::string dir_;
};

// OUT.EXE is the stub, then the program byte for byte; DOS loads the stub
// alone, as its MZ header's size is the stub's.
TEST_F(DosifyTest, WritesTheStubThenTheProgramUnchanged) {
    std::string program = build("prog", "-static -O2");
    Outcome o = dosify(quote(program) + " " + quote(path("PROG.EXE")));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::string stub = slurp(DOS_STUB), elf = slurp(program), exe = slurp(path("PROG.EXE"));
    ASSERT_GT(stub.size(), 512u);
    EXPECT_EQ(exe, stub + elf);
    const unsigned char* h = reinterpret_cast<const unsigned char*>(exe.data());
    unsigned last = h[2] | h[3] << 8, pages = h[4] | h[5] << 8;
    EXPECT_EQ(pages * 512u - (last ? 512u - last : 0u), stub.size());
    EXPECT_EQ(files(), (std::vector<std::string>{"PROG.EXE", "prog"}));
}

// Each refusal: status 1, one line naming PROGRAM and why, no OUT.EXE and
// no half-written file beside it.
TEST_F(DosifyTest, RefusesWhatIsNotAStaticI386ExecutableAndLeavesNothing) {
    struct Case {
        const char* name;
        std::string program;
        const char* why;
    };
    write("text", "just some text, not a program\n");
    write("short", std::string("\177ELF\1\1\1", 7));
    build("pie", "-static-pie -fPIE");
    std::vector<Case> cases = {
        {"missing", path("nosuch"), "No such file or directory"},
        {"folder", dir_, "not a regular file"},
        {"text", path("text"), "not a static i386 executable (not ELF)"},
        {"cut short", path("short"), "not a static i386 executable (ELF header cut short)"},
        {"64-bit", "/bin/true",
         "not a static i386 executable (a 64-bit ELF file, not a 32-bit (i386) one)"},
        {"static-pie", path("pie"),
         "not a static i386 executable (position-independent or a shared library (ELF type "
         "ET_DYN); build it with -static -no-pie)"},
        {"object", build("obj", "-c"),
         "not a static i386 executable (an object file (ELF type ET_REL), not a linked program)"},
    };
    // A dynamically linked i386 program, where the host has a 32-bit C
    // library (g++-multilib) to link one.
    write("dyn.c", "int main(void) { return 0; }\n");
    if (std::system(
            ("gcc -m32 -o " + quote(path("dyn")) + " " + quote(path("dyn.c")) + " 2>/dev/null")
                .c_str()) == 0)
        cases.push_back({"dynamic", path("dyn"),
                         "not a static i386 executable (dynamically linked; a DOS program must be "
                         "static (-static))"});
    std::remove(path("dyn.c").c_str());
    for (const Case& c : cases) {
        Outcome o = dosify(quote(c.program) + " " + quote(path("OUT.EXE")));
        EXPECT_EQ(o.status, 1) << c.name;
        EXPECT_EQ(o.out, "") << c.name;
        EXPECT_EQ(o.err, "orvkit-dosify: " + c.program + ": " + c.why + "\n") << c.name;
        std::vector<std::string> left = files();
        EXPECT_EQ(std::count(left.begin(), left.end(), "OUT.EXE"), 0) << c.name;
        for (const std::string& f : left)
            EXPECT_EQ(f.find("OUT.EXE."), std::string::npos) << c.name << ": " << f;
    }
}

// The ELF checks on bytes: each field that makes a program unloadable.
TEST(DosProgramCheck, NamesWhatIsWrongWithTheElfHeader) {
    std::vector<unsigned char> good(sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr), 0);
    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_386;
    eh.e_phoff = sizeof eh;
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = 1;
    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_filesz = 16;
    auto make = [&](auto change) {
        Elf32_Ehdr e = eh;
        Elf32_Phdr p = ph;
        change(e, p);
        std::vector<unsigned char> b = good;
        std::memcpy(b.data(), &e, sizeof e);
        std::memcpy(b.data() + sizeof e, &p, sizeof p);
        return b;
    };
    EXPECT_EQ(orvdos::check_static_i386(make([](auto&, auto&) {})), "");
    EXPECT_EQ(orvdos::check_static_i386(make([](auto& e, auto&) { e.e_machine = EM_X86_64; })),
              "ELF for machine 62, not i386 (3)");
    EXPECT_EQ(
        orvdos::check_static_i386(make([](auto& e, auto&) { e.e_ident[EI_DATA] = ELFDATA2MSB; })),
        "a big-endian ELF file");
    EXPECT_EQ(orvdos::check_static_i386(make([](auto&, auto& p) { p.p_type = PT_INTERP; })),
              "dynamically linked; a DOS program must be static (-static)");
    EXPECT_EQ(orvdos::check_static_i386(make([](auto&, auto& p) { p.p_type = PT_DYNAMIC; })),
              "dynamically linked; a DOS program must be static (-static)");
    EXPECT_EQ(orvdos::check_static_i386(make([](auto&, auto& p) { p.p_type = PT_NOTE; })),
              "no loadable segment");
    EXPECT_EQ(orvdos::check_static_i386(make([](auto&, auto& p) { p.p_filesz = 1000; })),
              "a loadable segment lies beyond the end of the file");
    EXPECT_EQ(orvdos::check_static_i386(make([](auto& e, auto&) { e.e_phnum = 2; })),
              "program headers missing or cut short");
    EXPECT_EQ(orvdos::check_static_i386(make([](auto& e, auto&) { e.e_type = ET_CORE; })),
              "ELF type 4, not a program");
}

TEST(DosProgramName, IsEightDotThreeWithExe) {
    for (const char* good : {"ULSONIC.EXE", "a.exe", "dir/ORVPCI.EXE", "dir.x/12345678.Exe"})
        EXPECT_TRUE(orvdos::is_dos_program_name(good)) << good;
    for (const char* bad : {"ulsonic-virtual.exe", "PROG.COM", "PROG", ".EXE", "PROG.EXE.BAK",
                            "A B.EXE", "dir/123456789.EXE", "PR+G.EXE"})
        EXPECT_FALSE(orvdos::is_dos_program_name(bad)) << bad;
}

// A name DOS cannot start is written all the same, with a warning; a file
// that cannot be written is reported and leaves the earlier OUT.EXE as it
// was; OUT.EXE may not be PROGRAM itself.
TEST_F(DosifyTest, WarnsOfANonDosNameAndNeverHalfWrites) {
    std::string program = build("prog", "-static -O2");
    Outcome o = dosify(quote(program) + " " + quote(path("long-name.exe")));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "orvkit-dosify: warning: " + path("long-name.exe") +
                         " is not a DOS program name (NAME.EXE, at most 8 characters before "
                         ".EXE); rename it before starting it on DOS\n");
    EXPECT_EQ(slurp(path("long-name.exe")), slurp(DOS_STUB) + slurp(program));

    o = dosify(quote(program) + " " + quote(path("nodir/PROG.EXE")));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "orvkit-dosify: " + path("nodir/PROG.EXE") +
                         ": cannot write (No such file or directory)\n");

    o = dosify(quote(program) + " " + quote(program));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err,
              "orvkit-dosify: " + program + ": OUT.EXE is PROGRAM itself; name another file\n");

    // An earlier OUT.EXE stays whole when the new one cannot be made.
    write("OLD.EXE", "the earlier one");
    o = dosify(quote(path("nosuch")) + " " + quote(path("OLD.EXE")));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(slurp(path("OLD.EXE")), "the earlier one");
    // A folder in OUT.EXE's place: rename fails, and the new file goes too.
    std::filesystem::create_directory(path("DIR.EXE"));
    o = dosify(quote(program) + " " + quote(path("DIR.EXE")));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(": cannot write ("), std::string::npos) << o.err;
    for (const std::string& f : files()) EXPECT_EQ(f.find(".EXE."), std::string::npos) << f;
}

TEST_F(DosifyTest, CommandLine) {
    struct Case {
        const char* args;
        int status;
        const char* err;
    } cases[] = {
        {"", 2,
         "orvkit-dosify: no PROGRAM given (usage: orvkit-dosify [--stub FILE] PROGRAM OUT.EXE)\n"},
        {"a", 2,
         "orvkit-dosify: no OUT.EXE given (usage: orvkit-dosify [--stub FILE] PROGRAM OUT.EXE)\n"},
        {"a b c", 2,
         "orvkit-dosify: one PROGRAM and one OUT.EXE only (usage: orvkit-dosify [--stub FILE] "
         "PROGRAM OUT.EXE)\n"},
        {"--frob a b", 2,
         "orvkit-dosify: unknown option '--frob' (usage: orvkit-dosify [--stub FILE] PROGRAM "
         "OUT.EXE)\n"},
        {"--stub", 2,
         "orvkit-dosify: --stub needs a file name (usage: orvkit-dosify [--stub FILE] PROGRAM "
         "OUT.EXE)\n"},
    };
    for (const Case& c : cases) {
        Outcome o = dosify(c.args);
        EXPECT_EQ(o.status, c.status) << c.args;
        EXPECT_EQ(o.err, c.err) << c.args;
    }
    Outcome help = dosify("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: orvkit-dosify [--stub FILE] PROGRAM OUT.EXE\n", 0), 0u)
        << help.out;
    Outcome v = dosify("-V");
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.out.find("orvkit-dosify "), std::string::npos);
}

// --stub puts another stub in front, after checking it is an MZ program.
TEST_F(DosifyTest, StubOption) {
    std::string program = build("prog", "-static -O2");
    write("notmz", "no MZ here");
    Outcome o = dosify("--stub " + quote(path("notmz")) + " " + quote(program) + " " +
                       quote(path("A.EXE")));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "orvkit-dosify: " + path("notmz") +
                         ": not a DOS extender stub (not an MZ executable)\n");
    o = dosify("--stub=" + quote(DOS_STUB) + " " + quote(program) + " " + quote(path("A.EXE")));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(slurp(path("A.EXE")), slurp(DOS_STUB) + slurp(program));
}

}  // namespace
