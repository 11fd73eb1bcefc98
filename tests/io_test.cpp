// SPDX-License-Identifier: MIT
// Port access, PCI configuration access with the interrupt hold-off, interrupt
// nesting and the ISA speed bit, plus the parts of the virtual chipset they
// stand on.
#include <gtest/gtest.h>

#include <orvkit/io.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "sim_board.hpp"
#include "print_name.hpp"

using orvsim::Access;
using orvsim::Dir;
namespace pci = orvsim::pci;

namespace {

// North-bridge register 0x40: writable and watched by nothing else on the board.
constexpr std::uint8_t kScratch = 0x40;
constexpr std::uint32_t kScratchAddr = pci::kNorthBridge + kScratch;
constexpr std::uint32_t kScratchValue = 0x44332211;

struct PortIo {
    std::uint16_t port;
    std::uint8_t width;
    Dir dir;
    std::uint32_t value;
};

std::vector<PortIo> port_accesses(const orvsim::Board& board) {
    std::vector<PortIo> out;
    for (const Access& a : board.access_log()) out.push_back({a.port, a.width, a.dir, a.value});
    return out;
}

bool operator==(const PortIo& a, const PortIo& b) {
    return a.port == b.port && a.width == b.width && a.dir == b.dir && a.value == b.value;
}

void PrintTo(const PortIo& a, std::ostream* os) {
    *os << (a.dir == Dir::in ? "in" : "out") << int(a.width) << "(0x" << std::hex << a.port
        << ")=0x" << a.value;
}

bool all_with_interrupts_off(const orvsim::Board& board) {
    for (const Access& a : board.access_log())
        if (a.irq_enabled) return false;
    return true;
}

// --- port access: one instruction of its width, interrupts untouched

TEST(Ports, EachFunctionIsOneInstructionOfItsWidth) {
    auto& board = orvtest::install_board();
    io_outpb(0x300, 0x5A);
    io_outpw(0x302, 0x1234);
    io_outpdw(0x304, 0xDEADBEEF);
    (void)io_inpb(0x300);
    (void)io_inpw(0x302);
    (void)io_inpdw(0x304);
    std::vector<PortIo> expected = {
        {0x300, 1, Dir::out, 0x5A}, {0x302, 2, Dir::out, 0x1234}, {0x304, 4, Dir::out, 0xDEADBEEF},
        {0x300, 1, Dir::in, 0xFF},  {0x302, 2, Dir::in, 0xFFFF},  {0x304, 4, Dir::in, 0xFFFFFFFF},
    };
    EXPECT_EQ(port_accesses(board), expected);
    for (const Access& a : board.access_log()) EXPECT_TRUE(a.irq_enabled);
}

TEST(Ports, ReadReturnsWhatTheDeviceHolds) {
    auto& board = orvtest::install_board();
    io_outpb(orvsim::gpio::kDir3, 0xA5);
    EXPECT_EQ(io_inpb(orvsim::gpio::kDir3), 0xA5);
    EXPECT_EQ(board.gpio().dir(3), 0xA5);
}

// --- configuration reads

struct ReadCase {
    const char* name;
    unsigned width;
    unsigned lane;
    std::uint32_t expected;
};

ORVTEST_PRINT_BY_NAME(ReadCase);

class ConfigRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ConfigRead, ReturnsTheLaneAndHoldsInterruptsOffAroundThePair) {
    const ReadCase& c = GetParam();
    auto& board = orvtest::install_board();
    board.chipset().write(pci::kNorthBridge, kScratch, kScratchValue);
    board.clear_access_log();

    std::uint32_t addr = kScratchAddr + c.lane;
    std::uint32_t got = c.width == 1   ? io_inpcib(addr)
                        : c.width == 2 ? io_inpciw(addr)
                                       : io_inpcidw(addr);
    EXPECT_EQ(got, c.expected);
    std::vector<PortIo> expected = {{0xCF8, 4, Dir::out, kScratchAddr},
                                    {0xCFC, 4, Dir::in, kScratchValue}};
    EXPECT_EQ(port_accesses(board), expected);
    EXPECT_TRUE(all_with_interrupts_off(board));
    EXPECT_TRUE(board.interrupts_enabled());
}

INSTANTIATE_TEST_SUITE_P(
    Lanes, ConfigRead,
    testing::Values(ReadCase{"byte0", 1, 0, 0x11}, ReadCase{"byte1", 1, 1, 0x22},
                    ReadCase{"byte2", 1, 2, 0x33}, ReadCase{"byte3", 1, 3, 0x44},
                    ReadCase{"word0", 2, 0, 0x2211}, ReadCase{"word1", 2, 1, 0x3322},
                    ReadCase{"word2", 2, 2, 0x4433},
                    // Lane 3 never reaches into the next register.
                    ReadCase{"word3", 2, 3, 0x0044}, ReadCase{"dword0", 4, 0, kScratchValue},
                    ReadCase{"dword1", 4, 1, kScratchValue},
                    ReadCase{"dword2", 4, 2, kScratchValue},
                    ReadCase{"dword3", 4, 3, kScratchValue}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// --- configuration writes

struct WriteCase {
    const char* name;
    unsigned width;
    unsigned lane;
    std::uint32_t value;
    std::uint32_t expected;
};

ORVTEST_PRINT_BY_NAME(WriteCase);

class ConfigWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ConfigWrite, ChangesOnlyItsLanesWithOneAddressWrite) {
    const WriteCase& c = GetParam();
    auto& board = orvtest::install_board();
    board.chipset().write(pci::kNorthBridge, kScratch, kScratchValue);
    board.clear_access_log();

    std::uint32_t addr = kScratchAddr + c.lane;
    if (c.width == 1)
        io_outpcib(addr, std::uint8_t(c.value));
    else if (c.width == 2)
        io_outpciw(addr, std::uint16_t(c.value));
    else
        io_outpcidw(addr, c.value);

    EXPECT_EQ(board.chipset().read(pci::kNorthBridge, kScratch), c.expected);
    // One write of the address; a whole register is written without reading it first.
    std::vector<PortIo> expected = {{0xCF8, 4, Dir::out, kScratchAddr}};
    if (c.width != 4) expected.push_back({0xCFC, 4, Dir::in, kScratchValue});
    expected.push_back({0xCFC, 4, Dir::out, c.expected});
    EXPECT_EQ(port_accesses(board), expected);
    EXPECT_TRUE(all_with_interrupts_off(board));
    EXPECT_TRUE(board.interrupts_enabled());
}

INSTANTIATE_TEST_SUITE_P(Lanes, ConfigWrite,
                         testing::Values(WriteCase{"byte0", 1, 0, 0xAB, 0x443322AB},
                                         WriteCase{"byte1", 1, 1, 0xAB, 0x4433AB11},
                                         WriteCase{"byte2", 1, 2, 0xAB, 0x44AB2211},
                                         WriteCase{"byte3", 1, 3, 0xAB, 0xAB332211},
                                         WriteCase{"word0", 2, 0, 0xBEEF, 0x4433BEEF},
                                         WriteCase{"word1", 2, 1, 0xBEEF, 0x44BEEF11},
                                         WriteCase{"word2", 2, 2, 0xBEEF, 0xBEEF2211},
                                         // The high byte of the value falls off the register.
                                         WriteCase{"word3", 2, 3, 0xBEEF, 0xEF332211},
                                         WriteCase{"dword0", 4, 0, 0xCAFEF00D, 0xCAFEF00D},
                                         WriteCase{"dword1", 4, 1, 0xCAFEF00D, 0xCAFEF00D},
                                         WriteCase{"dword2", 4, 2, 0xCAFEF00D, 0xCAFEF00D},
                                         WriteCase{"dword3", 4, 3, 0xCAFEF00D, 0xCAFEF00D}),
                         [](const testing::TestParamInfo<WriteCase>& info) {
                             return std::string(info.param.name);
                         });

// --- interrupt nesting

TEST(InterruptNesting, OnlyTheOutermostEnableTurnsInterruptsOn) {
    auto& board = orvtest::install_board();
    io_DisableIRQ();
    EXPECT_FALSE(board.interrupts_enabled());
    io_DisableIRQ();
    io_EnableIRQ();
    EXPECT_FALSE(board.interrupts_enabled());
    io_EnableIRQ();
    EXPECT_TRUE(board.interrupts_enabled());
}

TEST(InterruptNesting, UnmatchedEnableTurnsInterruptsOnAndCountsNothing) {
    auto& board = orvtest::install_board();
    board.cli();  // off by someone else
    io_EnableIRQ();
    EXPECT_TRUE(board.interrupts_enabled());
    // Had the counter gone below 0, this pair would leave interrupts off.
    io_DisableIRQ();
    io_EnableIRQ();
    EXPECT_TRUE(board.interrupts_enabled());
}

TEST(InterruptNesting, ConfigurationAccessInsideAHoldOffReturnsWithInterruptsOff) {
    auto& board = orvtest::install_board();
    io_DisableIRQ();
    (void)io_inpcidw(pci::kNorthBridge + 0x90);
    io_outpcib(kScratchAddr, 1);
    io_outpciw(kScratchAddr, 1);
    io_outpcidw(kScratchAddr, 1);
    io_SetISASpeed(1);
    EXPECT_FALSE(board.interrupts_enabled());
    io_EnableIRQ();
    EXPECT_TRUE(board.interrupts_enabled());
}

// --- ISA speed

struct IsaCase {
    std::uint32_t before;
    int mode;
    std::uint32_t after;
};

void PrintTo(const IsaCase& c, std::ostream* os) {
    *os << std::hex << "0x" << c.before << " mode " << std::dec << c.mode;
}

class IsaSpeed : public testing::TestWithParam<IsaCase> {};

TEST_P(IsaSpeed, SwitchesBit17AndKeepsTheRest) {
    const IsaCase& c = GetParam();
    orvsim::Profile profile = orvsim::Profile::for_cpu(21);
    profile.sb_c0 = c.before;
    auto& board = orvtest::install_board(profile);
    io_SetISASpeed(c.mode);
    EXPECT_EQ(board.chipset().sb(0xC0), c.after);
    // A read and a write, each a configuration access of its own.
    std::vector<PortIo> expected = {{0xCF8, 4, Dir::out, pci::kSouthBridge + 0xC0},
                                    {0xCFC, 4, Dir::in, c.before},
                                    {0xCF8, 4, Dir::out, pci::kSouthBridge + 0xC0},
                                    {0xCFC, 4, Dir::out, c.after}};
    EXPECT_EQ(port_accesses(board), expected);
    EXPECT_TRUE(all_with_interrupts_off(board));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, IsaSpeed,
    testing::Values(IsaCase{0x00000000, 1, 0x00020000}, IsaCase{0x12345678, -7, 0x12365678},
                    IsaCase{0x00020000, 1, 0x00020000}, IsaCase{0xFFFFFFFF, 0, 0xFFFDFFFF},
                    IsaCase{0x12365678, 0, 0x12345678}, IsaCase{0x00000000, 0, 0x00000000}));

// --- the virtual chipset itself

TEST(VirtualChipset, UnmappedPortsReadAllOnesAndIgnoreWrites) {
    orvtest::install_board();
    for (std::uint16_t port : {0x0000, 0x0300, 0x0CF9, 0xFFFC}) {
        io_outpb(port, 0x00);
        io_outpw(port, 0x0000);
        io_outpdw(port, 0x00000000);
        EXPECT_EQ(io_inpb(port), 0xFF) << port;
        EXPECT_EQ(io_inpw(port), 0xFFFF) << port;
        EXPECT_EQ(io_inpdw(port), 0xFFFFFFFFu) << port;
    }
}

TEST(VirtualChipset, AbsentDevicesReadAllOnesAndIgnoreWrites) {
    auto& board = orvtest::install_board();
    // Device 5 and function 1 of the north bridge are not on this board.
    for (std::uint32_t device : {0x80002800u, 0x80000100u, 0x80010000u}) {
        io_outpcidw(device + 0x40, 0);
        io_outpcib(device + 0x41, 0);
        EXPECT_EQ(io_inpcidw(device + 0x40), 0xFFFFFFFFu) << std::hex << device;
        EXPECT_EQ(io_inpcib(device + 0x42), 0xFF) << std::hex << device;
        EXPECT_EQ(board.chipset().read(device, 0x40), 0xFFFFFFFFu);
    }
}

TEST(VirtualChipset, NoConfigurationCycleWithoutTheEnableBit) {
    orvtest::install_board();
    EXPECT_EQ(io_inpcidw(0x00000090), 0xFFFFFFFFu);
    EXPECT_EQ(io_inpcidw(0x80000090), orvsim::signature("ZKR2"));
}

}  // namespace
