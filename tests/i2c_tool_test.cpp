// SPDX-License-Identifier: MIT
// orvkit-i2c as a user meets it: each test runs the built tool on a default
// board configured through ORVKIT_SIM and compares its standard output,
// standard error and exit status exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "i2c_decode.hpp"
#include "print_name.hpp"

namespace {
namespace i2c_tool_test {

struct Result {
    int status = -1;
    std::string out, err;
};

using orvtest::slurp;

std::string scratch(const std::string& name) {
    return orvtest::test_scratch("orvkit_i2c_", name);
}

// Runs the tool with `args` and ORVKIT_SIM=`sim` (the rest of the
// environment as it is).
Result run_tool(const std::string& sim, const std::vector<std::string>& args,
                const std::string& stdout_path = "", const char* program = ORVKIT_I2C_TOOL) {
    orvtest::ChildEnv env(sim);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    orvtest::ChildArgv argv(words);

    std::string out = scratch("out"), err = scratch("err");
    Result r;
    if (auto ws = orvtest::run_with_files(argv, env, "/dev/null",
                                          stdout_path.empty() ? out : stdout_path, err))
        r.status = WIFEXITED(*ws) ? WEXITSTATUS(*ws) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

const char kHeader[] = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";

// The detect table with devices at `present` and nothing else, rows 00 and
// 70 cut to the probed range.
std::string detect_table(const std::vector<unsigned>& present, unsigned first, unsigned last) {
    std::string t = kHeader;
    char cell[8];
    for (unsigned row = 0; row < 0x80; row += 16) {
        std::snprintf(cell, sizeof cell, "%02x: ", row);
        t += cell;
        for (unsigned a = row; a < row + 16; ++a) {
            bool found = false;
            for (unsigned p : present) found |= p == a;
            if (a < first || a > last)
                t += "   ";
            else if (found)
                std::snprintf(cell, sizeof cell, "%02x ", a), t += cell;
            else
                t += "-- ";
        }
        t += "\n";
    }
    return t;
}

struct Case {
    const char* name;
    const char* sim;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

ORVTEST_PRINT_BY_NAME(Case);

const char kChip[] = "distance=37 chip=0x50:deadbeef";
const char kNoAck[] = "receive no ACK after transmitting";

class Tool : public ::testing::TestWithParam<Case> {};

TEST_P(Tool, PrintsAndExitsAsExpected) {
    const Case& c = GetParam();
    Result r = run_tool(c.sim, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

const Case kCases[] = {
    // detect: reserved addresses (the sensor at 1 among them) only with -a.
    {"DetectRegular", kChip, {"detect"}, 0, detect_table({0x50}, 0x08, 0x77), ""},
    {"DetectAll", kChip, {"detect", "-a"}, 0, detect_table({0x01, 0x50}, 0x00, 0x7f), ""},
    {"DetectRange",
     "chip=0x50 chip=0x51 chip=0x60",
     {"detect", "0x50", "0x5f"},
     0,
     detect_table({0x50, 0x51}, 0x50, 0x5f),
     ""},
    // get: a register through a repeated start, the current register, a word.
    {"GetRegister", kChip, {"get", "0x50", "0x02"}, 0, "0xbe\n", ""},
    {"GetCurrent", kChip, {"get", "0x50"}, 0, "0xde\n", ""},
    {"GetWord", kChip, {"get", "0x50", "1", "w"}, 0, "0xbead\n", ""},
    // The sensor's measurement needs mode 32's stop, clock and start before
    // the read; with plain repeated starts it refuses its read address.
    {"GetSensor", kChip, {"get", "-a", "1", "0x42"}, 0, "0x25\n", ""},
    {"GetSensorPlainRestart",
     kChip,
     {"--swmode", "1", "get", "-a", "1", "0x42"},
     1,
     "",
     std::string("orvkit-i2c: get failed at msg 0 (write to 0x01), byte 0, or the start of msg 1 "
                 "(read from 0x01): ") +
         kNoAck + "\n"},
    // set, then get in the same session; set -r compares what it reads back.
    {"SetThenGet",
     kChip,
     {"set", "0x50", "0x10", "0xab", "0xcd", ",", "get", "0x50", "0x11", ",", "get", "0x50",
      "0x00"},
     0,
     "0xcd\n0xde\n",
     ""},
    {"SetReadback",
     kChip,
     {"set", "-r", "0x50", "0x03", "0x5a"},
     0,
     "Value 0x5a written, readback matched\n",
     ""},
    // set -r in mode c, as i2cset does it: the register number written,
    // one byte read from where it points, compared with the number.
    {"SetConsecutiveReadbackMatched",
     "chip=0x50:00010203040506070809",
     {"set", "-r", "0x50", "0x05", "c"},
     0,
     "Value 0x05 written, readback matched\n",
     ""},
    {"SetConsecutiveReadbackMismatch",
     kChip,
     {"set", "-r", "0x50", "0x10", "c"},
     1,
     "Warning - data mismatch - wrote 0x10, read back 0x00\n",
     ""},
    // i2cdetect -F's list and layout, every answer what the transactions do.
    {"DetectFunctionality",
     kChip,
     {"detect", "-F"},
     0,
     "Functionalities implemented by I2C0:\n"
     "I2C                              yes\n"
     "SMBus Quick Command              yes\n"
     "SMBus Send Byte                  yes\n"
     "SMBus Receive Byte               yes\n"
     "SMBus Write Byte                 yes\n"
     "SMBus Read Byte                  yes\n"
     "SMBus Write Word                 yes\n"
     "SMBus Read Word                  yes\n"
     "SMBus Process Call               yes\n"
     "SMBus Block Write                yes\n"
     "SMBus Block Read                 no\n"
     "SMBus Block Process Call         no\n"
     "SMBus PEC                        no\n"
     "I2C Block Write                  yes\n"
     "I2C Block Read                   yes\n",
     ""},
    {"SetReadbackMismatch",
     kChip,
     {"set", "-r", "-a", "1", "0x00", "0x44"},
     1,
     "Warning - data mismatch - wrote 0x44, read back 0x56\n",
     ""},
    // dump: one auto-incrementing read, laid out 16 a row with characters.
    {"Dump",
     "chip=0x50:56312e30ff0141",
     {"dump", "0x50", "-r", "0x00-0x1f"},
     0,
     std::string(kHeader).substr(0, 51) +
         "    0123456789abcdef\n"
         "00: 56 31 2e 30 ff 01 41 00 00 00 00 00 00 00 00 00    V1.0.?A.........\n"
         "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00    ................\n",
     ""},
    {"DumpPartialRows",
     "chip=0x50:000102030405060708090a0b0c0d0e0f1011",
     {"dump", "0x50", "-r", "0x0e-0x11"},
     0,
     std::string(kHeader).substr(0, 51) +
         "    0123456789abcdef\n"
         "00:                                           0e 0f                  ??\n"
         "10: 10 11                                              ??              \n",
     ""},
    // transfer: one line per read message; -v shows every message.
    {"Transfer",
     "chip=0x50:deadbeef chip=0x1e:0102",
     {"transfer", "w2@0x50", "0x10", "0xab", "w1", "0x0f", "r3", "r2@0x1e"},
     0,
     "0x00 0xab 0x00\n0x01 0x02\n",
     ""},
    {"TransferFillVerbose",
     kChip,
     {"transfer", "-v", "w5@0x50", "0x00", "0xfe+", "w1", "0x00", "r4"},
     0,
     "msg 0: addr 0x50, write, len 5, buf 0x00 0xfe 0xff 0x00 0x01\n"
     "msg 1: addr 0x50, write, len 1, buf 0x00\n"
     "msg 2: addr 0x50, read, len 4, buf 0xfe 0xff 0x00 0x01\n",
     ""},
    // Failures: the library's message, status 1; the driver not opened, 3.
    {"AbsentDevice",
     kChip,
     {"get", "0x51", "0"},
     1,
     "",
     std::string("orvkit-i2c: get failed at msg 0 (write to 0x51), address: ") + kNoAck + "\n"},
    {"FailureStopsTheSession",
     kChip,
     {"get", "0x50", ",", "get", "0x51", ",", "get", "0x50"},
     1,
     "0xde\n",
     std::string("orvkit-i2c: get failed at msg 0 (read from 0x51), address: ") + kNoAck + "\n"},
    {"OpenRefused",
     kChip,
     {"--board", "50", "detect"},
     3,
     "",
     "orvkit-i2c: cannot open I2C0: unmatched Orvane version\n"},
    // A board that cannot be made as described: the virtual board's own status 2.
    {"BadChipValue",
     "chip=0x50:abc",
     {"detect"},
     2,
     "",
     "orvkit-sim: ORVKIT_SIM: chip: odd number of hex digits in 'abc' (in '0x50:abc')\n"},
    // The modes of i2cget, i2cset and i2cdump that ported scripts use.
    {"GetWriteThenRead", kChip, {"get", "0x50", "0x01", "c"}, 0, "0xad\n", ""},
    {"GetBlock", kChip, {"get", "0x50", "0x00", "i", "3"}, 0, "0xde 0xad 0xbe\n", ""},
    {"SetWordReadback",
     kChip,
     {"set", "-r", "0x50", "0x10", "0x1234", "w", ",", "get", "0x50", "0x10", "w", ",", "get",
      "0x50", "0x10"},
     0,
     "Value 0x1234 written, readback matched\n0x1234\n0x34\n",
     ""},
    {"SetMask",
     kChip,
     {"set", "-m", "0x0f", "0x50", "0x00", "0x05", "b", ",", "get", "0x50", "0x00"},
     0,
     "0xd5\n",
     ""},
    {"SetRegisterOnly", kChip, {"set", "0x50", "0x02", "c", ",", "get", "0x50"}, 0, "0xbe\n", ""},
    {"DumpByteByByte",
     kChip,
     {"dump", "0x50", "b", "-r", "0x01-0x02"},
     0,
     std::string(kHeader).substr(0, 51) +
         "    0123456789abcdef\n"
         "00:    ad be                                            ??             \n",
     ""},
    {"DumpConsecutive",
     kChip,
     {"dump", "-f", "-y", "0x50", "c", "-r", "0x02-0x03"},
     0,
     std::string(kHeader).substr(0, 51) +
         "    0123456789abcdef\n"
         "00:       be ef                                          ??            \n",
     ""},
    {"DumpWords",
     kChip,
     {"dump", "0x50", "w", "-r", "0x00-0x03"},
     0,
     // A blank after every word and the row padded, as i2cdump prints it.
     "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n00: adde bead efbe 00ef                     \n",
     ""},
    // p: i2ctransfer's 8-bit pseudo-random sequence from the byte as seed
    // (its manual: "0p means 0x00, 0x50, 0xb0, ..."); 0 is no fixed point.
    {"TransferPseudoRandom",
     kChip,
     {"transfer", "-v", "w5@0x50", "0x10", "0x00p"},
     0,
     "msg 0: addr 0x50, write, len 5, buf 0x10 0x00 0x50 0xb0 0x71\n",
     ""},
    {"Version", "", {"-V"}, 0, "orvkit-i2c 0.1.0 (virtual board)\n", ""},
    // Hardware mode: the register chip follows 100 kHz, the sensor does not.
    {"HardwareGet", kChip, {"--hw", "get", "0x50", "0x01"}, 0, "0xad\n", ""},
    {"HardwareFastTransfer",
     kChip,
     {"--hw", "--freq", "400000", "transfer", "w1@0x50", "2", "r2"},
     0,
     "0xbe 0xef\n",
     ""},
    {"HardwareSensor",
     kChip,
     {"--hw", "get", "-a", "1", "0x42"},
     1,
     "",
     std::string("orvkit-i2c: get failed at msg 0 (write to 0x01), address: ") + kNoAck + "\n"},
};

INSTANTIATE_TEST_SUITE_P(Commands, Tool, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Command lines the tool refuses before it touches the bus: status 64 and a
// reason naming what is wrong.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* reason;
};

ORVTEST_PRINT_BY_NAME(UsageCase);

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, RefusedWithReason) {
    const UsageCase& c = GetParam();
    std::string report = scratch("report");
    Result r = run_tool("report=" + report, c.args);
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    // Every line the tool writes names it.
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("orvkit-i2c: ", 0), 0u) << line;
    // Refused before the open: the program never reached the board, which
    // is made (and writes its report) at the first port access.
    EXPECT_NE(access(report.c_str(), F_OK), 0) << slurp(report);
    std::remove(report.c_str());
}

const UsageCase kUsage[] = {
    {"NoCommand",
     {},
     "orvkit-i2c: a command is required: detect, get, set, dump, transfer or recover"},
    {"AddressTooHigh",
     {"get", "0x80"},
     "orvkit-i2c: get: chip address '0x80' is out of range (0x00-0x7f)"},
    {"ReservedRangeWithoutAll", {"detect", "0x00", "0x10"}, "0x00-0x7f with -a"},
    {"ShortWrite", {"transfer", "w2@0x50", "0x10"}, "msg 0: needs 2 data bytes, 1 given"},
    {"LongWrite", {"transfer", "w1@0x50", "0x10", "0x11"}, "more data bytes than its length 1"},
    {"NoFirstAddress", {"transfer", "r1"}, "the first message needs an address"},
    {"EmptyMessage", {"transfer", "w0@0x50"}, "a message needs at least one byte"},
    {"ByteTooBig",
     {"transfer", "w1@0x50", "0x100"},
     "byte '0x100': '0x100' is out of range (0x00-0xff)"},
    {"FreqWithoutHw", {"--freq", "400000", "detect"}, "--freq requires --hw"},
    {"DelayWithHw", {"--hw", "--delay", "5", "detect"}, "excludes"},
    {"MasterCodeInHw", {"--hw", "get", "-a", "0x05"}, "cannot be reached in hardware mode"},
    {"ReadbackWithoutValue", {"set", "-r", "0x50", "0x00"}, "-r needs a VALUE"},
    {"BadDumpRange", {"dump", "0x50", "-r", "0x20-0x10"}, "is not FIRST-LAST"},
    {"UnknownCommand", {"--hw", "frob", "0x50"}, "orvkit-i2c: unknown command 'frob'"},
    // One number parser: signs, blanks and trailing text are not numbers.
    {"SignedNumber", {"get", "0x50", "+1"}, "register '+1' is not a number"},
    {"NegativeNumber", {"get", "0x50", "-1"}, "register '-1' is not a number"},
    {"LeadingBlank", {"get", " 0x50"}, "chip address ' 0x50' is not a number"},
    {"TrailingText", {"set", "0x50", "0", "0x1g"}, "value '0x1g' is not a number"},
    {"DelayTooLong",
     {"--delay", "100001", "detect"},
     "--delay '100001' is out of range (0-100000)"},
    {"SwmodeNotANumber", {"--swmode", "32x", "detect"}, "--swmode '32x' is not a number"},
    {"LengthTooLong", {"get", "0x50", "0", "i", "33"}, "length '33' is out of range (1-32)"},
    // Reserved addresses need -a, for every command; the general call never
    // is a chip address (an i2c-tools bus number 0 lands there).
    {"ReservedGet", {"get", "1", "0x42"}, "get: chip address 0x01 out of range (0x08-0x77); -a"},
    {"ReservedSet", {"set", "0x78", "0", "1"}, "set: chip address 0x78 out of range"},
    {"ReservedDump", {"dump", "0x07"}, "dump: chip address 0x07 out of range"},
    {"ReservedTransfer", {"transfer", "w1@1", "0x42"}, "transfer: chip address 0x01 out of range"},
    {"GeneralCallWithBusNumber", {"set", "-y", "-a", "0", "0x50", "0x10"}, "general call"},
    // Modes and options there is no such transaction for.
    {"QuickAndReadProbe", {"detect", "-q", "-r"}, "-q and -r are two ways to probe: give one"},
    {"FunctionalityWithRange", {"detect", "-F", "0x10", "0x20"}, "-F takes no FIRST LAST"},
    {"PecMode", {"get", "0x50", "0", "bp"}, "packet error checking"},
    {"SmbusBlock", {"dump", "0x50", "s"}, "mode 's' (SMBus block) is not supported"},
    {"WordModeTwoValues", {"set", "0x50", "0", "1", "2", "w"}, "mode w takes exactly one VALUE"},
    {"MaskTwoValues", {"set", "-m", "1", "0x50", "0", "1", "2"}, "-m needs exactly one VALUE"},
    {"RecoverInHw", {"--hw", "recover"}, "run it without --hw"},
};

INSTANTIATE_TEST_SUITE_P(CommandLines, Usage, ::testing::ValuesIn(kUsage),
                         [](const auto& info) { return std::string(info.param.name); });

// On the bus: mode 32 joins the messages with a stop and a new start, each
// answered probe ends with its stop, and the tool leaves the pins and lines
// as the board had them.
TEST(ToolBus, SensorReadIsStopThenStart) {
    ORVTEST_SKIP_WITHOUT_I2C_DECODE();
    std::string vcd = scratch("sensor.vcd");
    Result r =
        run_tool(std::string(kChip) + " trace=" + vcd, {"transfer", "-a", "w1@1", "0x42", "r1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0x25\n");
    std::vector<std::string> expected{"START", "ADDR W 0x01", "ACK", "DATA 0x42", "ACK",  "STOP",
                                      "START", "ADDR R 0x01", "ACK", "DATA 0x25", "NACK", "STOP"};
    EXPECT_EQ(orvtest::i2c_decode(vcd, 0), expected);
    std::remove(vcd.c_str());
}

TEST(ToolBus, DetectProbesReadAndStopsAfterAnswers) {
    ORVTEST_SKIP_WITHOUT_I2C_DECODE();
    std::string vcd = scratch("detect.vcd"), report = scratch("report");
    Result r = run_tool("trace=" + vcd + " report=" + report, {"detect", "-a", "0x00", "0x02"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A probe nobody answers ends with a stop made by the tool (the library
    // sends none after a failure), so the bus is idle between probes.
    std::vector<std::string> expected{"START",       "ADDR R 0x00", "NACK",      "STOP", "START",
                                      "ADDR R 0x01", "ACK",         "DATA 0x56", "NACK", "STOP",
                                      "START",       "ADDR R 0x02", "NACK",      "STOP"};
    EXPECT_EQ(orvtest::i2c_decode(vcd, 0), expected);
    std::string state = slurp(report);
    EXPECT_NE(state.find("pins=restored"), std::string::npos) << state;
    EXPECT_NE(state.find("i2c0_scl=1\ni2c0_sda=1"), std::string::npos) << state;
    std::remove(vcd.c_str());
    std::remove(report.c_str());
}

// Whatever fails, the tool ends the transaction: the board's report after
// the run shows both lines high and the pins handed back, in both modes.
struct FreeCase {
    const char* name;
    std::vector<std::string> args;
    int status;
};
// Printed as its name (the raw bytes would put pointers into the test's
// listed name).
ORVTEST_PRINT_BY_NAME(FreeCase);

class BusLeftFree : public ::testing::TestWithParam<FreeCase> {};

TEST_P(BusLeftFree, BothLinesHighAtExit) {
    const FreeCase& c = GetParam();
    std::string report = scratch("report");
    Result r = run_tool(std::string(kChip) + " report=" + report, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string state = slurp(report);
    EXPECT_NE(state.find("pins=restored"), std::string::npos) << state;
    EXPECT_NE(state.find("i2c0_scl=1\ni2c0_sda=1"), std::string::npos) << state;
    std::remove(report.c_str());
}

const FreeCase kFree[] = {
    {"HwDetect", {"--hw", "detect"}, 0},
    {"HwFailedGet", {"--hw", "get", "0x51"}, 1},
    {"HwFailedSetAtData", {"--hw", "transfer", "w2@0x50", "0", "1", "w1@0x51", "0"}, 1},
    {"HwSensorRefuses", {"--hw", "get", "-a", "1", "0x42"}, 1},
    {"SwFailedGet", {"get", "0x51", "0"}, 1},
    {"SwDetect", {"detect", "-a"}, 0},
    // A dump of a chip that does not answer: every unanswered read ended.
    {"SwAbsentDump", {"dump", "0x51", "b", "-r", "0x00-0x03"}, 0},
    {"HwAbsentWordDump", {"--hw", "dump", "0x51", "w", "-r", "0x00-0x03"}, 0},
};
INSTANTIATE_TEST_SUITE_P(Failures, BusLeftFree, ::testing::ValuesIn(kFree),
                         [](const auto& info) { return std::string(info.param.name); });

// A word too long for any command line is refused quoted by its first 40
// characters, so that the message stays short however long the word; one
// of 256 characters is still read as a word (and refused as a bad number).
TEST(ToolWords, OverLongWordQuotedByItsStart) {
    for (std::size_t n : {257u, 100000u}) {
        Result r = run_tool("", {"get", std::string(n, 'x')});
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "orvkit-i2c: '" + std::string(40, 'x') + "...' (" + std::to_string(n) +
                             " characters) is too long to be a word of a command line\n"
                             "orvkit-i2c: see orvkit-i2c --help\n");
    }
    Result r = run_tool("", {"get", std::string(256, 'x')});
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("is not a number"), std::string::npos) << r.err.substr(0, 200);
}

// Output that cannot be written is a failure, as in the console: status 1
// and the reason, not a silent success.
TEST(ToolOutput, FailedWriteToStandardOutputIsStatusOne) {
    Result r = run_tool(kChip, {"get", "0x50", "0"}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orvkit-i2c: cannot write standard output: No space left on device\n");
}

// --help says what mode 32 does to repeated starts and how to get a plain
// one, names the backend and shows the sensor's command with -a.
TEST(ToolHelp, ExplainsRepeatedStartsAndTheBackend) {
    Result r = run_tool("", {"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* text : {"a stop, one\nclock pulse and a new start", "--swmode 1 or with --hw",
                             "(virtual board build)", "get -a 0x01 0x42", "recover"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

// Both tools: one usage status (64), and -V naming the backend.
TEST(ToolsAlike, UsageStatusAndVersion) {
    for (const char* tool : {ORVKIT_I2C_TOOL, ORVKIT_PCI_TOOL}) {
        std::string name = std::strstr(tool, "orvkit-pci") ? "orvkit-pci" : "orvkit-i2c";
        Result v = run_tool("", {"-V"}, "", tool);
        EXPECT_EQ(v.status, 0) << name;
        EXPECT_EQ(v.out, name + " 0.1.0 (virtual board)\n");
        Result u = run_tool("", {"--frob"}, "", tool);
        EXPECT_EQ(u.status, 64) << name << ": " << u.err;
        EXPECT_EQ(u.err.rfind(name + ": ", 0), 0u) << u.err;
    }
}

}  // namespace i2c_tool_test
}  // namespace
