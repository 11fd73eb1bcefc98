// SPDX-License-Identifier: MIT
// chip=ADDR[:HEXBYTES], the register chips that give the bus tool something
// to talk to on the virtual board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_option.hpp"
#include "devices.hpp"
#include "i2c_slave.hpp"
#include "sim_board.hpp"

namespace {
namespace i2c_tool_chip_test {

using orvsim::ChipOption;
using orvsim::parse_chip_option;

TEST(ChipOption, ReadsAddressInHexOrDecimalAndBytesFromRegisterZero) {
    auto a = parse_chip_option("0x50:deadBEEF");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->address, 0x50);
    EXPECT_EQ(a->bytes, (std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}));
    auto b = parse_chip_option("119");
    // 119 is 7 * 16 + 7, so 0x77, the highest address accepted. With no colon the byte list stays
    // empty and the value still parses.
    ASSERT_TRUE(b);
    EXPECT_EQ(b->address, 0x77);
    EXPECT_TRUE(b->bytes.empty());
    // Both limits at once: 3 is the lowest address, and 512 digits pair up into 256 bytes, the
    // most a value may carry.
    auto full = parse_chip_option("3:" + std::string(512, 'a'));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->bytes, std::vector<std::uint8_t>(256, 0xaa));
}

struct Bad {
    std::string value;
    std::string message;
};

// Cuts the value to 16 characters, so the 519-character case stays readable in test listings.
void PrintTo(const Bad& b, std::ostream* os) {
    *os << "'" << b.value.substr(0, 16) << (b.value.size() > 16 ? "...'" : "'");
}

class ChipOptionRefuses : public ::testing::TestWithParam<Bad> {};

TEST_P(ChipOptionRefuses, WithAMessageQuotingTheValue) {
    std::string error;
    EXPECT_FALSE(parse_chip_option(GetParam().value, &error));
    EXPECT_EQ(error, GetParam().message);
}

// The text after "in" is the whole value, cut to its first 100 characters when too long: "0x50:"
// and 95 zeros, out of 5 + 514 = 519. Those 514 digits are an even count, so the size limit is
// what refuses them. Likewise "0xab" has four characters and passes the parity check, then fails
// at its first pair, "0x".
INSTANTIATE_TEST_SUITE_P(
    Values, ChipOptionRefuses,
    ::testing::Values(Bad{"", "chip: needs an address, as in chip=0x50:deadbeef (in '')"},
                      Bad{":00", "chip: needs an address, as in chip=0x50:deadbeef (in ':00')"},
                      Bad{"0x", "chip: '0x' is not an address (hex with 0x, or decimal) (in '0x')"},
                      Bad{"5o", "chip: '5o' is not an address (hex with 0x, or decimal) (in '5o')"},
                      Bad{"0x02", "chip: '0x02' is outside 0x03-0x77 (in '0x02')"},
                      Bad{"0x78:00", "chip: '0x78' is outside 0x03-0x77 (in '0x78:00')"},
                      Bad{"0x50:", "chip: no bytes after ':' (in '0x50:')"},
                      Bad{"0x50:abc", "chip: odd number of hex digits in 'abc' (in '0x50:abc')"},
                      Bad{"0x50:0xab", "chip: '0x' is not a hex byte (in '0x50:0xab')"},
                      Bad{"0x50:" + std::string(514, '0'),
                          "chip: more than 256 bytes (in '0x50:" + std::string(95, '0') +
                              "...' (519 characters))"}));

// An empty string from add_chip_option means the chip was attached; otherwise it returns the
// reason.
TEST(ChipOption, AttachesAPreloadedChipOnlyWhereTheAddressIsFree) {
    orvsim::Board& board = orvtest::install_board();
    EXPECT_EQ(orvsim::add_chip_option(board, "0x50:c0ffee"), "");
    auto chip = std::dynamic_pointer_cast<orvsim::RegisterChip>(board.decoder(0).device(0x50));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->reg(0), 0xc0);
    EXPECT_EQ(chip->reg(2), 0xee);
    EXPECT_EQ(chip->reg(3), 0x00);
    // Decimal 80 is 0x50 again. The refused call must leave the first chip in place, so register 0
    // still reads 0xc0, not 0x01.
    EXPECT_EQ(orvsim::add_chip_option(board, "80:01"), "chip: address 0x50 is taken already");
    EXPECT_EQ(chip->reg(0), 0xc0);
    // The address is taken here too, yet the bad digits are reported: the value is parsed before
    // the address is looked up.
    EXPECT_EQ(orvsim::add_chip_option(board, "0x50:zz"),
              "chip: 'zz' is not a hex byte (in '0x50:zz')");
}

}  // namespace i2c_tool_chip_test
}  // namespace
