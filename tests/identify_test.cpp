// SPDX-License-Identifier: MIT
// Processor identification, the board-version check, the clocks read at each
// start of the hardware layer, and the I/O sections.
#include <gtest/gtest.h>

#include <orvkit/common.h>
#include <orvkit/io.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "sim_board.hpp"
#include "print_name.hpp"

using orvsim::Profile;
namespace pci = orvsim::pci;

namespace {

// Configuration addresses written to 0xCF8, in order.
std::vector<std::uint32_t> config_addresses(const orvsim::Board& board) {
    std::vector<std::uint32_t> out;
    // Reads of the port and traffic on other ports are skipped. Repeats stay in, so a register
    // selected twice, or in another order, makes the comparison with an expected list fail.
    for (const orvsim::Access& a : board.access_log())
        if (a.port == pci::kAddressPort && a.dir == orvsim::Dir::out) out.push_back(a.value);
    return out;
}

// Starts from the profile for 21 and replaces just the two revisions and the IDE ID. The signature
// therefore stays a family 2 one, and identification goes on to the three further registers. This
// builds combinations that the ready-made profiles leave out.
Profile family2(std::uint8_t nb_rev, std::uint8_t sb_rev, std::uint32_t ide) {
    Profile p = Profile::for_cpu(21);
    p.nb_revision = nb_rev;
    p.sb_revision = sb_rev;
    p.ide_id = ide;
    return p;
}

// --- identification, and what a start with the initial board version 100 makes of it

const std::vector<std::uint32_t> kSignatureOnly = {pci::kNorthBridge + 0x90};
// The order counts, since the vectors are compared element by element: signature first, then the
// north bridge, south bridge and IDE registers. Processors outside family 2 are settled by the
// signature alone and must cause no further configuration access.
const std::vector<std::uint32_t> kFamily2Reads = {
    pci::kNorthBridge + 0x90, pci::kNorthBridge + 0x08, pci::kSouthBridge + 0x08, pci::kIde + 0x00};

// One profile with the identity it must give, the chipset registers read to reach it, and the
// result of a start while version 100 is selected. Both Identify tests run on each row.
struct IdCase {
    const char* name;
    Profile profile;
    int identity;
    // Points to one of the two namespace-scope vectors above, which live as long as the program,
    // so rows can be copied freely.
    const std::vector<std::uint32_t>* reads;
    int start_error;  // 0: io_Init succeeds with board version 100
    const char* start_message;
};

ORVTEST_PRINT_BY_NAME(IdCase);

class Identify : public testing::TestWithParam<IdCase> {};

// io_CpuID is called here without a preceding io_Init, so identification must work while the layer
// is stopped.
TEST_P(Identify, ReadsTheChipsetAndNamesTheProcessor) {
    const IdCase& c = GetParam();
    auto& board = orvtest::install_board(c.profile);
    EXPECT_EQ(io_CpuID(), c.identity);
    EXPECT_EQ(config_addresses(board), *c.reads);
    // Nothing is cached: the next call reads the chipset again.
    board.clear_access_log();
    EXPECT_EQ(io_CpuID(), c.identity);
    EXPECT_EQ(config_addresses(board), *c.reads);
}

// Two kinds of refusal are told apart. An identity that no start accepts gives 102, as for
// CPU_FAMILY2_OTHER. A recognized processor that version 100 does not fit gives 800, as for
// CPU_FAMILY2_C.
TEST_P(Identify, StartWithBoardVersion100) {
    const IdCase& c = GetParam();
    orvtest::install_board(c.profile);
    IoSectionHandle h = io_Init();
    if (c.start_error == 0) {
        EXPECT_EQ(h, 0);
        EXPECT_TRUE(io_InUse());
        EXPECT_EQ(orvkit_GetErrCode(), 0);
    } else {
        EXPECT_EQ(h, -1);
        EXPECT_FALSE(io_InUse());
        EXPECT_EQ(orvkit_GetErrCode(), c.start_error);
        EXPECT_STREQ(orvkit_GetErrMsg(), c.start_message);
        // A failed start reads no clocks.
        EXPECT_EQ(io_GetCPUCLK(), 1000);
        // 1000 and 300 are the values that stand before any start, as
        // Clocks.InitialValuesBeforeAnyStart shows.
        EXPECT_EQ(io_GetDRAMCLK(), 300);
    }
}

const char* const kBadCpu = "unrecognized CPU";
const char* const kMismatch = "unmatched Orvane version";

// The rows made with family2() all end as CPU_FAMILY2_OTHER after the full four reads: the
// signature matches, but the revisions and IDE ID do not fit together. The two second_ide rows
// show the opposite case, where a different IDE ID still gives the same identity.
INSTANTIATE_TEST_SUITE_P(
    Rows, Identify,
    testing::Values(
        IdCase{"unsupported", Profile::unsupported(), CPU_UNSUPPORTED, &kSignatureOnly, 102,
               kBadCpu},
        IdCase{"family1", Profile::for_cpu(10), CPU_FAMILY1, &kSignatureOnly, 102, kBadCpu},
        IdCase{"family2_a", Profile::for_cpu(21), CPU_FAMILY2_A, &kFamily2Reads, 0, ""},
        IdCase{"family2_c", Profile::for_cpu(22), CPU_FAMILY2_C, &kFamily2Reads, 800, kMismatch},
        IdCase{"family2_c_second_ide", Profile::for_cpu(22, 1), CPU_FAMILY2_C, &kFamily2Reads, 800,
               kMismatch},
        IdCase{"family2_d", Profile::for_cpu(23), CPU_FAMILY2_D, &kFamily2Reads, 800, kMismatch},
        IdCase{"family2_d_second_ide", Profile::for_cpu(23, 1), CPU_FAMILY2_D, &kFamily2Reads, 800,
               kMismatch},
        IdCase{"family2_other", Profile::for_cpu(24), CPU_FAMILY2_OTHER, &kFamily2Reads, 102,
               kBadCpu},
        // Each of the three further registers alone can spoil a row.
        IdCase{"family2_a_with_later_ide", family2(1, 1, 0x101117F3), CPU_FAMILY2_OTHER,
               &kFamily2Reads, 102, kBadCpu},
        IdCase{"family2_c_with_first_ide", family2(1, 2, 0x101017F3), CPU_FAMILY2_OTHER,
               &kFamily2Reads, 102, kBadCpu},
        IdCase{"family2_d_with_first_ide", family2(2, 2, 0x101017F3), CPU_FAMILY2_OTHER,
               &kFamily2Reads, 102, kBadCpu},
        IdCase{"family2_revision_3", family2(3, 2, 0x24DB8086), CPU_FAMILY2_OTHER, &kFamily2Reads,
               102, kBadCpu},
        IdCase{"family2_unknown_ide", family2(2, 2, 0x12345678), CPU_FAMILY2_OTHER, &kFamily2Reads,
               102, kBadCpu},
        IdCase{"family3", Profile::for_cpu(30), CPU_FAMILY3, &kSignatureOnly, 102, kBadCpu},
        IdCase{"family5", Profile::for_cpu(33), CPU_FAMILY5, &kSignatureOnly, 102, kBadCpu}),
    [](const testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

// --- board versions

TEST(BoardVersion, InitiallyVersion100) {
    orvtest::install_board();
    EXPECT_EQ(orvkit_GetOVVer(), OV_100);
}

struct VersionCase {
    int version;
    int required;  // the identity the version needs
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << "version " << c.version;
}

// Runs the full product of seven versions and three processors, 21 cases. Each version fits
// exactly one processor, so seven cases start. No version requires CPU_FAMILY2_C, so its seven
// cases all expect a refusal.
class BoardVersionFit : public testing::TestWithParam<std::tuple<VersionCase, int>> {};

TEST_P(BoardVersionFit, StartsOnlyOnTheProcessorItRequires) {
    const auto& [c, cpu] = GetParam();
    orvtest::install_board(Profile::for_cpu(cpu));
    // The version has to be selected before io_Init, because the start is what compares it with
    // the processor.
    ASSERT_TRUE(orvkit_SetOVVer(c.version));
    EXPECT_EQ(orvkit_GetOVVer(), c.version);
    bool fits = cpu == c.required;
    EXPECT_EQ(io_Init(), fits ? 0 : -1);
    EXPECT_EQ(io_InUse(), fits);
    // Read before orvkit_CheckOVVer is called, since that function records an error of its own on
    // a mismatch and would hide what io_Init left.
    EXPECT_EQ(orvkit_GetErrCode(), fits ? 0 : ERR_OV_MISMATCH);
    EXPECT_EQ(orvkit_CheckOVVer(), fits);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, BoardVersionFit,
    testing::Combine(
        testing::Values(VersionCase{OV_050, CPU_FAMILY2_D}, VersionCase{OV_097, CPU_FAMILY2_A},
                        VersionCase{OV_098, CPU_FAMILY2_A}, VersionCase{OV_099, CPU_FAMILY2_A},
                        VersionCase{OV_100, CPU_FAMILY2_A}, VersionCase{OV_101, CPU_FAMILY2_D},
                        VersionCase{OV_110, CPU_FAMILY2_D}),
        testing::Values(CPU_FAMILY2_A, CPU_FAMILY2_C, CPU_FAMILY2_D)),
    [](const testing::TestParamInfo<std::tuple<VersionCase, int>>& info) {
        return "ov" + std::to_string(std::get<0>(info.param).version) + "_cpu" +
               std::to_string(std::get<1>(info.param));
    });

// The check is made without any io_Init: orvkit_CheckOVVer identifies the processor itself and
// records the error even while the layer is stopped.
TEST(BoardVersion, MismatchRecordsItsMessage) {
    orvtest::install_board(Profile::for_cpu(21));
    ASSERT_TRUE(orvkit_SetOVVer(OV_110));
    EXPECT_FALSE(orvkit_CheckOVVer());
    EXPECT_EQ(orvkit_GetErrCode(), ERR_OV_MISMATCH);
    EXPECT_STREQ(orvkit_GetErrMsg(), "unmatched Orvane version");
}

TEST(BoardVersion, UnknownVersionIsRefusedAndTheSelectionKept) {
    orvtest::install_board();
    // Selects something other than the initial version 100, so that a refused call which fell back
    // to the initial value would be noticed.
    ASSERT_TRUE(orvkit_SetOVVer(OV_050));
    for (int bad : {102, 0, -1, 49, 51, 96, 111, 100000}) {
        EXPECT_FALSE(orvkit_SetOVVer(bad)) << bad;
        EXPECT_EQ(orvkit_GetErrCode(), ERR_OV_INVALID);
        EXPECT_STREQ(orvkit_GetErrMsg(), "unknown Orvane version");
        EXPECT_EQ(orvkit_GetOVVer(), OV_050);
    }
}

// --- sections

TEST(Sections, HandedOutInOrderAndAFreedOneReusedWithoutIdentifying) {
    auto& board = orvtest::install_board();
    EXPECT_EQ(io_Init(), 0);
    EXPECT_EQ(io_Init(), 1);
    EXPECT_EQ(io_Init(), 2);
    io_Close(1);
    EXPECT_TRUE(io_InUse());
    // The first io_Init had to identify the processor, so its accesses are dropped here. What the
    // log holds afterwards comes from the later start alone.
    board.clear_access_log();
    EXPECT_EQ(io_Init(), 1);
    EXPECT_TRUE(board.access_log().empty());
    EXPECT_EQ(io_Init(), 3);
}

// Handles run from 0 to 127. Running out is an ordinary failure: the sections already held stay
// valid, the layer stays in use and the hardware is not touched.
TEST(Sections, The129thFails) {
    auto& board = orvtest::install_board();
    for (int i = 0; i < 128; i++) ASSERT_EQ(io_Init(), i);
    board.clear_access_log();
    EXPECT_EQ(io_Init(), -1);
    EXPECT_EQ(orvkit_GetErrCode(), ERR_IO_NO_SECTION);
    EXPECT_STREQ(orvkit_GetErrMsg(), "no free I/O section is available");
    EXPECT_TRUE(io_InUse());
    EXPECT_TRUE(board.access_log().empty());
    // Giving one back makes room again.
    io_Close(77);
    EXPECT_EQ(io_Init(), 77);
}

TEST(Sections, OutOfRangeOrStoppedCloseChangesNothing) {
    orvtest::install_board();
    io_Close(0);  // stopped: ignored
    io_Close(-1);
    EXPECT_FALSE(io_InUse());
    EXPECT_EQ(io_Init(), 0);
    io_Close(-1);
    io_Close(128);
    EXPECT_TRUE(io_InUse());
    // Getting 1 shows that section 0 is still held after the closes of -1 and 128, the values just
    // outside the valid range.
    EXPECT_EQ(io_Init(), 1);
    // A close of a section that is free changes nothing either.
    io_Close(5);
    EXPECT_TRUE(io_InUse());
}

// A handle one past the last section names no entry of the table: the close
// changes none of the layer's state, whatever lies beside the table (the
// sections, the layer's own section, the interrupt nesting, the clocks).
TEST(Sections, CloseOfTheHandleJustPastTheLastChangesNothing) {
    orvsim::Board& board = orvtest::install_board();
    ASSERT_TRUE(io_init());  // section 0, the layer's own
    ASSERT_EQ(io_Init(), 1);
    const int cpu_clk = io_GetCPUCLK(), dram_clk = io_GetDRAMCLK();
    io_DisableIRQ();
    io_DisableIRQ();
    io_DisableIRQ();
    io_Close(128);
    io_Close(-1);
    EXPECT_TRUE(io_InUse());
    // The nesting still counts three: two enables leave interrupts off.
    io_EnableIRQ();
    io_EnableIRQ();
    EXPECT_FALSE(board.interrupts_enabled());
    io_EnableIRQ();
    EXPECT_TRUE(board.interrupts_enabled());
    EXPECT_EQ(io_GetCPUCLK(), cpu_clk);
    EXPECT_EQ(io_GetDRAMCLK(), dram_clk);
    board.clear_access_log();
    EXPECT_EQ(io_Init(), 2);  // 0 and 1 still taken, no new start
    EXPECT_TRUE(board.access_log().empty());
    io_close();  // gives back section 0, the layer's own
    EXPECT_EQ(io_Init(), 0);
}

// The layer forgets its own section when it gives it back: a second
// io_close() leaves alone the section another caller took since.
TEST(Sections, SecondLayerCloseLeavesAnotherCallersSection) {
    orvsim::Board& board = orvtest::install_board();
    ASSERT_TRUE(io_init());
    io_close();
    ASSERT_FALSE(io_InUse());
    ASSERT_EQ(io_Init(), 0);  // another caller, on a new start
    io_close();
    EXPECT_TRUE(io_InUse());
    board.clear_access_log();
    EXPECT_EQ(io_Init(), 1);  // section 0 is still the other caller's
    EXPECT_TRUE(board.access_log().empty());
}

// What changes on the board while the layer is stopped, and what the next
// start makes of it: every start identifies, checks and reads the clocks anew.
struct RestartCase {
    const char* name;
    // A plain function pointer, so the lambdas in the rows must not capture anything.
    void (*change)(orvsim::Board&);
    IoSectionHandle handle;
    int error;
    int cpu_clk;
    int dram_clk;
};

ORVTEST_PRINT_BY_NAME(RestartCase);

class Restart : public testing::TestWithParam<RestartCase> {};

TEST_P(Restart, AfterTheLastCloseTheNextStartLooksAgain) {
    const RestartCase& c = GetParam();
    // Memory code 3 gives 266 and processor code 9 gives 1000 in kTable2. As 266 differs from the
    // initial 300, the memory clock shows whether a later failed start kept the value or reset it.
    auto& board = orvtest::install_board(Profile::for_cpu(21).with_straps(3, 9));
    ASSERT_EQ(io_Init(), 0);
    ASSERT_EQ(io_Init(), 1);
    EXPECT_EQ(io_GetCPUCLK(), 1000);
    EXPECT_EQ(io_GetDRAMCLK(), 266);
    // Two sections are held, so the first close must leave the layer running; only the last one
    // stops it.
    io_Close(0);
    EXPECT_TRUE(io_InUse());
    io_Close(1);
    EXPECT_FALSE(io_InUse());

    c.change(board);
    // Cleared after the change, so that the non-empty check below can be met only by the new
    // start, including one that fails.
    board.clear_access_log();
    EXPECT_EQ(io_Init(), c.handle);
    EXPECT_EQ(orvkit_GetErrCode(), c.error);
    EXPECT_EQ(io_InUse(), c.handle == 0);
    EXPECT_FALSE(config_addresses(board).empty());
    // The clocks survive a stop and a failed start.
    EXPECT_EQ(io_GetCPUCLK(), c.cpu_clk);
    EXPECT_EQ(io_GetDRAMCLK(), c.dram_clk);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Restart,
    testing::Values(RestartCase{"nothing", [](orvsim::Board&) {}, 0, 0, 1000, 266},
                    RestartCase{"straps",
                                [](orvsim::Board& b) {
                                    // The low five bits hold the processor code and bits 8 to 10
                                    // the memory code. 0x0711 thus means processor code 17, which
                                    // is 1200 in kTable2, and memory code 7, which is 400.
                                    b.chipset().write(pci::kNorthBridge, 0x60, 0x0711);
                                },
                                0, 0, 1200, 400},
                    RestartCase{"board_version", [](orvsim::Board&) { orvkit_SetOVVer(OV_101); },
                                -1, ERR_OV_MISMATCH, 1000, 266},
                    RestartCase{"processor",
                                [](orvsim::Board& b) {
                                    // Overwrites the register that identification reads first, so
                                    // the next start meets a different processor on the same
                                    // board.
                                    b.chipset().write(pci::kNorthBridge, 0x90,
                                                      orvsim::signature("ZKR3"));
                                },
                                -1, ERR_IO_BAD_CPU, 1000, 266}),
    [](const testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// io_init and io_Init are different functions. io_Init hands out a new section per call, while
// io_init takes one for the layer itself and, when repeated, succeeds without taking another.
// Otherwise the io_Init below would return 2.
TEST(Sections, LayerOwnSectionIsTakenOnce) {
    orvtest::install_board();
    EXPECT_TRUE(io_init());
    EXPECT_TRUE(io_init());
    EXPECT_EQ(io_Init(), 1);  // io_init held section 0 and nothing more
    io_close();
    EXPECT_TRUE(io_InUse());
    EXPECT_EQ(io_Init(), 0);  // section 0 is free again
    io_close();               // holds nothing now: no effect
    io_Close(0);
    io_Close(1);
    EXPECT_FALSE(io_InUse());
}

// Version 100 does not fit this processor, but version 050 does. A failed io_init must leave
// nothing behind that blocks the later attempt.
TEST(Sections, LayerOwnSectionRetriesAfterAFailedStart) {
    orvtest::install_board(Profile::for_cpu(23));
    EXPECT_FALSE(io_init());
    EXPECT_EQ(orvkit_GetErrCode(), ERR_OV_MISMATCH);
    io_close();  // nothing held
    EXPECT_FALSE(io_InUse());
    ASSERT_TRUE(orvkit_SetOVVer(OV_050));
    EXPECT_TRUE(io_init());
    EXPECT_TRUE(io_InUse());
    io_close();
    EXPECT_FALSE(io_InUse());
}

// --- clocks

TEST(Clocks, InitialValuesBeforeAnyStart) {
    orvtest::install_board();
    EXPECT_EQ(io_GetCPUCLK(), 1000);
    EXPECT_EQ(io_GetDRAMCLK(), 300);
}

// Processor clock by code, as each family's table defines it; codes 28-31 are
// outside both tables and read as 0. Code 1 is the memory clock (266 here).
constexpr int kTable1[32] = {0,    266,  500,  600,  700,  800,  833,  866,  900,  933,  966,
                             1000, 1033, 1066, 1100, 1133, 1166, 1200, 1233, 1266, 1300, 1333,
                             1366, 1400, 1433, 1466, 1500, 0,    0,    0,    0,    0};
// Differs from kTable1 only at codes 6 to 12: code 6 is 900 here and 833 there, and 1066 stands at
// codes 11, 12 and 13. Only those seven codes can reveal that the wrong family's table was used.
constexpr int kTable2[32] = {0,    266,  500,  600,  700,  800,  900,  933,  966,  1000, 1033,
                             1066, 1066, 1066, 1100, 1133, 1166, 1200, 1233, 1266, 1300, 1333,
                             1366, 1400, 1433, 1466, 1500, 0,    0,    0,    0,    0};

struct ClockFamily {
    const char* name;
    int cpu;
    // Must be a version that the processor in the same row accepts, because a refused start reads
    // no clocks.
    int version;
    const int* table;
};

ORVTEST_PRINT_BY_NAME(ClockFamily);

class ProcessorClock : public testing::TestWithParam<std::tuple<ClockFamily, unsigned>> {};

TEST_P(ProcessorClock, FromTheFamilysTable) {
    const auto& [f, code] = GetParam();
    // The memory code stays at 3 throughout, which makes 266 the right entry for processor code 1
    // in both tables.
    orvtest::install_board(Profile::for_cpu(f.cpu).with_straps(3, code));
    ASSERT_TRUE(orvkit_SetOVVer(f.version));
    ASSERT_EQ(io_Init(), 0);
    EXPECT_EQ(io_GetCPUCLK(), f.table[code]);
    EXPECT_EQ(io_GetDRAMCLK(), 266);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ProcessorClock,
    testing::Combine(testing::Values(ClockFamily{"family2_d", CPU_FAMILY2_D, OV_101, kTable1},
                                     ClockFamily{"family2_a", CPU_FAMILY2_A, OV_100, kTable2}),
                     testing::Range(0u, 32u)),
    [](const testing::TestParamInfo<std::tuple<ClockFamily, unsigned>>& info) {
        return std::string(std::get<0>(info.param).name) + "_code" +
               std::to_string(std::get<1>(info.param));
    });

class MemoryClock : public testing::TestWithParam<unsigned> {};

// Processor code 1 is not a fixed frequency but follows the memory clock. With memory code 5, for
// example, both clocks must read 333.
TEST_P(MemoryClock, ByCodeAndCode1RunsTheProcessorAtIt) {
    const int dram[8] = {166, 200, 233, 266, 300, 333, 366, 400};
    unsigned code = GetParam();
    orvtest::install_board(Profile::for_cpu(21).with_straps(code, 1));
    ASSERT_EQ(io_Init(), 0);
    EXPECT_EQ(io_GetDRAMCLK(), dram[code]);
    EXPECT_EQ(io_GetCPUCLK(), dram[code]);
}

INSTANTIATE_TEST_SUITE_P(Codes, MemoryClock, testing::Range(0u, 8u));

TEST(Clocks, OtherStrapBitsAreIgnored) {
    Profile p = Profile::for_cpu(21);
    // The mask leaves bits 0 to 4 and 8 to 10 clear for the two codes. Memory code 5 gives 333 and
    // processor code 14 gives 1100; a decoder that failed to mask its field would get a far larger
    // code.
    p.clock_straps = 0xFFFFF8E0u | (5u << 8) | 14u;  // every bit outside the two codes set
    orvtest::install_board(p);
    ASSERT_EQ(io_Init(), 0);
    EXPECT_EQ(io_GetDRAMCLK(), 333);
    EXPECT_EQ(io_GetCPUCLK(), 1100);
}

}  // namespace
