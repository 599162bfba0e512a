// The LZW decoder: small code sequences, widths, clear codes and restart
// points, damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lzw_encoder.h"
#include "platform/memory.h"
#include "reader/reader.h"
#include "reader_fixture.h"
#include "streams.h"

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

namespace {

// Byte codes 0..n-1 (mod 256): each defines one entry.
std::vector<uint32_t> ByteCodes(size_t n) {
    std::vector<uint32_t> codes;
    for (size_t i = 0; i < n; ++i) codes.push_back(static_cast<uint32_t>((i * 37) % 256));
    return codes;
}
Bytes AsBytes(const std::vector<uint32_t> &codes) {
    Bytes out;
    for (uint32_t c : codes) out.push_back(static_cast<uint8_t>(c));
    return out;
}

struct WidthCase {
    const char *note;
    uint8_t flags;
    size_t codesRead;
    uint32_t width;
};

// The width grows when entry 511 is defined: after 256 codes in block mode
// (the first defines nothing), after 257 without it.
TEST(Lzw, WidthGrowsAtTheRightCode) {
    const WidthCase cases[] = {
        {"block mode, 255 codes", kBlock16, 255, 9},
        {"block mode, 256 codes", kBlock16, 256, 10},
        {"no block mode, 256 codes", kPlain16, 256, 9},
        {"no block mode, 257 codes", kPlain16, 257, 10},
    };
    for (const WidthCase &c : cases) {
        std::vector<uint32_t> codes = ByteCodes(600);
        support::LzwLayout layout = support::LzwPackCodes(codes, c.flags);
        const size_t firstWide = c.flags == kBlock16 ? 256 : 257;
        EXPECT_EQ(layout.widths[firstWide - 1], 9) << c.note;
        EXPECT_EQ(layout.widths[firstWide], 10) << c.note;
        ReaderFixture f(layout.bytes, true);
        ASSERT_EQ(f.Position(f.Start()), tarflt::kOk);
        Bytes got = f.Read(static_cast<uint16_t>(c.codesRead));
        EXPECT_EQ(got, AsBytes(std::vector<uint32_t>(codes.begin(), codes.begin() + static_cast<long>(c.codesRead)))) << c.note;
        EXPECT_EQ(f.proc->reader.lzw.width, c.width) << c.note;
        Bytes rest = f.Read(static_cast<uint16_t>(codes.size() - c.codesRead));
        EXPECT_EQ(rest, AsBytes(std::vector<uint32_t>(codes.begin() + static_cast<long>(c.codesRead), codes.end()))) << c.note;
    }
}

// A width change drops the rest of the code group, as a clear code does:
// without block mode the 257 codes of 9 bits end inside their 33rd group,
// whose last 63 bits (all ones here) are never read; in block mode the 256
// codes of 9 bits fill 32 groups exactly.
TEST(Lzw, WidthChangeSkipsToTheEndOfTheGroup) {
    struct Case {
        uint8_t flags;
        size_t nineBitCodes;
        size_t paddedBytes;  // the codes of 9 bits with their last group
    };
    for (const Case &c : {Case{kPlain16, 257, 297}, Case{kBlock16, 256, 288}}) {
        std::vector<uint32_t> codes = ByteCodes(300);
        Bytes file = LzwFromCodes(codes, c.flags);
        EXPECT_EQ(file.size(), 3 + c.paddedBytes + ((300 - c.nineBitCodes) * 10 + 7) / 8);
        for (size_t bit = c.nineBitCodes * 9; bit < 8 * c.paddedBytes; ++bit)
            file[3 + bit / 8] = static_cast<uint8_t>(file[3 + bit / 8] | (1u << (bit % 8)));
        EXPECT_EQ(DecodeLzw(file).bytes, AsBytes(codes)) << int(c.flags);
    }
}

TEST(Lzw, MaxBitsTenHoldsAtWidthTen) {
    std::vector<uint32_t> codes = ByteCodes(3000);
    Bytes file = LzwFromCodes(codes, 0x8A);
    ReaderFixture f(file, true);
    ASSERT_EQ(f.Position(f.Start()), tarflt::kOk);
    Bytes got = f.Read(3000);
    EXPECT_EQ(got, AsBytes(codes));
    EXPECT_EQ(f.proc->reader.lzw.width, 10u);
    EXPECT_EQ(f.proc->reader.lzw.freeEntry, 1024u);
    EXPECT_EQ(f.proc->reader.lzw.maxCode, 1024u);
    EXPECT_EQ(f.proc->reader.failed, 0);
}

// Strings of table codes that follow each other, decoded whole whatever
// the size of the reads: a run of 'a' and one of 'b' are built up by codes
// that name the entry about to be defined, then strings of the two runs
// come back to back (long and short, either order, a byte code between),
// read in pieces that cut them and in pieces that hold them.
TEST(Lzw, StringsBackToBackDecodeWhole) {
    constexpr uint32_t kRun = 400;
    std::vector<uint32_t> codes = {97};
    Bytes expected = {97};
    uint32_t next = 257;  // the entry the next code defines
    uint32_t run[2][kRun + 2] = {};  // run[r][n]: the code of n times 'a' + r
    auto say = [&](uint32_t code, size_t n, uint8_t byte) {
        codes.push_back(code);
        expected.insert(expected.end(), n, byte);
        ++next;
    };
    for (uint32_t n = 2; n <= kRun + 1; ++n) {
        run[0][n] = next;
        say(next, n, 97);
    }
    say(98, 1, 98);
    for (uint32_t n = 2; n <= kRun + 1; ++n) {
        run[1][n] = next;
        say(next, n, 98);
    }
    const struct {
        int runA;
        uint32_t lengthA;
        int runB;
        uint32_t lengthB;
    } pairs[] = {
        {0, kRun + 1, 1, kRun},  // 801 bytes: more than a read of 512
        {1, 2, 0, 2},
        {1, kRun, 0, 300},
        {0, 3, 0, 4},
        {1, 200, 1, 201},
    };
    for (const auto &p : pairs) {
        say(run[p.runA][p.lengthA], p.lengthA, static_cast<uint8_t>(97 + p.runA));
        say(run[p.runB][p.lengthB], p.lengthB, static_cast<uint8_t>(97 + p.runB));
        say(99, 1, 99);
    }
    const Bytes file = LzwFromCodes(codes, kBlock16);
    for (uint16_t chunk : {1, 7, 512, 8192}) {
        support::Decoded d = DecodeLzw(file, chunk);
        EXPECT_FALSE(d.failed) << chunk;
        EXPECT_TRUE(d.bytes == expected) << "reads of " << chunk << ": " << d.bytes.size()
                                         << " bytes, " << expected.size() << " expected";
    }
}

// ---- The open-time check of the first codes ----

struct FirstCodesCase {
    const char *note;
    uint8_t flags;
    std::vector<uint32_t> codes;
    tarflt::Status expected;
};

TEST(Lzw, OpenChecksTheFirstCodes) {
    const FirstCodesCase cases[] = {
        {"first code 257 in block mode", kBlock16, {257, 97}, tarflt::kOk},
        {"first code 258 in block mode", kBlock16, {258, 97}, tarflt::kFail},
        {"second code 258 = firstFree + 1", kBlock16, {97, 258}, tarflt::kOk},
        {"second code 259", kBlock16, {97, 259}, tarflt::kFail},
        {"no block mode: first code 256", kPlain16, {256}, tarflt::kOk},
        {"no block mode: first code 257", kPlain16, {257}, tarflt::kFail},
        {"header only", kBlock16, {}, tarflt::kOk},
        {"a valid long run", kBlock16, ByteCodes(400), tarflt::kOk},
    };
    for (const FirstCodesCase &c : cases) {
        host::MemoryStream stream(LzwFromCodes(c.codes, c.flags));
        FilterProc *proc = FltAllocProc();
        ASSERT_NE(proc, nullptr);
        proc->reader.inStream = stream.stream();
        StreamPos start{0, 9};
        tarflt::OpenCodeStream(proc, &start);
        EXPECT_EQ(proc->reader.failed != 0 ? tarflt::kFail : tarflt::kOk, c.expected) << c.note;
        EXPECT_TRUE(start.base == 3 && start.offset == 0) << c.note;  // a whole header in every case
        EXPECT_EQ(proc->reader.lzw.width, 9u) << c.note;
        EXPECT_EQ(proc->reader.lzw.firstFree, c.flags & 0x80 ? 257u : 256u) << c.note;
        // Read straight from the host: the magic, the flags, then the codes
        // in one piece (and a read that finds the end of a short stream).
        EXPECT_LE(stream.counts.reads, 4u) << c.note;
        FltFreeProc(proc);
    }
}

// ---- Damaged streams ----

// Guards the walk through a defined entry whose prefix is itself (97, 258,
// 257, 258 defines 258 on 258): it must stop at the bottom of the stack.
TEST(Lzw, SelfReferentialEntryStopsAtTheStackBottom) {
    support::Decoded d = DecodeLzw(LzwFromCodes({97, 258, 257, 258}, kBlock16), 512);
    EXPECT_TRUE(d.failed);
    EXPECT_EQ(d.bytes, Bytes(5, 97));
}

// Guards a stream that ends inside a code: the bits of a code that are
// there must never be decoded as if the code were whole (here the low byte
// of 257 would be taken for the byte 1).
TEST(Lzw, StreamEndingInsideACodeEndsTheInput) {
    std::vector<uint32_t> codes = ByteCodes(16);  // 16 x 9 bits: 18 whole bytes
    codes.push_back(257);
    Bytes file = LzwFromCodes(codes, kBlock16);
    ASSERT_EQ(file.size(), 3u + 20u);
    Bytes cut(file.begin(), file.begin() + 3 + 19);  // one byte of the 17th code
    support::Decoded d = DecodeLzw(cut, 512);
    EXPECT_EQ(d.bytes, AsBytes(ByteCodes(16)));
    EXPECT_TRUE(d.endOfInput);
    EXPECT_FALSE(d.failed);

    d = DecodeLzw(Bytes{0x1F, 0x9D, 0x90, 0x61}, 512);  // 8 of 9 bits
    EXPECT_TRUE(d.bytes.empty());
    EXPECT_TRUE(d.endOfInput);
    EXPECT_FALSE(d.failed);
}

Bytes KeptFile(const char *name) {
    Bytes out;
    EXPECT_TRUE(host::ReadWholeFile(std::string(TARFLT_TEST_DATA) + "/lzw/" + name, &out)) << name;
    return out;
}

bool IsPrefix(const Bytes &part, const Bytes &whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(Lzw, EveryTruncationDeliversAPrefix) {
    for (const char *name : {"binary.b10", "text.b12"}) {
        Bytes whole = KeptFile((std::string(name) + ".Z").c_str());
        Bytes original = KeptFile((std::string(name).substr(0, std::string(name).find('.')) + ".bin").c_str());
        ASSERT_EQ(DecodeLzw(whole).bytes, original);
        size_t last = 0;
        for (size_t len = 3; len < whole.size(); ++len) {
            support::Decoded d = DecodeLzw(Bytes(whole.begin(), whole.begin() + static_cast<long>(len)));
            ASSERT_TRUE(IsPrefix(d.bytes, original)) << name << " cut at " << len;
            ASSERT_TRUE(d.endOfInput && !d.failed) << name << " cut at " << len;
            ASSERT_GE(d.bytes.size(), last) << name << " cut at " << len;
            last = d.bytes.size();
        }
    }
}

TEST(Lzw, CorruptedCodesNeverLeaveTheBuffersAndKeepTheBytesBefore) {
    std::mt19937 rng(5);
    for (const char *name : {"binary.b10", "text.b16", "random.b12"}) {
        Bytes whole = KeptFile((std::string(name) + ".Z").c_str());
        for (int round = 0; round < 300; ++round) {
            Bytes bad = whole;
            size_t at = 3 + rng() % (bad.size() - 3);
            size_t flips = 1 + rng() % 3;
            size_t first = at;
            for (size_t k = 0; k < flips; ++k) {
                size_t where = std::min(bad.size() - 1, at + rng() % 16);
                first = std::min(first, where);
                bad[where] = static_cast<uint8_t>(bad[where] ^ (1u << (rng() % 8)));
            }
            // The codes wholly before the damage decode as before.
            Bytes before = DecodeLzw(Bytes(whole.begin(), whole.begin() + static_cast<long>(first))).bytes;
            support::Decoded d = DecodeLzw(bad, 8192, 1u << 24);
            ASSERT_TRUE(IsPrefix(before, d.bytes)) << name << " damaged at " << first;
            ASSERT_TRUE(d.failed || d.endOfInput) << name;
        }
    }
}

}  // namespace

namespace {

// Guards the state a refused code leaves: its bits are used up, but the
// table, the counters and oldCode stay as they were.
TEST(Lzw, CodeAboveFreeEntryPlusOneChangesNoTableState) {
    ReaderFixture f(LzwFromCodes({97, 98, 257, 261, 97}, kBlock16), true);
    ASSERT_EQ(f.Position(f.Start()), tarflt::kOk);
    EXPECT_EQ(f.Read(512), B({97, 98, 97, 98}));
    EXPECT_EQ(f.proc->reader.failed, 1);
    EXPECT_EQ(f.proc->reader.lzw.freeEntry, 259u);
    EXPECT_EQ(f.proc->reader.lzw.oldCode, 257u);
    EXPECT_EQ(f.proc->reader.lzw.width, 9u);
    EXPECT_EQ(f.proc->reader.lzw.pendLength, 0u);
    // A new entry point clears failed; decoding goes on with the next code.
    f.proc->reader.failed = 0;
    EXPECT_EQ(f.Read(512), B({97}));
    EXPECT_EQ(f.proc->reader.endOfInput, 1u);
}

TEST(Lzw, ReadOfNothingAsksNothingOfTheHost) {
    for (bool compressed : {false, true}) {
        ReaderFixture f(compressed ? support::LzwCompress(Bytes(100, 'x')) : Bytes(100, 'x'), compressed);
        ASSERT_EQ(f.Position(f.Start()), tarflt::kOk);
        f.stream.counts = {};
        EXPECT_EQ(tarflt::ReadDecoded(0, f.proc), 0);
        EXPECT_EQ(f.stream.counts.reads + f.stream.counts.tells, 0u);
        EXPECT_EQ(f.proc->reader.endOfInput, 0u);
        EXPECT_EQ(f.proc->reader.failed, 0);
    }
}

}  // namespace
