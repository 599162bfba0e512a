// The LZW decoder: small code sequences, widths, clear codes and restart
// points, damaged streams.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lzw_encoder.h"
#include "platform/memory.h"
#include "reader/reader.h"
#include "reader_fixture.h"

namespace {

using support::DecodeLzw;
using support::LzwFromCodes;
using support::ReaderFixture;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kBlock16 = 0x90;  // block mode, maxBits 16
constexpr uint8_t kPlain16 = 0x10;  // no block mode, maxBits 16

Bytes B(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<uint8_t>(x));
    return out;
}

struct CodeCase {
    const char *note;
    uint8_t flags;
    std::vector<uint32_t> codes;
    Bytes expected;
    bool failed;
};

class LzwCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(LzwCodes, DecodesToExpectedBytes) {
    const CodeCase &c = GetParam();
    support::Decoded d = DecodeLzw(LzwFromCodes(c.codes, c.flags), 512);
    EXPECT_EQ(d.bytes, c.expected) << c.note;
    EXPECT_EQ(d.failed, c.failed) << c.note;
    EXPECT_EQ(d.endOfInput, !c.failed) << c.note;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LzwCodes,
    ::testing::Values(
        CodeCase{"257 defined as 97 98; 259 not yet defined is 257 + 97", kBlock16,
                 {97, 98, 257, 259}, B({97, 98, 97, 98, 97, 98, 97}), false},
        CodeCase{"260 is freeEntry + 1 and decodes like freeEntry", kBlock16, {97, 98, 257, 260},
                 B({97, 98, 97, 98, 97, 98, 97}), false},
        CodeCase{"261 is above freeEntry + 1: stops with failed", kBlock16, {97, 98, 257, 261},
                 B({97, 98, 97, 98}), true},
        CodeCase{"without block mode 256 is the first entry", kPlain16, {97, 98, 256},
                 B({97, 98, 97, 98}), false},
        CodeCase{"first code 257 is taken as its low byte", kBlock16, {257, 97}, B({1, 97}),
                 false},
        CodeCase{"first code 256 is the byte 0, and a string on it ends in 0", kBlock16,
                 {256, 97, 257}, B({0, 97, 0, 97}), false},
        CodeCase{"header only: no byte, end of input", kBlock16, {}, B({}), false},
        CodeCase{"clear code then a fresh table", kBlock16, {97, 98, 256, 99, 257},
                 B({97, 98, 99, 99, 99}), false}));

// Guards the endless walk through undefined entries: 97, 258, 259 in block
// mode leads back to oldCode forever.
TEST(Lzw, EndlessChainSetsFailed) {
    support::Decoded d = DecodeLzw(LzwFromCodes({97, 258, 259}, kBlock16), 512);
    EXPECT_TRUE(d.failed);
    EXPECT_FALSE(d.endOfInput);
    EXPECT_EQ(d.bytes, B({97, 97, 97}));
}

}  // namespace
