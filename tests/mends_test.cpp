// SPDX-License-Identifier: MIT
// Arguments the master operations and the register layer take on trust
// elsewhere: a repeated-start count below 1, a read/write bit other than 0 or
// 1, and an I2C base address that is not a multiple of 16.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <orvkit/common.h>
#include <orvkit/i2c.h>

#include "devices.hpp"
#include "i2c_slave.hpp"
#include "sim_board.hpp"

namespace {
namespace mends_test {

using orvsim::Board;

constexpr std::uint8_t kChip = 0x50;

Board& fixed_board() {
    Board& board = orvtest::install_board();
    board.costs = orvtest::fixed_costs();
    return board;
}

enum class Backend { software, hardware };

bool open(Backend b) {
    if (b == Backend::software) return i2c_InitSW(1, 5);
    return i2c_Init2(0xFFFF, I2C_USEMODULE0, 0, 0);
}

std::string backend_name(Backend b) {
    return b == Backend::software ? "Software" : "Hardware";
}
void PrintTo(Backend b, std::ostream* os) {
    *os << backend_name(b);
}

// --- i2cmaster_SetRestartN refuses a count below 1

class RestartCount : public testing::TestWithParam<std::tuple<Backend, int>> {};

TEST_P(RestartCount, BelowOneIsRefusedAndTheRecordedRestartStands) {
    auto [backend, count] = GetParam();
    Board& board = fixed_board();
    auto chip = std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{0, 0, 0xC2, 0xC3});
    board.decoder(0).attach(kChip, chip);
    ASSERT_TRUE(open(backend)) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 0, 1));
    ASSERT_TRUE(i2cmaster_SetRestartN(0, 1, 2));

    EXPECT_FALSE(i2cmaster_SetRestartN(0, 0, count));
    EXPECT_EQ(orvkit_GetErrCode(), ERR_I2C_USAGE);
    EXPECT_STREQ(orvkit_GetErrMsg(), "the number of bytes to read/write must > 0");

    // The earlier record (read, two bytes) is what the last write carries out.
    EXPECT_TRUE(i2cmaster_WriteN(0, 0x02));
    EXPECT_EQ(i2cmaster_ReadN(0), 0xC2u);
    EXPECT_EQ(i2cmaster_ReadN(0), 0xC3u);
    EXPECT_EQ(i2cmaster_ReadN(0), 0u);  // done: nothing left to read
    EXPECT_EQ(chip->received(), std::vector<std::uint8_t>{0x02});
}

TEST(RestartCountAlone, IsRefusedEvenWhereTheStateWouldRefuse) {
    fixed_board();
    ASSERT_TRUE(open(Backend::software));
    EXPECT_FALSE(i2cmaster_SetRestartN(0, 1, 0));
    EXPECT_STREQ(orvkit_GetErrMsg(), "the number of bytes to read/write must > 0");
    // A count of 1 in the idle state gets the state's refusal.
    EXPECT_FALSE(i2cmaster_SetRestartN(0, 1, 1));
    EXPECT_STREQ(orvkit_GetErrMsg(), "wrong time to call i2cmaster_SetRestart()");
}

INSTANTIATE_TEST_SUITE_P(Counts, RestartCount,
                         testing::Combine(testing::Values(Backend::software, Backend::hardware),
                                          testing::Values(0, -1, INT_MIN)),
                         [](const auto& i) {
                             int n = std::get<1>(i.param);
                             return backend_name(std::get<0>(i.param)) + (n == 0    ? "Zero"
                                                                          : n == -1 ? "MinusOne"
                                                                                    : "IntMin");
                         });

// --- any non-zero read/write bit reads, on both back ends

// Records every address byte's direction the decoder hands it.
class Directions : public orvsim::RegisterChip {
  public:
    std::vector<bool> reads;
    orvsim::Ack on_address(bool read) override {
        reads.push_back(read);
        return RegisterChip::on_address(read);
    }
};

class RwBit : public testing::TestWithParam<std::tuple<Backend, unsigned>> {};

TEST_P(RwBit, NonZeroReadsFromTheSameDevice) {
    auto [backend, bit] = GetParam();
    Board& board = fixed_board();
    auto chip = std::make_shared<Directions>();
    chip->preload({0x5A, 0xA5});
    board.decoder(0).attach(kChip, chip);
    // Whoever the byte would reach if the bit were added or OR-ed whole.
    auto other = std::make_shared<Directions>();
    for (unsigned a = 0; a < 0x80; ++a)
        if (a != kChip && a != orvsim::UltrasonicSensor::kAddress)
            board.decoder(0).attach(std::uint8_t(a), other);
    ASSERT_TRUE(open(backend)) << orvkit_GetErrMsg();

    ASSERT_TRUE(i2cmaster_Start(0, kChip, std::uint8_t(bit))) << orvkit_GetErrMsg();
    ASSERT_TRUE(i2cmaster_SetRestart(0, kChip, std::uint8_t(bit)));
    EXPECT_EQ(i2cmaster_ReadLast(0), 0x5Au);
    EXPECT_EQ(i2cmaster_ReadLast(0), 0xA5u);
    EXPECT_EQ(chip->reads, (std::vector<bool>{true, true}));
    EXPECT_TRUE(other->reads.empty());
    EXPECT_EQ(orvkit_GetErrCode(), 0) << orvkit_GetErrMsg();
}

INSTANTIATE_TEST_SUITE_P(Bits, RwBit,
                         testing::Combine(testing::Values(Backend::software, Backend::hardware),
                                          testing::Values(1u, 2u, 0x60u, 0x81u, 0xFFu)),
                         [](const auto& i) {
                             return backend_name(std::get<0>(i.param)) + "Bit" +
                                    std::to_string(std::get<1>(i.param));
                         });

// --- base addresses that are not a multiple of 16

// Every port the access log shows at or above the block's first port.
std::vector<std::uint16_t> controller_ports(const Board& board) {
    std::vector<std::uint16_t> ports;
    for (const orvsim::Access& a : board.access_log())
        if (a.port >= 0x1000 && a.port != 0xCF8 && a.port != 0xCFC) ports.push_back(a.port);
    return ports;
}

class OddBase : public testing::TestWithParam<std::uint32_t> {};

TEST_P(OddBase, RegisterAccessesStayInTheBlockTheChipsetDecodes) {
    Board& board = fixed_board();
    auto chip = std::make_shared<orvsim::RegisterChip>(std::vector<std::uint8_t>{0x77});
    board.decoder(0).attach(kChip, chip);
    ASSERT_TRUE(i2c_Init2(GetParam(), I2C_USEMODULE0, 0, 0)) << orvkit_GetErrMsg();
    EXPECT_EQ(board.chipset().sb(0xD4) & 0xFFFFu, GetParam() & 0xFFF0u);
    ASSERT_TRUE(i2cmaster_StartN(0, kChip, 1, 1)) << orvkit_GetErrMsg();
    EXPECT_EQ(i2cmaster_ReadN(0), 0x77u);
    // Module 1's registers follow module 0's, eight ports higher.
    i2c_ReadStatREG(1);
    std::uint16_t first = std::uint16_t(GetParam() & 0xFFF0u);
    std::vector<std::uint16_t> ports = controller_ports(board);
    ASSERT_FALSE(ports.empty());
    for (std::uint16_t p : ports) {
        EXPECT_GE(p, first);
        EXPECT_LT(p, first + 16);
    }
    EXPECT_EQ(ports.back(), first + 8 + 1);  // module 1's status register
}

INSTANTIATE_TEST_SUITE_P(Bases, OddBase, testing::Values(0xFB00u, 0xFB04u, 0xFB0Fu, 0x1FB08u),
                         [](const auto& i) { return "Base" + std::to_string(i.param); });

}  // namespace mends_test
}  // namespace
