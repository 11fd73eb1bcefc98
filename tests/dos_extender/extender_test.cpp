// SPDX-License-Identifier: MIT
// The DOS extender in DOSBox: a probe program made a DOS program with the
// stub, what DOS gives back (standard output and error as DOS wrote them,
// CR LF and all, and the errorlevel), and what a second program in the same
// DOS session still finds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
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

// A scratch folder of the running test's, under the build tree.
struct Scratch : dostest::Scratch {
    Scratch() : dostest::Scratch(EXTENDER_SCRATCH) {}
};

struct DosResult {
    std::string out, err, level;            // the program's, as DOS wrote them
    std::string out2, err2, level2, after;  // the second run's, with `again`
    std::string machine1, machine2;         // MACHINE.COM's, before and at the end
};

struct Options {
    std::string env;      // DOSENV: "NAME=value ..."
    std::string conf;     // more DOSBox configuration
    std::string cpu;      // DOSBox's cputype
    std::string memsize;  // MiB
    std::string input;    // standard input's bytes, as they are
    bool again = false;
    bool machine = false;  // MACHINE.COM before the program and at the end
    std::string before;    // the probe's arguments, run just before the program
};

DosResult run_probe(const std::vector<std::string>& args, const Options& o = {},
                    const std::string& program = PROBE) {
    Scratch s;
    std::string command = "TMPDIR=" + quote(s.path("")) + " RESULT_DIR=" + quote(s.path(""));
    if (!o.env.empty()) command += " DOSENV=" + quote(o.env);
    if (!o.conf.empty()) command += " DOSCONF=" + quote(o.conf);
    if (!o.cpu.empty()) command += " CPUTYPE=" + quote(o.cpu);
    if (!o.memsize.empty()) command += " MEMSIZE=" + quote(o.memsize);
    if (o.again) command += " AGAIN=1";
    if (o.machine) command += " MACHINE_COM=" + quote(MACHINE_COM);
    if (!o.before.empty())
        command += " BEFORE_PROG=" + quote(PROBE) + " BEFORE_ARGS=" + quote(o.before);
    std::string input;
    if (!o.input.empty()) {
        std::ofstream(s.path("input"), std::ios::binary) << o.input;
        input = s.path("input");
        command += " RAW_INPUT=1";
    }
    command +=
        " " + quote(RUN_PROBE) + " " + quote(DOS_STUB) + " " + quote(program) + " " + quote(input);
    for (const std::string& a : args) command += " " + quote(a);
    command += " >/dev/null 2>" + quote(s.path("script.err"));
    EXPECT_EQ(std::system(command.c_str()), 0) << slurp(s.path("script.err"));
    auto level = [&](const std::string& f) {
        std::string l = slurp(s.path(f));
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r' || l.back() == ' '))
            l.pop_back();
        return l;
    };
    DosResult r;
    r.out = slurp(s.path("OUT.TXT"));
    r.err = slurp(s.path("ERR.TXT"));
    r.level = level("EL.TXT");
    r.out2 = slurp(s.path("OUT2.TXT"));
    r.err2 = slurp(s.path("ERR2.TXT"));
    r.level2 = level("EL2.TXT");
    r.after = slurp(s.path("AFTER.TXT"));
    r.machine1 = slurp(s.path("MACHINE1.TXT"));
    r.machine2 = slurp(s.path("MACHINE2.TXT"));
    return r;
}

class Extender : public testing::Test {
  protected:
    void SetUp() override {
        if (std::string(DOSBOX).empty())
            ORVTEST_MISSING_TOOL(
                "dosbox is not installed (Debian package dosbox; .ci/run installs it)");
        if (!std::string(EXTENDER_MISSING).empty()) ORVTEST_MISSING_TOOL(EXTENDER_MISSING);
    }
};

// --- one probe a case: its output, its error lines, its errorlevel -------------------

struct ProbeCase {
    const char* name;
    std::vector<std::string> args;
    const char* env;
    const char* out;  // exact, or a regex when regex is set
    const char* err;  // a regex
    const char* level;
    bool regex;
};

ORVTEST_PRINT_BY_NAME(ProbeCase);

// The probes that type into the BIOS's keyboard buffer reach low memory,
// which is the extender's only unless this is set.
constexpr const char* kLowMemory = "ORVKIT_LOWMEM=1";

class ExtenderProbe : public Extender, public testing::WithParamInterface<ProbeCase> {};

const ProbeCase kProbeCases[] = {
    {"ArgvFromTheTailEnvFromDos",
     {"env", "\"a b\"", "c"},
     "ORVKIT_SIM=distance=37,200",
     "argv[0]=C:\\PROG.EXE\r\nargv[1]=env\r\nargv[2]=a "
     "b\r\nargv[3]=c\r\nORVKIT_SIM=distance=37,200\r\n",
     "",
     "0",
     false},
    {"ExitStatusIsTheErrorlevel", {"status", "7"}, "", "", "", "7", false},
    {"MinusOneIs255", {"status", "-1"}, "", "", "", "255", false},
    {"InvalidOpcodeNamedWithItsAddress",
     {"fault"},
     "",
     "faulting\r\n",
     "orvstub: invalid opcode at 0x0804[0-9a-f]{4}\r\n",
     "124",
     false},
    {"GeneralProtectionNamedWithTheSelector",
     {"gp"},
     "",
     "",
     "orvstub: general protection fault at 0x0804[0-9a-f]{4} \\(selector 0x00000028\\)\r\n",
     "124",
     false},
    // Paging: only what the extender handed out is the program's.
    {"NullPointerReadFaults",
     {"null-read"},
     "",
     "",
     "orvstub: page fault at 0x0804[0-9a-f]{4} \\(reading address 0x00000000\\)\r\n",
     "124",
     false},
    {"NullPointerWriteFaults",
     {"null-write"},
     "",
     "",
     "orvstub: page fault at 0x0804[0-9a-f]{4} \\(writing address 0x00000000\\)\r\n",
     "124",
     false},
    {"SystemCallsGivenBadPointersAnswerEfault",
     {"efault"},
     "",
     "write from null: -1 Bad address\r\nread into null: -1 Bad address\r\n"
     "write from the gap below the image: -1 Bad address\r\n"
     "write across brk's end: -1 Bad address\r\nclock_gettime into null: -1 Bad address\r\n"
     "ok <- write of brk's last 2 bytes: 2\r\n",
     "",
     "0",
     false},
    {"UnservedCallEndsLoudly",
     {"unserved"},
     "",
     "",
     "orvstub: the program made system call 2 \\(fork\\), which this extender does not serve\r\n",
     "125",
     false},
    {"SignalsHandlersAlarmMaskAndDefaultEnd",
     {"signal"},
     "",
     "siginfo handler: signo 12\r\nhandler ran: 10, float kept: 3\r\nalarm: 14 after a "
     "second\r\nblocked: 0\r\nunblocked: "
     "10\r\n",
     "",
     "143",
     false},
    {"FilesAreBinaryAndBehaveAsOnLinux",
     {"files"},
     "",
     "size after write: 18 (binary: no CR added)\r\nread 24: line one\r\nline two\r\nthree\r\n"
     "lseek end: 24\r\nat 5: one\r\nrename: 0\r\nold gone: 1\r\nrename over existing: 0\r\n"
     "unlink: 0\r\nopen missing: -1 errno No such file or directory\r\n"
     "unlink missing: -1 errno No such file or directory\r\n"
     "excl on existing: -1 errno File exists\r\nisatty stdout 0 stdin 1\r\n",
     "",
     "0",
     false},
    {"FoldersMadeEnteredAndRemoved",
     {"dirs"},
     "",
     "mkdir: 0\r\nmkdir again: -1 errno File exists\r\nchdir: 0\r\ngetcwd: /PROBEDIR\r\nrmdir of a "
     "folder in use: -1 errno Resource "
     "busy\r\n"
     "chdir ..: 0\r\nrmdir: 0\r\n",
     "",
     "0",
     false},
    {"MonotonicClockAtTheTimersRate",
     {"clock"},
     "",
     "monotonic: 300 ms in [0-9]+ steps, smallest [0-9]+ ns, backwards 0, resolution 838 ns\r\n"
     "odd timer counts seen: yes\r\n"
     "realtime after 2020: yes\r\nnanosleep 100 ms: ok\r\n",
     "",
     "0",
     true},
    {"MonotonicAcrossTheTickCountsMidnightReset",
     {"midnight"},
     kLowMemory,
     "across midnight (1 reset): backwards 0, one second passed\r\n",
     "",
     "0",
     false},
    {"PortsCliStiAndTheTickRunning",
     {"ports"},
     "",
     "ioperm 0 iopl 0\r\nport 0x61 read: yes\r\n200 ms passed with interrupts on\r\n",
     "",
     "0",
     false},
    // Keys the probe puts in the BIOS's buffer itself, read from the console.
    {"ConsoleLineWithBackspace", {"keys", "line"}, kLowMemory, "read 5: ac d\r\n", "", "0", false},
    {"CtrlCEndsAWaitingReadWithEintr",
     {"keys", "handler"},
     kLowMemory,
     "read -1 errno Interrupted system call, SIGINT handler ran\r\n",
     "",
     "0",
     false},
    {"CtrlCRestartsTheReadUnderSaRestart",
     {"keys", "restart"},
     kLowMemory,
     "read 6 errno -, SIGINT handler ran\r\nline: after\r\n",
     "",
     "0",
     false},
    {"CtrlCWithoutHandlerEndsWith130", {"keys", "default"}, kLowMemory, "", "", "130", false},
    {"TwelveMegabytesFromXms", {"alloc", "12"}, "", "malloc 12 MiB: ok\r\n", "", "0", false},
};

TEST_P(ExtenderProbe, Runs) {
    const ProbeCase& c = GetParam();
    Options o;
    o.env = c.env;
    DosResult r = run_probe(c.args, o);
    if (c.regex)
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
    else
        EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
    EXPECT_EQ(r.level, c.level) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Probe, ExtenderProbe, testing::ValuesIn(kProbeCases),
                         [](const testing::TestParamInfo<ProbeCase>& i) { return i.param.name; });

// --- text on standard input -----------------------------------------------------------

// Reads of 7 bytes: the CR LF that a read's end splits is still one LF, a CR
// alone stays, Ctrl-Z ends the input.
TEST_F(Extender, StandardInputCrLfIsOneLineBreakAndCtrlZEndsIt) {
    Options o;
    o.input = std::string(
        "ab\r\ncd\r\r\nlone\rcr\r\nx\x1a"
        "after");
    DosResult r = run_probe({"stdin"}, o);
    EXPECT_EQ(r.out, "ab\\ncd\\r\\nlone\\rcr\\nx|end 0\r\n");
    EXPECT_EQ(r.level, "0");
}

// --- paging ----------------------------------------------------------------------------

// A null pointer read and written: one line, errorlevel 124, and the same
// again in the same DOS session, which then answers the next command.
TEST_F(Extender, NullPointerFaultsAndDosGoesOn) {
    for (const char* what : {"null-read", "null-write"}) {
        Options o;
        o.again = true;
        DosResult r = run_probe({what}, o);
        std::string line = std::string("orvstub: page fault at 0x0804[0-9a-f]{4} \\(") +
                           (what[5] == 'r' ? "reading" : "writing") + " address 0x00000000\\)\r\n";
        EXPECT_TRUE(std::regex_match(r.err, std::regex(line))) << what << ": " << r.err;
        EXPECT_EQ(r.level, "124") << what;
        EXPECT_EQ(r.err2, r.err) << what;
        EXPECT_EQ(r.level2, "124") << what;
        EXPECT_EQ(r.after, "DOS answers\r\n") << what;
    }
}

// brk moved to a page's end: its last byte is written, the next one faults
// at exactly that address.
TEST_F(Extender, WriteJustPastTheHeapFaults) {
    DosResult r = run_probe({"brk"});
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m,
                                 std::regex("brk end (0x0805[0-9a-f]{4}), last byte written\r\n")))
        << r.out;
    EXPECT_TRUE(std::regex_match(r.err, std::regex("orvstub: page fault at 0x0804[0-9a-f]{4} "
                                                   "\\(writing address " +
                                                   m[1].str() + "\\)\r\n")))
        << r.err;
    EXPECT_EQ(r.level, "124");
}

// The extender's GDT, at the program address where low memory shows through
// its segments: read where ORVKIT_LOWMEM=1 opens low memory (its code
// descriptor's access byte), a page fault there otherwise.
TEST_F(Extender, PointerIntoTheExtendersLowMemoryFaults) {
    Options open;
    open.env = kLowMemory;
    DosResult opened = run_probe({"lowmem"}, open);
    EXPECT_TRUE(std::regex_match(
        opened.out, std::regex("the extender's GDT at program address 0x07f[0-9a-f]{5}\r\n"
                               "read: 0x9a\r\n")))
        << opened.out;
    EXPECT_EQ(opened.level, "0") << opened.err;
    DosResult r = run_probe({"lowmem"});
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        r.out, m, std::regex("the extender's GDT at program address 0x(07f[0-9a-f]{5})\r\n")))
        << r.out;
    char at[16];
    std::snprintf(at, sizeof at, "0x%08lx", std::stoul(m[1].str(), nullptr, 16) + 13);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("orvstub: page fault at 0x0804[0-9a-f]{4} "
                                                   "\\(reading address " +
                                                   std::string(at) + "\\)\r\n")))
        << r.err;
    EXPECT_EQ(r.level, "124");
}

// --- refusals -------------------------------------------------------------------------

TEST_F(Extender, RefusesAProcessorWithoutTimeStampCounter) {
    for (const char* cpu : {"486_slow", "386"}) {
        Options o;
        o.cpu = cpu;
        DosResult r = run_probe({"status", "0"}, o);
        EXPECT_EQ(r.err,
                  "orvstub: this program needs a Pentium-class processor (one with a time-stamp "
                  "counter)\r\n")
            << cpu;
        EXPECT_EQ(r.level, "125") << cpu;
        EXPECT_EQ(r.out, "") << cpu;
    }
}

TEST_F(Extender, RefusesTooLittleMemory) {
    Options o;
    o.memsize = "2";
    DosResult r = run_probe({"status", "0"}, o);
    EXPECT_TRUE(
        std::regex_match(r.err, std::regex("orvstub: too little extended memory: [0-9]+ KiB free "
                                           "in XMS, the program needs [0-9]+ KiB\r\n")))
        << r.err;
    EXPECT_EQ(r.level, "125");
}

TEST_F(Extender, RefusesAStubWithNothingAppended) {
    Scratch s;
    std::ofstream(s.path("empty"), std::ios::binary).flush();
    DosResult r = run_probe({}, {}, s.path("empty"));
    EXPECT_EQ(r.err, "orvstub: C:\\PROG.EXE: no program appended to the stub\r\n");
    EXPECT_EQ(r.level, "125");
}

TEST_F(Extender, RefusesAProgramCutShort) {
    Scratch s;
    std::string probe = slurp(PROBE);
    std::ofstream(s.path("cut"), std::ios::binary) << probe.substr(0, 4000);
    DosResult r = run_probe({}, {}, s.path("cut"));
    EXPECT_EQ(r.err, "orvstub: C:\\PROG.EXE: the program appended to the stub is cut short\r\n");
    EXPECT_EQ(r.level, "125");
}

// --- memory without XMS, and what is left behind ----------------------------------------

TEST_F(Extender, TakesTheBiosExtendedMemoryWithoutXms) {
    Options o;
    o.conf = "[dos]\\nxms=false\\nems=false";
    DosResult r = run_probe({"alloc", "12"}, o);
    EXPECT_EQ(r.out, "malloc 12 MiB: ok\r\n");
    EXPECT_EQ(r.level, "0") << r.err;
}

// 12 MiB twice in 16: the second run finds the memory, the vectors and the
// interrupt controller as the first found them, and DOS answers after both.
TEST_F(Extender, EveryExitPutsBackWhatItTook) {
    for (const char* what : {"alloc", "fault", "unserved"}) {
        Options o;
        o.again = true;
        DosResult r = run_probe({what, "12"}, o);
        EXPECT_EQ(r.out2, r.out) << what;
        EXPECT_EQ(r.err2, r.err) << what;
        EXPECT_EQ(r.level2, r.level) << what;
        EXPECT_EQ(r.after, "DOS answers\r\n") << what;
    }
    Options o;
    o.again = true;
    DosResult r = run_probe({"alloc", "12"}, o);
    EXPECT_EQ(r.out2, "malloc 12 MiB: ok\r\n");
}

// A real-mode program run before and after sees the same vectors (the
// timer's, the keyboard's, Ctrl-Break's, Ctrl-C's, the critical error's) and
// the BIOS tick running, whichever way the program ended: the interrupt
// controller delivers the timer to vector 8 again.
TEST_F(Extender, DosProgramsAfterwardsFindTheVectorsAndTheTimerAsBefore) {
    for (const char* what : {"status", "fault", "unserved", "null-write"}) {
        Options o;
        o.machine = true;
        DosResult r = run_probe({what}, o);
        EXPECT_NE(r.machine1.find("tick runs"), std::string::npos) << what << ": " << r.machine1;
        EXPECT_EQ(r.machine2, r.machine1) << what;
    }
}

// Ctrl-C at the virtual console's prompt: the console's own orderly end, as
// on Linux: the reading before it printed, the open prompt's line ended, and
// 130 (128 + SIGINT) as the errorlevel.
TEST_F(Extender, CtrlCAtTheVirtualConsolesPromptEndsItWith130) {
    if (access(VIRTUAL_CONSOLE, F_OK) != 0)
        ORVTEST_MISSING_TOOL("the DOS build's virtual console was not built (" VIRTUAL_CONSOLE ")");
    Options o;
    o.env = std::string(kLowMemory) + " ORVKIT_SIM=distance=37,200";
    o.before = "type ^M^C";
    DosResult r = run_probe({}, o, VIRTUAL_CONSOLE);
    const std::string prompt = "Press ENTER to read NXT ultrasonic sensor. ('Q' to exit.) ";
    EXPECT_EQ(r.out, prompt + "distance =  36 cm\r\n" + prompt + "\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.level, "130");
}

}  // namespace
