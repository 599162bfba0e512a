// Rows past 65,535: numbers are 32-bit, the save data keep their low 16
// bits, and the listing works the whole number out again, in the open that
// took them (from the index) and in a new one (by walking there first).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "archive_session.h"
#include "linked.h"
#include "platform/record.h"
#include "lzw_encoder.h"
#include "tar_writer.h"

namespace {

using support::ArchiveSession;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRows = 65600;

std::string NameOf(uint32_t n) {
    char name[16];
    std::snprintf(name, sizeof name, "d/%05u", n);
    return name;
}

// The rows that carry data, so that an extraction shows which member it
// wrote; every other member is empty (one header block).
bool HasData(uint32_t n) {
    return n < 4 || (n >= 98 && n <= 104) || (n >= 65530 && n <= 65545) || n == kRows - 1;
}
Bytes DataOf(uint32_t n) { return HasData(n) ? support::Pattern(5 + n % 40, n) : Bytes(); }

// 65,600 members, 34 MB, made once.
const Bytes &ManyMembers() {
    static const Bytes tar = [] {
        std::vector<support::TarMember> members(kRows);
        for (uint32_t n = 0; n < kRows; ++n) {
            members[n].name = NameOf(n);
            members[n].data = DataOf(n);
        }
        return support::MakeTar(members);
    }();
    return tar;
}

// The same compressed, without a clear code (one run of 34 MB): the
// positions after row 65,535 lie far into the run, reached through restart
// points.
const Bytes &ManyMembersCompressed() {
    static const Bytes file = support::LzwCompress(ManyMembers());
    return file;
}

// A host that lists in pages ending after chosen rows and keeps the save
// data it gets after each page, by the number of the last row.
struct Pager {
    explicit Pager(ArchiveSession &s) : session(s) {
        s.recorder.keepCalls = false;
        s.session.answers = [this](uint32_t code) -> int32_t {
            if (code != FLT_STATUS_ROW) return 0;
            ++rowsSeen;
            return rowsSeen == pageEnd ? 1 : 0;
        };
    }
    // Lists the rows up to and including `last` (from the save data held),
    // keeping the save data after it; the rows the call gave.
    std::vector<std::string> ListTo(uint32_t last) {
        const size_t before = session.recorder.rows.size();
        pageEnd = rowsSeen + (last + 1 - next);
        EXPECT_EQ(session.Read(), 0);
        next = last + 1;
        saves[last] = session.SaveData();
        std::vector<std::string> paths;
        for (size_t i = before; i < session.recorder.rows.size(); ++i)
            paths.push_back(session.recorder.rows[i].texts.at(0));
        return paths;
    }
    // Restores the save data taken after row `row` and lists `count` rows.
    std::vector<std::string> ResumeAfter(uint32_t row, uint32_t count, const StreamSaveData &saved) {
        session.Restore(saved);
        next = row + 1;
        return ListTo(row + count);
    }
    ArchiveSession &session;
    uint32_t rowsSeen = 0, pageEnd = 0, next = 0;
    std::map<uint32_t, StreamSaveData> saves;
};

std::vector<std::string> Names(uint32_t from, uint32_t count) {
    std::vector<std::string> out;
    for (uint32_t n = from; n < from + count; ++n) out.push_back(NameOf(n));
    return out;
}

void ExpectExtracts(ArchiveSession &s, uint32_t row) {
    const support::ExtractOutcome out = s.Extract(row);
    EXPECT_EQ(out.flag, 0u) << row;
    EXPECT_EQ(out.bytes, DataOf(row)) << row;
}

// Paging across row 65,536 both ways, in the open that listed the rows and
// in a new one: every row keeps its number, its save data bring back the
// row after it, and it extracts its own member.
class ManyRows : public ::testing::TestWithParam<bool> {
protected:
    const Bytes &Archive() const { return GetParam() ? ManyMembersCompressed() : ManyMembers(); }
    uint16_t Type() const { return GetParam() ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR; }
};
INSTANTIATE_TEST_SUITE_P(Input, ManyRows, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Compressed" : "Plain"; });

TEST_P(ManyRows, PagingAcrossRow65536BothWaysInTheSameOpenAndInANewOne) {
    const Bytes &tar = Archive();
    ArchiveSession s(support::LinkedPlugin(), tar, Type());
    ASSERT_TRUE(s.opened());
    Pager pager(s);
    EXPECT_EQ(pager.ListTo(100).size(), 101u);
    for (uint32_t last : {65534u, 65535u, 65536u, 65537u, 65540u}) pager.ListTo(last);
    pager.ListTo(kRows - 1);
    ASSERT_EQ(s.recorder.rows.size(), static_cast<size_t>(kRows));
    EXPECT_EQ(s.proc->tar.index.count, kRows);
    EXPECT_EQ(pager.saves[65535].entryNumber, 0) << "65,536 modulo 65,536";
    EXPECT_EQ(pager.saves[65536].entryNumber, 1);
    for (uint32_t row : {0u, 3u, 101u, 65535u, 65536u, 65537u, kRows - 1}) ExpectExtracts(s, row);

    // Back and forth in the same open.
    EXPECT_EQ(pager.ResumeAfter(65536, 2, pager.saves[65536]), Names(65537, 2));
    EXPECT_EQ(pager.ResumeAfter(100, 3, pager.saves[100]), Names(101, 3));
    EXPECT_EQ(pager.ResumeAfter(65535, 2, pager.saves[65535]), Names(65536, 2));
    EXPECT_EQ(pager.ResumeAfter(65534, 1, pager.saves[65534]), Names(65535, 1));
    EXPECT_EQ(s.proc->tar.index.count, kRows) << "no row recorded twice";
    ExpectExtracts(s, 65536);

    // A new open: the rows up to the saved position are recorded on the way.
    ArchiveSession t(support::LinkedPlugin(), tar, Type());
    ASSERT_TRUE(t.opened());
    Pager again(t);
    EXPECT_EQ(again.ResumeAfter(65540, 3, pager.saves[65540]), Names(65541, 3));
    EXPECT_EQ(t.proc->tar.index.count, 65544u);
    for (uint32_t row : {0u, 101u, 65536u, 65541u}) ExpectExtracts(t, row);
    EXPECT_EQ(again.ResumeAfter(100, 2, pager.saves[100]), Names(101, 2));
    EXPECT_EQ(again.ResumeAfter(65535, 1, pager.saves[65535]), Names(65536, 1));

    // Save data whose number does not fit their position are refused.
    StreamSaveData wrong = pager.saves[65536];
    wrong.entryNumber = 2;
    t.Restore(wrong);
    const uint32_t failures = t.recorder.failures;
    EXPECT_EQ(t.Read(), 1);
    EXPECT_EQ(t.recorder.failures, failures + 1);
}

}  // namespace
