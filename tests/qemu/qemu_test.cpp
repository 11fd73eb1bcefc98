// SPDX-License-Identifier: MIT
// The board programs in an emulated PC (QEMU's i440FX machine), as the only
// userland of a throw-away Linux guest: real port instructions, a real PCI
// configuration space, a real kernel that grants or refuses port rights.
// One guest per build runs all the programs (qemu_boot.cpp, a CTest fixture);
// each test looks at what its program printed there.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "../missing_tool.hpp"
#include "board_programs.hpp"

namespace {

using boardtest::Result;

class InGuest : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        std::string why = boardtest::build_missing(boardtest::build(GetParam()));
        if (why.empty()) why = boardtest::qemu_missing();
        if (!why.empty()) ORVTEST_MISSING_TOOL(why);
    }
    // What the program printed in the build's guest.
    static Result ran(const std::string& name) {
        boardtest::GuestRuns runs = boardtest::guest_runs(boardtest::build(GetParam()));
        auto it = runs.find(name);
        if (it == runs.end()) {
            ADD_FAILURE() << name << " did not run in the guest";
            return Result{};
        }
        return it->second;
    }
};

// The console's own start on a PC, which is not one of the boards: the
// processor is not recognised, the console says so and ends with -1.
TEST_P(InGuest, ConsoleRefusesThePcProcessor) {
    Result r = ran("ulsonic");
    EXPECT_EQ(r.out, "ERROR: fail to init I2C lib (unrecognized CPU)!\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
}

// orvkit-pci, reading configuration space through the library, sees what the
// guest's kernel found on bus 0: the same functions, ids, classes, revisions.
TEST_P(InGuest, PciListingMatchesTheKernels) {
    const Result tool = ran("orvkit-pci");
    const Result kernel = ran("sysfs-pci.sh");
    ASSERT_EQ(tool.status, 0) << tool.err;
    ASSERT_EQ(kernel.status, 0) << kernel.err;
    EXPECT_EQ(tool.err, "");

    std::vector<std::string> rows = boardtest::lines(tool.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), "slot     vendor  device  class   rev  kind");
    rows.erase(rows.begin());
    std::vector<std::string> listed;
    for (const std::string& row : rows) {
        std::istringstream s(row);
        std::string slot, vendor, device, cls, rev;
        s >> slot >> vendor >> device >> cls >> rev;
        listed.push_back(slot + " " + vendor + " " + device + " " + cls + " " + rev);
    }
    std::vector<std::string> expected = boardtest::lines(kernel.out);
    std::sort(expected.begin(), expected.end());
    // QEMU's PC has at least its host bridge, ISA bridge, IDE and VGA.
    EXPECT_GE(expected.size(), 4u);
    EXPECT_EQ(listed, expected);
}

// Without port rights the first port access ends the program with the
// backend's one line and status 2; what the program printed before still
// comes out (an orderly exit, not a fault), and nothing after it runs.
TEST_P(InGuest, PortAccessWithoutRightsIsRefusedInOneLine) {
    Result r = ran("noperm-probe");
    EXPECT_EQ(r.out, "uid 65534: reading the host bridge's id\n");
    EXPECT_EQ(r.err,
              "orvkit: no permission for I/O port 0xcf8 (Operation not permitted); run as root "
              "or grant CAP_SYS_RAWIO\n");
    EXPECT_EQ(r.status, 2);
}

// The process is given exactly the ports it uses, each range once, for the
// bytes its accesses touch; a narrower access inside an open range asks for
// nothing more. The accesses are in tests/qemu/guest/grant_probe.cpp.
TEST_P(InGuest, PortRightsCoverExactlyThePortsUsed) {
    Result r = ran("grant-probe");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "ioperm 0xcf8 4 1 -> 0\n"
              "ioperm 0xcfc 4 1 -> 0\n"
              "ioperm 0x7b 1 1 -> 0\n"
              "ioperm 0x9b 1 1 -> 0\n"
              "ioperm 0xfb00 2 1 -> 0\n"
              "ioperm 0xfb04 4 1 -> 0\n");
}

INSTANTIATE_TEST_SUITE_P(Board, InGuest, testing::Values("x86_64", "i586"),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
