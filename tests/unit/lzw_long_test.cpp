// Long runs of one byte: strings longer than any buffer of the decoder, and
// decoded data that pass the 4 GiB a StreamPos offset can count. The streams
// come from support::ZeroRunCodes, which writes zero-filled images of any
// size in a few hundred KiB of codes, without a clear code.
//
// They decode hundreds of MiB to GiB, so memcheck, which would take many
// minutes over them, skips them (the other tests there cover the same code
// on short strings), and the runs past 2 GiB need an optimised build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive_session.h"
#include "linked.h"
#include "lzw_encoder.h"
#include "reader/lzw.h"
#include "reader_fixture.h"
#include "tar_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using support::ZeroRunCodes;

bool UnderMemcheck() {
    const char *preload = std::getenv("LD_PRELOAD");
    return std::getenv("TARFLT_UNDER_VALGRIND") != nullptr ||
           (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr);
}

#define SKIP_UNDER_MEMCHECK() \
    if (UnderMemcheck()) GTEST_SKIP() << "GiB of decoding: too slow under memcheck"

// The runs past 2 GiB take seconds in an optimised build and minutes in a
// sanitizer's debug build, where the 600 MiB run covers the same code.
#if defined(NDEBUG)
#define SKIP_UNLESS_OPTIMISED() SKIP_UNDER_MEMCHECK()
#else
#define SKIP_UNLESS_OPTIMISED() GTEST_SKIP() << "GiB of decoding: too slow without optimisation"
#endif

Bytes Pack(const ZeroRunCodes &z) { return support::LzwFromCodes(z.codes(), ZeroRunCodes::kZeroRunFlags); }

constexpr uint64_t kMiB = 1024 * 1024;
// 1 + 2 + ... + 32768: past it a run of zeros makes strings longer than
// 32 KiB.
constexpr uint64_t kPast32KiBStrings = 536887296;

// What a whole decode of a zero-run stream gives, counted without keeping it.
struct Counted {
    uint64_t zeros = 0;     // zero bytes before the first other byte
    Bytes tail;             // the bytes from the first other byte on
    bool endOfInput = false, failed = false;
};

Counted DecodeCounting(const Bytes &file, tarflt::DecodePath path) {
    support::ReaderFixture f(file, true);
    Counted c;
    EXPECT_TRUE(f.allocated);
    if (!f.allocated || f.Position(f.Start(), 8192) != tarflt::kOk) return c;
    // Read sizes that cut the long strings at changing places.
    static const uint16_t kSizes[] = {8192, 8191, 4096, 1, 7, 512, 3000};
    for (size_t n = 0;; ++n) {
        const uint16_t count = kSizes[n % (sizeof kSizes / sizeof kSizes[0])];
        const uint16_t got = tarflt::DecodeCompressed(count, f.proc, path);
        const uint8_t *at = f.proc->reader.ioBuffer;
        if (c.tail.empty()) {
            uint16_t k = 0;
            while (k < got && at[k] == 0) ++k;
            c.zeros += k;
            c.tail.assign(at + k, at + got);
        } else {
            c.tail.insert(c.tail.end(), at, at + got);
        }
        if (got < count) break;
    }
    c.endOfInput = f.proc->reader.endOfInput != 0;
    c.failed = f.proc->reader.failed != 0;
    return c;
}

// 600 MiB of zeros and then a few bytes: the strings of the run grow past
// 32 KiB (at byte 536,887,296) up to some 35,000 bytes, and decode exactly
// along both paths, in reads that cut them anywhere.
TEST(LzwLong, RunOf600MiBDecodesExactly) {
    SKIP_UNDER_MEMCHECK();
    ZeroRunCodes z;
    z.Zeros(600 * kMiB);
    z.Literal(support::Bytes("end"));
    const Bytes file = Pack(z);
    EXPECT_LT(file.size(), 100000u);
    for (tarflt::DecodePath path : {tarflt::DecodePath::kFast, tarflt::DecodePath::kCareful}) {
        const Counted c = DecodeCounting(file, path);
        EXPECT_EQ(c.zeros, 600 * kMiB) << int(path);
        EXPECT_EQ(c.tail, support::Bytes("end")) << int(path);
        EXPECT_TRUE(c.endOfInput && !c.failed) << int(path);
    }
}

// The longest strings a table of 16 bits holds (65,280 bytes; the table
// fills after 2.1 GB of zeros), and a damaged chain after them: a clear
// code whose run begins with the undefined code 300, an entry defined on
// it, and that entry, whose chain leads through 300. The decoding stops
// cleanly there, right after every byte before.
TEST(LzwLong, LongestStringsDecodeAndAChainThroughAnUndefinedCodeFails) {
    SKIP_UNLESS_OPTIMISED();
    constexpr uint64_t kRun = 4 * kPast32KiBStrings + 12345;
    ZeroRunCodes z;
    z.Zeros(kRun);
    z.Literal(support::Bytes("ok"));
    std::vector<uint32_t> codes = z.codes();
    for (uint32_t code : {65535u,  // the last entry: 65,280 zeros
                          256u,    // clear
                          300u,    // the first code of the run: the byte 44, defines nothing
                          98u,     // defines 257 as 300's string and 98
                          257u,    // leads through 300: fails
                          99u})
        codes.push_back(code);
    for (tarflt::DecodePath path : {tarflt::DecodePath::kFast, tarflt::DecodePath::kCareful}) {
        const Counted c = DecodeCounting(support::LzwFromCodes(codes, ZeroRunCodes::kZeroRunFlags), path);
        EXPECT_EQ(c.zeros, kRun) << int(path);
        Bytes expect = support::Bytes("ok");
        expect.insert(expect.end(), 65280, 0);
        expect.push_back(44);
        expect.push_back(98);
        EXPECT_EQ(c.tail.size(), expect.size()) << int(path);
        EXPECT_TRUE(c.tail == expect) << int(path);
        EXPECT_TRUE(c.failed && !c.endOfInput) << int(path);
    }
}

// ---- Past 4 GiB of decoded data after the last restart point ----

// A .tar.Z without a clear code: a member of `imageSize` zeros, optionally
// a folder, then a small file. The image ends at 4 GiB (the small file's
// header lies exactly 4 GiB after the only restart point), or with the
// folder, the folder's header ends there.
Bytes PastFourGiB(uint32_t imageSize, bool folder) {
    support::TarMember image;
    image.name = "blank.img";
    image.sizeField = imageSize;
    support::TarMember dir;
    dir.name = "d/";
    dir.typeflag = '5';
    support::TarMember small;
    small.name = "after.txt";
    small.data = support::Bytes("after the image\n");
    ZeroRunCodes z;
    z.Literal(support::TarHeader(image));
    z.Zeros(imageSize);  // whole blocks
    if (folder) z.Literal(support::TarHeader(dir));
    z.Literal(support::MakeTar({small}));
    return Pack(z);
}

struct PastCase {
    const char *note;
    uint32_t imageSize;
    bool folder;
};

// The listing lists the image (its header is at {3, 0}, and it can be
// extracted) and fails where the next header lies: no StreamPos names it.
// The save data go back to the image's row, one behind the rows delivered,
// and a resumed listing lists the image again and fails at the same place,
// never from a position cut to 32 bits.
TEST(LzwLong, HeaderPast4GiBEndsTheListingAtItsRow) {
    SKIP_UNLESS_OPTIMISED();
    const PastCase cases[] = {
        {"the image ends at 4 GiB", 0xFFFFFE00u, false},
        {"a folder's header ends at 4 GiB", 0xFFFFFC00u, true},
    };
    for (const PastCase &c : cases) {
        support::ArchiveSession s(support::LinkedPlugin(), PastFourGiB(c.imageSize, c.folder),
                                  FLT_TYPE_COMPRESS, "past.tar.Z");
        ASSERT_TRUE(s.opened()) << c.note;
        s.Section();
        for (int call = 0; call < 2; ++call) {
            const support::ListOutcome listed = s.ListAll(1);
            ASSERT_EQ(listed.rows.size(), 1u) << c.note << ", call " << call;
            EXPECT_EQ(listed.rows[0].texts.at(0), "blank.img") << c.note;
            EXPECT_EQ(listed.rows[0].values.at(0), c.imageSize) << c.note;
            EXPECT_EQ(listed.failures, 1u) << c.note << ", call " << call;
            EXPECT_FALSE(listed.ended) << c.note;
            const StreamSaveData saved = s.SaveData();
            EXPECT_EQ(saved.entryNumber, 0) << c.note << ", call " << call;
            EXPECT_TRUE(saved.pos.base == 3 && saved.pos.offset == 0) << c.note;
            s.Restore(saved);
        }
        EXPECT_EQ(s.proc->tar.index.count, 1) << c.note;
    }
}

// A member past 4 GiB of decoded data is still extracted whole: decoded
// counts are 64-bit wherever no StreamPos is recorded.
TEST(LzwLong, MemberEndingPast4GiBExtractsWhole) {
    SKIP_UNLESS_OPTIMISED();
    support::TarMember first, image;
    first.name = "first.img";
    first.sizeField = 0xFFFFF000u;
    image.name = "second.txt";
    image.data = support::Pattern(8192, 7);  // from 0xFFFFF400 to past 4 GiB
    ZeroRunCodes z;
    z.Literal(support::TarHeader(first));
    z.Zeros(0xFFFFF000u);
    z.Literal(support::MakeTar({image}));
    support::ArchiveSession s(support::LinkedPlugin(), Pack(z), FLT_TYPE_COMPRESS, "two.tar.Z");
    ASSERT_TRUE(s.opened());
    s.Section();
    const support::ListOutcome listed = s.ListAll();
    // The second header lies below 4 GiB, its data end past it.
    ASSERT_EQ(listed.rows.size(), 2u);
    EXPECT_EQ(listed.failures, 1u);
    EXPECT_EQ(s.SaveData().entryNumber, 1);
    const support::ExtractOutcome out = s.Extract(1);
    EXPECT_EQ(out.flag, 0u);
    EXPECT_TRUE(out.bytes == image.data);
}

}  // namespace
