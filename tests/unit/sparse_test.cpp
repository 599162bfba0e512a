// Sparse members in the old GNU form ('S' and extension blocks) and in pax
// 0.0, 0.1 and 1.0: the row shows the real name and size, the extraction
// writes the expanded file, holes as zero bytes, also for maps longer than
// the window the reader keeps of them; a map that overlaps itself, runs out
// of order, points past the real size or past the member's data, or cannot
// be read, fails the extraction before any byte is written.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "archive_session.h"
#include "linked.h"
#include "lzw_encoder.h"
#include "tar_records.h"
#include "tar_writer.h"

namespace {

using support::SparseFile;
using support::SparseForm;
using support::TarMember;
using Bytes = std::vector<uint8_t>;

const char *FormName(SparseForm form) {
    switch (form) {
    case SparseForm::Gnu: return "Gnu";
    case SparseForm::Pax00: return "Pax00";
    case SparseForm::Pax01: return "Pax01";
    case SparseForm::Pax10: return "Pax10";
    }
    return "?";
}

TarMember After() {
    TarMember m;
    m.name = "after.txt";
    m.data = support::Bytes("the member after\n");
    return m;
}

Bytes Archive(const std::vector<TarMember> &members, bool compressed) {
    const Bytes tar = support::MakeTar(members);
    if (!compressed) return tar;
    support::LzwOptions o;
    for (size_t at = 5000; at < tar.size(); at += 20000) o.clearAt.push_back(at);
    return support::LzwCompress(tar, o);
}

using Param = std::tuple<SparseForm, bool>;

class Sparse : public ::testing::TestWithParam<Param> {
protected:
    SparseForm form() const { return std::get<0>(GetParam()); }
    bool compressed() const { return std::get<1>(GetParam()); }
    uint16_t type() const { return compressed() ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR; }
    // The sparse member `f` (with `packed` as its data), then a plain one.
    Bytes Make(const SparseFile &f, const Bytes &packed) const {
        std::vector<TarMember> members = support::SparseMembers(form(), "disk.img", f, packed);
        members.push_back(After());
        return Archive(members, compressed());
    }
    host::Plugin plugin = support::LinkedPlugin();
};

INSTANTIATE_TEST_SUITE_P(
    Forms, Sparse,
    ::testing::Combine(::testing::Values(SparseForm::Gnu, SparseForm::Pax00, SparseForm::Pax01,
                                         SparseForm::Pax10),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<Param> &info) {
        return std::string(FormName(std::get<0>(info.param))) +
               (std::get<1>(info.param) ? "Compressed" : "Plain");
    });

// Maps of a few extents, of more than one window (512) and of more than
// two, a hole at the end and at the start, and the zero-length extent at
// the real size that GNU tar writes last.
TEST_P(Sparse, ListAtTheRealSizeAndExtractTheExpandedFile) {
    struct Case {
        const char *note;
        SparseFile file;
    };
    SparseFile trailing = support::EvenSparse(3, 700, 9000, 0);
    trailing.extents.push_back({trailing.realSize, 0});
    SparseFile noLeadingHole = support::EvenSparse(4, 1000, 0, 0);
    noLeadingHole.extents[0].first = 0;
    const std::vector<Case> cases = {
        {"three extents, a hole at the end", support::EvenSparse(3, 1000, 5000, 3000)},
        {"one extent", support::EvenSparse(1, 9000, 100, 0)},
        {"a zero-length extent at the real size", trailing},
        {"no hole before the first extent", noLeadingHole},
        {"600 extents: a second window", support::EvenSparse(600, 10, 30, 7)},
        {"1100 extents: three windows", support::EvenSparse(1100, 3, 5, 0)},
        // Regression: a pax 0.1 map of short entries (512 in less than 8 KiB)
        // failed after its second window, whose resume point named the last
        // piece of map text read instead of the piece read again.
        {"1500 one-byte extents", support::EvenSparse(1500, 1, 1, 0)},
        {"2600 extents: windows across four pieces of map", support::EvenSparse(2600, 1, 1000, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.note);
        support::ArchiveSession s(plugin, Make(c.file, support::PackedData(c.file, 9)), type());
        ASSERT_TRUE(s.opened());
        const support::ListOutcome out = s.ListAll();
        ASSERT_EQ(out.rows.size(), 2u);
        EXPECT_EQ(out.rows[0].texts[0], "disk.img");
        EXPECT_EQ(out.rows[0].values[0], c.file.realSize);
        EXPECT_EQ(out.rows[1].texts[0], "after.txt");
        const support::ExtractOutcome e = s.Extract(0);
        EXPECT_EQ(e.flag, 0u);
        EXPECT_TRUE(e.bytes == support::ExpandedFile(c.file, 9)) << e.bytes.size() << " bytes";
        ASSERT_FALSE(e.progress.empty());
        EXPECT_EQ(e.progress.back(), 100u);
        // The reader returns to the data after each new window: the member
        // after it is still found.
        EXPECT_EQ(s.Extract(1).bytes, After().data);
        // And the sparse member again, after the other.
        EXPECT_TRUE(s.Extract(0).bytes == support::ExpandedFile(c.file, 9));
    }
}

// Maps that cannot stand for a file: the row is listed, its extraction
// fails with nothing written, and the member after it is unharmed.
TEST_P(Sparse, DamagedMapsFailTheExtractionBeforeAnyByte) {
    struct Case {
        const char *note;
        SparseFile file;
        size_t packedBytes;  // the member's data
        bool paxOnly;        // not expressible in the header's octal fields
    };
    SparseFile lateOverlap = support::EvenSparse(700, 4, 4, 0);
    lateOverlap.extents[650].first = lateOverlap.extents[649].first + 2;
    const std::vector<Case> cases = {
        {"overlapping extents", {1000, {{0, 100}, {50, 100}}}, 200, false},
        {"extents out of order", {1000, {{500, 10}, {100, 10}}}, 20, false},
        {"an extent past the real size", {1000, {{900, 200}}}, 200, false},
        {"more data than the member holds", {1000, {{0, 600}}}, 100, false},
        {"an overlap in the second window", lateOverlap, 2800, false},
        {"offset and length past 64 bits", {1000, {{0, 10}, {18446744073709551000ull, 1000}}}, 10,
         true},
        {"an offset near 2^64", {1000, {{18446744073709551615ull, 0}}}, 0, true},
    };
    for (const Case &c : cases) {
        if (c.paxOnly && form() == SparseForm::Gnu) continue;
        SCOPED_TRACE(c.note);
        support::ArchiveSession s(plugin, Make(c.file, support::Pattern(c.packedBytes, 3)), type());
        ASSERT_TRUE(s.opened());
        const support::ListOutcome out = s.ListAll();
        ASSERT_EQ(out.rows.size(), 2u);
        EXPECT_EQ(out.rows[0].values[0], c.file.realSize);
        const support::ExtractOutcome e = s.Extract(0);
        EXPECT_EQ(e.flag, 1u);
        EXPECT_TRUE(e.bytes.empty()) << e.bytes.size() << " bytes written";
        EXPECT_EQ(s.Extract(1).bytes, After().data);
    }
}

// Records of a pax map that do not read as one: each fails the extraction
// of its member only.
TEST(SparseRecords, UnreadablePaxMapsFailTheExtractionOnly) {
    using support::PaxRecord;
    struct Case {
        const char *note;
        std::string records;
        Bytes data;
    };
    const std::string size = PaxRecord("GNU.sparse.size", "100");
    auto lines = [](const std::string &text) {
        Bytes b(text.begin(), text.end());
        b.resize(512, 0);
        Bytes packed = support::Pattern(50, 1);
        b.insert(b.end(), packed.begin(), packed.end());
        return b;
    };
    const std::string v10 = PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
                            PaxRecord("GNU.sparse.realsize", "100");
    const std::vector<Case> cases = {
        {"0.0: an offset without its numbytes", size + PaxRecord("GNU.sparse.offset", "0"), {}},
        {"0.0: a numbytes without its offset", size + PaxRecord("GNU.sparse.numbytes", "10"),
         support::Pattern(10, 1)},
        {"0.0: two offsets in a row",
         size + PaxRecord("GNU.sparse.offset", "0") + PaxRecord("GNU.sparse.offset", "5") +
             PaxRecord("GNU.sparse.numbytes", "10"),
         support::Pattern(10, 1)},
        {"0.1: an odd count of numbers", size + PaxRecord("GNU.sparse.map", "0,10,20"),
         support::Pattern(10, 1)},
        {"0.1: a letter in the map", size + PaxRecord("GNU.sparse.map", "0,1x"),
         support::Pattern(10, 1)},
        {"0.1: an empty number", size + PaxRecord("GNU.sparse.map", "0,,10"),
         support::Pattern(10, 1)},
        {"0.1: a number past 64 bits", size + PaxRecord("GNU.sparse.map", "0,184467440737095516160"),
         support::Pattern(10, 1)},
        {"1.0: a letter in the map", v10, lines("1\n0\n5x\n")},
        {"1.0: a map longer than the data", v10, lines("1000\n0\n5\n")},
        {"1.0: no newline after a number", v10, lines("1\n0\n5")},
        {"1.0: a number past 64 bits", v10, lines("1\n0\n184467440737095516160\n")},
        {"a version not read", PaxRecord("GNU.sparse.major", "2") + PaxRecord("GNU.sparse.minor", "0") +
                                   PaxRecord("GNU.sparse.realsize", "100"),
         lines("1\n0\n5\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.note);
        TarMember m;
        m.name = "disk.img";
        m.data = c.data;
        support::ArchiveSession s(support::LinkedPlugin(),
                                  support::MakeTar({support::RecordMember('x', c.records), m, After()}),
                                  FLT_TYPE_TAR);
        ASSERT_TRUE(s.opened());
        const support::ListOutcome out = s.ListAll();
        ASSERT_EQ(out.rows.size(), 2u);
        EXPECT_EQ(out.rows[0].values[0], 100u);
        const support::ExtractOutcome e = s.Extract(0);
        EXPECT_EQ(e.flag, 1u);
        EXPECT_TRUE(e.bytes.empty()) << e.bytes.size() << " bytes written";
        EXPECT_EQ(s.Extract(1).bytes, After().data);
    }
}

}  // namespace
