// The tar header block: octal fields, the header test and the archive kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tar/tar.h"
#include "tar_reading.h"
#include "tar_writer.h"

namespace {

using support::TarMember;
using tarflt::kFail;
using tarflt::kOk;

struct OctalCase {
    std::string field;  // exactly the bytes of the field
    tarflt::Status status;
    uint64_t value;     // only looked at on success
    const char *note;
};

class OctalField : public ::testing::TestWithParam<OctalCase> {};

TEST_P(OctalField, ParsesOneRunOfDigitsBetweenSpacesAndNuls) {
    const OctalCase &c = GetParam();
    std::vector<uint8_t> bytes(c.field.begin(), c.field.end());
    uint64_t value = 12345;
    tarflt::Status status = tarflt::ParseOctalField(bytes.data(), static_cast<int32_t>(bytes.size()),
                                              &value);
    EXPECT_EQ(status, c.status) << c.note;
    if (c.status == kOk) {
        EXPECT_EQ(value, c.value) << c.note;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OctalField,
    ::testing::Values(
        OctalCase{std::string("1 2\0\0\0\0\0", 8), kFail, 0, "a digit after the digits ended"},
        OctalCase{std::string("0000001 2\0\0\0", 12), kFail, 0, "a size that reads as 1 or as 10"},
        OctalCase{std::string("0000001\0" "2\0\0\0", 12), kFail, 0, "a digit after a NUL that ends them"},
        OctalCase{std::string("  \0 \0\0  ", 8), kOk, 0, "only spaces and NULs"},
        OctalCase{std::string("0000644\0", 8), kOk, 0644, "tool form"},
        OctalCase{std::string("\0\0\0\0\0\0\0" "7", 8), kOk, 7, "a NUL does not end the field"},
        OctalCase{std::string("  1750 \0", 8), kOk, 01750, "old tar uid with spaces"},
        OctalCase{std::string("00000001000\0", 12), kOk, 512, "size 512"},
        OctalCase{std::string("77777777777\0", 12), kOk, 077777777777ull, "8 GiB - 1: every digit kept"},
        OctalCase{std::string("100000000000", 12), kOk, 0x200000000ull, "2^33 in twelve digits"},
        OctalCase{std::string("40000000001\0", 12), kOk, 0x100000001ull, "2^32 + 1 does not wrap"},
        OctalCase{std::string("0000008\0", 8), kFail, 0, "digit 8"},
        OctalCase{std::string("-000001\0", 8), kFail, 0, "minus sign"},
        OctalCase{std::string("00006a4\0", 8), kFail, 0, "letter"},
        OctalCase{std::string("\t0000644", 8), kFail, 0, "a tab is not a space"},
        OctalCase{std::string("0000644\x80", 8), kFail, 0, "a high byte after the digits"},
        OctalCase{std::string("0000644 ", 8), kOk, 0644, "seven digits and a space"},
        OctalCase{std::string("012345\0 ", 8), kOk, 012345, "checksum form: six digits, NUL, space"},
        OctalCase{std::string("012345 \0", 8), kOk, 012345, "six digits, space, NUL"},
        OctalCase{std::string("77777777777 ", 12), kOk, 077777777777ull, "eleven digits and a space"},
        OctalCase{std::string("7777777\0" "777\0", 12), kFail, 0, "a NUL among the digits"},
        OctalCase{std::string("0000009\0", 8), kFail, 0, "digit 9 in the last place"},
        OctalCase{std::string("\xb0" "000644\0", 8), kFail, 0, "a digit with its high bit set"},
        OctalCase{std::string("7777777777" "8\0", 12), kFail, 0, "digit 8 in the eleventh place"},
        OctalCase{std::string("00000000000" "7", 12), kOk, 7, "twelve digits"}));

// Fields of every mix of digits, spaces, NULs and other bytes give the value
// and the answer of a byte-by-byte reading, whichever way they are read.
TEST(OctalField, AnyMixReadsAsByteByByte) {
    const char alphabet[] = {'0', '1', '3', '7', '8', ' ', '\0', 'x', '\xb7'};
    uint32_t seed = 12345;
    for (int32_t width : {8, 12, 11}) {
        for (int round = 0; round < 20000; ++round) {
            std::vector<uint8_t> field(static_cast<size_t>(width));
            for (auto &b : field) {
                seed = seed * 1103515245u + 12345u;
                // Mostly digits, so that the fast forms come up often.
                const uint32_t pick = (seed >> 16) % 24;
                b = static_cast<uint8_t>(pick < 15 ? '0' + pick % 8 : alphabet[pick - 15]);
            }
            if (round % 2 == 0) field.back() = round % 4 == 0 ? 0 : ' ';
            // Spaces and NULs around one run of digits.
            uint64_t expected = 0;
            tarflt::Status expectedStatus = kOk;
            bool digits = false, ended = false;
            for (uint8_t b : field) {
                if (b >= '0' && b <= '7' && !ended) {
                    expected = expected * 8 + (b - '0');
                    digits = true;
                } else if (b == ' ' || b == 0) {
                    ended = digits;
                } else {
                    expectedStatus = kFail;
                    break;
                }
            }
            uint64_t value = 99;
            const tarflt::Status status = tarflt::ParseOctalField(field.data(), width, &value);
            ASSERT_EQ(status, expectedStatus) << std::string(field.begin(), field.end());
            if (status == kOk) ASSERT_EQ(value, expected) << std::string(field.begin(), field.end());
        }
    }
}

TEST(OctalField, WidthZeroOrLessGivesZero) {
    const uint8_t text[] = {'x'};
    for (int32_t width : {0, -1, -100}) {
        uint64_t value = 99;
        EXPECT_EQ(tarflt::ParseOctalField(text, width, &value), kOk);
        EXPECT_EQ(value, 0u);
    }
}

// Sums of a block with the checksum field counted as eight spaces.
uint32_t UnsignedSum(const uint8_t *b) {
    uint32_t sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 32u : b[i];
    return sum;
}
int32_t SignedSum(const uint8_t *b) {
    int32_t sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 32 : static_cast<int8_t>(b[i]);
    return sum;
}

std::vector<uint8_t> Header(std::function<void(uint8_t *)> tweak, bool keepChecksum = false) {
    TarMember m;
    m.name = "dir/file.txt";
    m.tweak = std::move(tweak);
    m.keepChecksum = keepChecksum;
    return support::TarHeader(m);
}

struct HeaderCase {
    const char *note;
    std::vector<uint8_t> block;
    tarflt::Status expected;
};

std::vector<uint8_t> PairTotalBlock(uint8_t first) {
    std::vector<uint8_t> b(512, 0);
    b[0] = first;
    b[2] = 255;
    return b;
}

std::vector<HeaderCase> HeaderCases() {
    std::vector<HeaderCase> cases;
    cases.push_back({"tool-written header", Header(nullptr), kOk});
    // Name bytes of 128 or more make the signed sum differ from the unsigned.
    cases.push_back({"checksum is the signed sum",
                     Header(
                         [](uint8_t *b) {
                             std::memcpy(b, "caf\xC3\xA9\xFF\xFE", 7);
                             support::PutOctal(b + 148, 7,
                                               static_cast<uint32_t>(SignedSum(b)));
                             b[155] = ' ';
                         },
                         true),
                     kOk});
    cases.push_back({"checksum is the unsigned sum",
                     Header(
                         [](uint8_t *b) {
                             std::memcpy(b, "caf\xC3\xA9\xFF\xFE", 7);
                             support::PutOctal(b + 148, 7, UnsignedSum(b));
                             b[155] = ' ';
                         },
                         true),
                     kOk});
    // The largest sums a header can have: every byte outside the numeric
    // fields and the checksum 0xFF (each lane of the word-wise sum full).
    for (const bool signedSum : {false, true}) {
        cases.push_back({signedSum ? "every free byte 0xFF, signed sum"
                                   : "every free byte 0xFF, unsigned sum",
                         Header(
                             [signedSum](uint8_t *b) {
                                 std::memset(b, 0xFF, 100);
                                 std::memset(b + 156, 0xFF, 512 - 156);
                                 const uint32_t sum =
                                     signedSum ? static_cast<uint32_t>(SignedSum(b))
                                               : UnsignedSum(b);
                                 support::PutOctal(b + 148, 7, sum);
                                 b[155] = ' ';
                             },
                             true),
                         kOk});
    }
    cases.push_back({"checksum one off",
                     Header(
                         [](uint8_t *b) {
                             support::PutOctal(b + 148, 7, UnsignedSum(b) + 1);
                         },
                         true),
                     kFail});
    cases.push_back({"checksum field of letters, pair total not 0",
                     Header([](uint8_t *b) { std::memcpy(b + 148, "abcdefg", 8); }, true),
                     kFail});
    cases.push_back({"only 1 at offset 0 and 255 at offset 2: pair total 0",
                     PairTotalBlock(1), kOk});
    cases.push_back({"2 at offset 0 and 255 at offset 2: pair total 256", PairTotalBlock(2),
                     kFail});
    {
        // Letters in the checksum field; pair (148, 149) counts 0x6100 and
        // pair (200, 201) 0x9F00, so the pair total is 0 modulo 65536.
        std::vector<uint8_t> b(512, 0);
        b[148] = 'a';
        b[200] = 0x9F;
        cases.push_back({"letters in the checksum field, judged by pair total alone", b, kOk});
    }
    cases.push_back({"512 zero bytes", std::vector<uint8_t>(512, 0), kOk});
    cases.push_back({"mode with the digit 8",
                     Header([](uint8_t *b) { std::memcpy(b + 100, "0000648", 8); }), kFail});
    cases.push_back({"mode with a minus sign",
                     Header([](uint8_t *b) { std::memcpy(b + 100, "-000644", 8); }), kFail});
    cases.push_back({"mode with a letter",
                     Header([](uint8_t *b) { std::memcpy(b + 100, "000064x", 8); }), kFail});
    cases.push_back({"uid with a letter",
                     Header([](uint8_t *b) { std::memcpy(b + 108, "0001z50", 8); }), kFail});
    cases.push_back({"gid with a letter",
                     Header([](uint8_t *b) { std::memcpy(b + 116, "q001750", 8); }), kFail});
    cases.push_back({"size with a letter",
                     Header([](uint8_t *b) { std::memcpy(b + 124, "0000000001x", 12); }),
                     kFail});
    cases.push_back({"mtime with a letter",
                     Header([](uint8_t *b) { std::memcpy(b + 136, "1234567012y", 12); }),
                     kFail});
    {
        // A bad mode makes the block invalid even when its pair total is 0:
        // pair (100, 101) counts '8' * 256 = 0x3800, pair (102, 103) 0xC800.
        std::vector<uint8_t> b = PairTotalBlock(1);
        b[100] = '8';
        b[102] = 0xC8;
        cases.push_back({"bad mode wins over a zero pair total", b, kFail});
    }
    return cases;
}

TEST(HeaderBlock, TableOfValidAndInvalidBlocks) {
    for (const HeaderCase &c : HeaderCases()) {
        ASSERT_EQ(c.block.size(), 512u) << c.note;
        EXPECT_EQ(tarflt::CheckHeaderBlock(c.block.data()), c.expected) << c.note;
    }
}

// The kind decided from the first block, by its magic field.
struct KindCase {
    const char *note;
    std::vector<uint8_t> magic;  // written at offset 257 (8 bytes: magic and version)
    int16_t kind;
};

TEST(ArchiveKind, DecidedByTheMagicText) {
    const std::vector<KindCase> cases = {
        {"ustar and NUL", {'u', 's', 't', 'a', 'r', 0, '0', '0'}, tarflt::Ustar},
        {"capitals and NUL", {'U', 'S', 'T', 'A', 'R', 0, '0', '0'}, tarflt::Ustar},
        {"mixed case and NUL", {'u', 'S', 't', 'A', 'r', 0, ' ', ' '}, tarflt::Ustar},
        {"GNU: ustar, two spaces and NUL", {'u', 's', 't', 'a', 'r', ' ', ' ', 0}, tarflt::GnuTar},
        {"GNU magic in capitals: neither kind", {'U', 'S', 'T', 'A', 'R', ' ', ' ', 0}, tarflt::OldTar},
        {"ustar and one space", {'u', 's', 't', 'a', 'r', ' ', 0, 0}, tarflt::OldTar},
        {"NULs", {0, 0, 0, 0, 0, 0, 0, 0}, tarflt::OldTar},
        {"ustax", {'u', 's', 't', 'a', 'x', 0, 0, 0}, tarflt::OldTar},
        {"ustar1", {'u', 's', 't', 'a', 'r', '1', 0, 0}, tarflt::OldTar},
        {"usta and NUL", {'u', 's', 't', 'a', 0, 0, 0, 0}, tarflt::OldTar},
    };
    for (const KindCase &c : cases) {
        TarMember m;
        m.name = "a.txt";
        m.data = support::Bytes("hello");
        m.format = TarMember::V7;
        std::vector<uint8_t> magic = c.magic;
        m.tweak = [magic](uint8_t *b) { std::memcpy(b + 257, magic.data(), magic.size()); };
        support::PlainRecord r(support::MakeTar({m}));
        ASSERT_EQ(tarflt::ClassifyFirstBlock(StreamPos{0, 0}, r.proc), kOk) << c.note;
        EXPECT_EQ(r.proc->tar.archiveKind, c.kind) << c.note;
        // The reader stands just past the first block.
        EXPECT_EQ(r.proc->reader.readerPos.base, 512u) << c.note;
    }
}

TEST(ArchiveKind, ZeroFirstBlockIsOldTar) {
    support::PlainRecord r(std::vector<uint8_t>(1024, 0));
    ASSERT_EQ(tarflt::ClassifyFirstBlock(StreamPos{0, 0}, r.proc), kOk);
    EXPECT_EQ(r.proc->tar.archiveKind, tarflt::OldTar);
}

TEST(ArchiveKind, BlockThatIsNoHeaderIsNotTar) {
    std::vector<uint8_t> text(2048, 'x');  // letters in every numeric field
    support::PlainRecord r(text);
    r.proc->tar.archiveKind = tarflt::Ustar;
    ASSERT_EQ(tarflt::ClassifyFirstBlock(StreamPos{0, 0}, r.proc), kOk);
    EXPECT_EQ(r.proc->tar.archiveKind, tarflt::NotTar);
}

TEST(ArchiveKind, EmptyPlainStreamIsNotTarAndSucceeds) {
    support::PlainRecord r({});
    r.proc->tar.archiveKind = tarflt::Ustar;
    ASSERT_EQ(tarflt::ClassifyFirstBlock(StreamPos{0, 0}, r.proc), kOk);
    EXPECT_EQ(r.proc->tar.archiveKind, tarflt::NotTar);
    EXPECT_EQ(r.proc->reader.endOfInput, 1u);
}

TEST(ArchiveKind, ShortPlainStreamFails) {
    // 1 to 511 bytes: a short read that is not the end of the input.
    for (size_t length : {size_t{1}, size_t{100}, size_t{511}}) {
        support::PlainRecord r(std::vector<uint8_t>(length, 0));
        EXPECT_EQ(tarflt::ClassifyFirstBlock(StreamPos{0, 0}, r.proc), kFail) << length;
        EXPECT_EQ(r.proc->reader.failed, 1) << length;
    }
}

TEST(ArchiveKind, FailedPositioningKeepsTheKind) {
    TarMember m;
    m.name = "a";
    support::PlainRecord r(support::MakeTar({m}));
    r.proc->tar.archiveKind = tarflt::Ustar;
    // A target far beyond the end: the skip runs out of input.
    EXPECT_EQ(tarflt::ClassifyFirstBlock(StreamPos{0, 1u << 20}, r.proc), kFail);
    EXPECT_EQ(r.proc->tar.archiveKind, tarflt::Ustar);
}

}  // namespace
