// SPDX-License-Identifier: MIT
// The DOS programs in DOSBox (scripts/dos-run.sh): what a board owner sees
// at the DOS prompt. DOSBox is no board, so the board programs meet no
// chipset there; the console on the virtual board gives the whole dialogue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "missing_tool.hpp"
#include "print_name.hpp"
#include "dos/dos_helpers.hpp"

namespace {

using dostest::slurp;
using dostest::quote;

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A scratch folder of the running test's, under the build tree.
struct Scratch : dostest::Scratch {
    Scratch() : dostest::Scratch(DOS_SCRATCH) {}
};

// What one DOSBox run gave back.
struct DosRun {
    int status = -1;    // dos-run.sh's exit status
    std::string level;  // the errorlevel file's number, "" when not written
    std::string out, err, after;
};

// One DOS program in DOSBox: PROGRAM (a host file) with `args`, the
// options of dos-run.sh before it (--env, --stdin, --after, --crlf ...).
DosRun run_dos(const std::vector<std::string>& options, const std::string& program,
               const std::vector<std::string>& args = {}) {
    Scratch s;
    std::string command = "TMPDIR=" + quote(s.path("")) + " " + quote(DOS_RUN);
    for (const std::string& o : options) command += " " + quote(o);
    command += " --stdout " + quote(s.path("out")) + " --stderr " + quote(s.path("err")) +
               " --status " + quote(s.path("level")) + " --after-output " + quote(s.path("after")) +
               " " + quote(program);
    for (const std::string& a : args) command += " " + quote(a);
    command += " 2>" + quote(s.path("script.err"));
    int raw = std::system(command.c_str());
    DosRun r;
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    std::string level = slurp(s.path("level"));
    if (!level.empty() && level.back() == '\n') level.pop_back();
    r.level = level;
    r.out = slurp(s.path("out"));
    r.err = slurp(s.path("err")) + slurp(s.path("script.err"));
    r.after = slurp(s.path("after"));
    return r;
}

// The Linux console on the virtual board, for the same input and board.
std::string linux_dialogue(const std::string& input, const std::string& sim) {
    Scratch s;
    std::ofstream(s.path("in"), std::ios::binary) << input;
    std::string command = "ORVKIT_SIM=" + quote(sim) + " " + quote(LINUX_ULSONIC) + " <" +
                          quote(s.path("in")) + " >" + quote(s.path("out")) + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return slurp(s.path("out"));
}

class Dos : public testing::Test {
  protected:
    void SetUp() override {
        if (std::string(DOSBOX).empty())
            ORVTEST_MISSING_TOOL(
                "dosbox is not installed (Debian package dosbox; .ci/run installs it)");
        if (!std::string(DOS_MISSING).empty()) ORVTEST_MISSING_TOOL(DOS_MISSING);
    }
    static std::string program(const std::string& name) {
        std::string path = std::string(BOARD_DOS_DIR) + "/" + name;
        EXPECT_TRUE(exists(path)) << path << " has not been built";
        return path;
    }
};

// --- the console on the virtual board -------------------------------------------------

struct DialogueCase {
    const char* name;
    const char* input;  // LF line ends; the DOS run gets them as CRLF
    const char* sim;
};

ORVTEST_PRINT_BY_NAME(DialogueCase);

class DosDialogue : public Dos, public testing::WithParamInterface<DialogueCase> {};

// The whole dialogue byte for byte as on Linux once CRLF is LF: prompts,
// readings, the end on q and at the end of input, an absent sensor.
TEST_P(DosDialogue, IsTheLinuxConsolesByteForByte) {
    const DialogueCase& c = GetParam();
    Scratch s;
    std::ofstream(s.path("in"), std::ios::binary) << c.input;
    DosRun dos =
        run_dos({"--crlf", "--stdin", s.path("in"), "--env", std::string("ORVKIT_SIM=") + c.sim},
                program("virtual/ULSONIC.EXE"));
    std::string want = linux_dialogue(c.input, c.sim);
    EXPECT_EQ(dos.level, "0") << dos.err;
    EXPECT_EQ(dos.out, want);
    EXPECT_EQ(dos.err, "");
    EXPECT_NE(want.find("Press ENTER"), std::string::npos) << want;
}

INSTANTIATE_TEST_SUITE_P(VirtualConsole, DosDialogue,
                         testing::Values(DialogueCase{"EntersAbAndQ", "\n\nab\nq\n",
                                                      "distance=37,200"},
                                         DialogueCase{"EndOfInput", "\n\n", "distance=120"},
                                         DialogueCase{"AbsentSensor", "\nQ\n", "sensor=absent"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The dialogue in DOS's own text form: every line end CRLF, the prompt
// without one.
TEST_F(Dos, VirtualConsoleWritesCrlfLineEnds) {
    Scratch s;
    std::ofstream(s.path("in"), std::ios::binary) << "\r\nq\r\n";
    DosRun dos = run_dos({"--stdin", s.path("in"), "--env", "ORVKIT_SIM=distance=37"},
                         program("virtual/ULSONIC.EXE"));
    EXPECT_EQ(dos.level, "0") << dos.err;
    const std::string prompt = "Press ENTER to read NXT ultrasonic sensor. ('Q' to exit.) ";
    EXPECT_EQ(dos.out, prompt + "distance =  36 cm\r\n" + prompt);
}

// --- the board programs, on DOSBox (no board) -----------------------------------------

// The console's open-failure line and its -1 as errorlevel 255; DOS then
// answers the next command, so the extender gave the machine back.
TEST_F(Dos, BoardConsoleFailsToOpenWith255AndDosGoesOn) {
    DosRun dos =
        run_dos({"--after", "ECHO next command", "--after", "VER"}, program("ULSONIC.EXE"));
    EXPECT_EQ(dos.status, 255) << dos.err;
    EXPECT_EQ(dos.level, "255");
    EXPECT_EQ(dos.out, "ERROR: fail to init I2C lib (unrecognized CPU)!\r\n");
    EXPECT_EQ(dos.err, "");
    EXPECT_TRUE(std::regex_search(
        dos.after, std::regex("^next command\r\n\r?\n?DOSBox version [^\n]*DOS version ")))
        << dos.after;
}

// orvkit-pci on DOSBox lists the configuration space the probe reads on
// its own through ports 0xCF8/0xCFC: DOSBox 0.74 shows none, and the tool
// says so with its failure status.
TEST_F(Dos, OrvPciListsWhatTheConfigurationSpaceShows) {
    ASSERT_FALSE(std::string(DOS_PROBE).empty());
    DosRun probe = run_dos({"--crlf"}, DOS_PROBE, {"pci"});
    ASSERT_EQ(probe.level, "0") << probe.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(probe.out, m, std::regex("pci: ([0-9]+) functions\n")))
        << probe.out;
    DosRun pci = run_dos({"--crlf"}, program("ORVPCI.EXE"));
    if (m[1] == "0") {
        EXPECT_EQ(pci.level, "1");
        EXPECT_EQ(pci.out, "");
        EXPECT_EQ(pci.err, "orvkit-pci: no device answers on PCI bus 0\n");
    } else {
        EXPECT_EQ(pci.level, "0") << pci.err;
        std::regex id("pci: 00:([0-9a-f]{2})\\.([0-7]) ([0-9a-f]{4}):([0-9a-f]{4})");
        for (auto it = std::sregex_iterator(probe.out.begin(), probe.out.end(), id);
             it != std::sregex_iterator(); ++it)
            EXPECT_NE(pci.out.find((*it)[3].str() + ":" + (*it)[4].str()), std::string::npos)
                << (*it)[0] << " not in\n"
                << pci.out;
    }
}

TEST_F(Dos, ToolsAnswerVersionAndHelp) {
    DosRun v = run_dos({"--crlf"}, program("ORVPCI.EXE"), {"-V"});
    EXPECT_EQ(v.level, "0") << v.err;
    EXPECT_TRUE(std::regex_match(v.out, std::regex("orvkit-pci [0-9][^ ]* \\(x86, DOS\\)\n")))
        << v.out;
    DosRun h = run_dos({"--crlf"}, program("ORVI2C.EXE"), {"--help"});
    EXPECT_EQ(h.level, "0") << h.err;
    EXPECT_NE(h.out.find("Usage: orvkit-i2c "), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("(x86, DOS build)"), std::string::npos) << h.out;
}

// --- dos-run.sh itself ---------------------------------------------------------------

// A program that never ends: DOSBox is stopped after --timeout (it ignores
// SIGTERM at times, hence timeout -k), the script says so with 124 and
// writes no errorlevel, and its scratch folder goes all the same.
TEST_F(Dos, RunScriptStopsAHangingProgramAndCleansUp) {
    Scratch s;
    std::ofstream(s.path("hang.S")) << ".code16\n1: jmp 1b\n";
    std::string build = "as --32 -o " + quote(s.path("hang.o")) + " " + quote(s.path("hang.S")) +
                        " && ld -m elf_i386 -Ttext 0x100 --oformat binary -o " +
                        quote(s.path("HANG.COM")) + " " + quote(s.path("hang.o"));
    ASSERT_EQ(std::system(build.c_str()), 0) << build;
    std::filesystem::create_directory(s.path("tmp"));
    std::string command = "TMPDIR=" + quote(s.path("tmp")) + " " + quote(DOS_RUN) +
                          " --timeout 2 --status " + quote(s.path("level")) + " " +
                          quote(s.path("HANG.COM")) + " 2>" + quote(s.path("err"));
    int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 124);
    EXPECT_EQ(slurp(s.path("err")),
              "dos-run.sh: DOSBox stopped after 2 s (program still running?)\n");
    EXPECT_FALSE(exists(s.path("level")));
    EXPECT_TRUE(std::filesystem::is_empty(s.path("tmp")));
}

// --- a program of one's own, made with orvkit-dosify ----------------------------------

class DosProbe : public Dos {
  protected:
    void SetUp() override {
        Dos::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_FALSE(std::string(DOS_PROBE).empty());
    }
};

// Arguments (a quoted one kept whole), the environment, files, a large
// allocation, the clock and cli/sti, in one run: each check prints its own
// lines, and the errorlevel counts the checks that failed.
TEST_F(DosProbe, ArgsEnvironmentFilesMemoryClockAndInterruptFlag) {
    DosRun r = run_dos({"--crlf", "--env", "PROBE_VAR=a b=c", "--memsize", "16"}, DOS_PROBE,
                       {"args", "\"two words\"", "env", "PROBE_VAR", "env", "NOT_SET", "files",
                        "alloc", "8", "alloc", "64", "clock", "cli"});
    EXPECT_EQ(r.level, "0") << r.out << r.err;
    const char* expected[] = {
        "args: argc=14\n",
        "args: argv[1]=[args]\n",
        "args: argv[2]=[two words]\n",
        "args: argv[13]=[cli]\n",
        "env: PROBE_VAR=[a b=c]\n",
        "env: NOT_SET not set\n",
        "files: wrote 20000 bytes\n",
        "files: read 20000 bytes, same\n",
        "files: at 1000 byte 91 (wrote 91)\n",
        "files: end at 20000\n",
        "files: size after append 20004\n",
        "files: renamed, old name gone, new name holds the bytes\n",
        "files: deleted, gone\n",
        "files: missing file: No such file or directory\n",
        // 8 MB of DOSBox's 16 are there; 64 are not, and malloc says so.
        "alloc: 8 MB filled and read back\n",
        "alloc: 64 MB refused\n",
        "clock: ",
        " reads in 100 ms, 0 backwards, finest step under 1 ms\n",
        "cli: cli, in and sti executed\n",
    };
    for (const char* line : expected)
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
}

// A processor fault in the program: one line naming it and where, errorlevel
// 124, and DOS goes on.
TEST_F(DosProbe, FaultEndsTheProgramWithOneLineAnd124) {
    DosRun r = run_dos({"--crlf", "--after", "ECHO next command"}, DOS_PROBE, {"args", "fault"});
    EXPECT_EQ(r.level, "124");
    EXPECT_EQ(r.out, "args: argc=3\nargs: argv[1]=[args]\nargs: argv[2]=[fault]\n");
    EXPECT_TRUE(std::regex_match(r.err, std::regex("orvstub: divide error at 0x080[0-9a-f]{5}\n")))
        << r.err;
    EXPECT_EQ(r.after, "next command\n");
}

}  // namespace
