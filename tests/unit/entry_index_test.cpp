// The EntryIndex: every listed row in order, none missing, with its header
// position, the size it showed and its path hash; and the link table that
// a hard link's target is found in.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/memory.h"
#include "reader/reader.h"
#include "tar/tar.h"

namespace {

using tarflt::kFail;
using tarflt::kOk;
using tarflt::Lookup;
using tarflt::RowRecord;

// A record with a fresh index, as the open leaves it; `compressed` picks the
// position form (compressed positions keep their runs' restart points apart).
class EntryIndex : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        proc = FltAllocProc();
        ASSERT_NE(proc, nullptr);
        proc->reader.compressed = GetParam() ? 1 : 0;
        proc->tar.pathKeyHeld = 1;
        proc->saveData.pos = StreamPos{3, 0};
        ASSERT_EQ(tarflt::AllocateEntryIndex(proc, proc->saveData.pos), kOk);
    }
    void TearDown() override {
        tarflt::platform::FailAllocationAfter(0);
        tarflt::ReleaseEntryIndex(proc);
        FltFreeProc(proc);
    }
    // Row n's header: plain input a file position; compressed input a new
    // restart point every 1000 rows.
    StreamPos Pos(uint32_t n) const {
        if (proc->reader.compressed == 1) return StreamPos{100 + 7 * (n / 1000), 512 * (n % 1000) + 17};
        return StreamPos{1024 + 512 * n, 0};
    }
    static uint64_t Hash(uint32_t n) { return (n + 1) * 0x9E3779B97F4A7C15ull; }
    tarflt::Status Append(uint32_t n, uint32_t target) {
        return tarflt::AppendRow(RowRecord{Pos(n), n * 3, Hash(n), target}, proc);
    }
    void AppendRows(uint32_t from, uint32_t to) {
        for (uint32_t n = from; n < to; ++n) ASSERT_EQ(Append(n, n), kOk) << n;
    }
    void ExpectRow(uint32_t n) {
        StreamPos p{0xDEAD, 0xDEAD};
        ASSERT_TRUE(tarflt::RowPosition(n, &p, proc)) << n;
        EXPECT_EQ(p.base, Pos(n).base) << n;
        EXPECT_EQ(p.offset, Pos(n).offset) << n;
        uint32_t shown = 0;
        ASSERT_TRUE(tarflt::RecordedRowSize(n, &shown, proc)) << n;
        EXPECT_EQ(shown, n * 3) << n;
    }
    FilterProc *proc = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Input, EntryIndex, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Compressed" : "Plain"; });

TEST_P(EntryIndex, StartsEmptyWithRoomFor64AndTheWalkAtTheStart) {
    EXPECT_NE(proc->tar.index.directory, nullptr);
    EXPECT_EQ(proc->tar.index.count, 0u);
    EXPECT_EQ(proc->tar.index.capacity, 64u);
    EXPECT_EQ(proc->tar.index.bucketCount, 0u);
    EXPECT_EQ(proc->tar.index.frontierPos.base, 3u);
    EXPECT_EQ(proc->tar.index.frontierRow, 0u);
    EXPECT_EQ(proc->listing.rowNumber, 0u);
    StreamPos p;
    EXPECT_FALSE(tarflt::FindEntryPos(0, &p, proc));
    EXPECT_EQ(tarflt::FirstRowAtOrAfter(StreamPos{0, 0}, proc), 0u);
}

// The directory, the first chunk and the record block are all asked for; a
// refusal of any releases the others.
TEST(EntryIndexAllocation, EveryFailedAllocationReleasesAllObtained) {
    constexpr uint32_t kBlocks = 3;
    for (uint32_t failing = 1; failing <= kBlocks; ++failing) {
        FilterProc *proc = FltAllocProc();
        ASSERT_NE(proc, nullptr);
        const int32_t live = tarflt::platform::LiveBlockCount();
        const uint32_t before = tarflt::platform::AllocationCount();
        tarflt::platform::FailAllocationAfter(failing);
        EXPECT_EQ(tarflt::AllocateRecordBuffers(proc, proc->saveData.pos), kFail) << failing;
        tarflt::platform::FailAllocationAfter(0);
        EXPECT_EQ(tarflt::platform::AllocationCount() - before, kBlocks) << failing;
        EXPECT_EQ(tarflt::platform::LiveBlockCount(), live) << failing;
        EXPECT_EQ(proc->tar.index.directory, nullptr);
        EXPECT_EQ(proc->tar.recordBlockHandle, nullptr);
        EXPECT_FALSE(tarflt::HasRecordBuffers(proc));
        FltFreeProc(proc);
    }
}

// The first chunk doubles from 64 rows to 4096; every later 4096 rows take
// one allocation of their own, and the rows before keep their places. Past
// row 65,535 nothing changes: row numbers are 32-bit.
TEST_P(EntryIndex, GrowsByChunksPastRow65536) {
    // Compressed positions: the run table grows to 24, 36, 54 and 81 runs
    // for the 70 runs below (16 at first).
    const uint32_t firstRuns = 0;
    const uint32_t moreRuns = proc->reader.compressed == 1 ? 4u : 0u;
    const uint32_t before = tarflt::platform::AllocationCount();
    AppendRows(0, 64);
    EXPECT_EQ(tarflt::platform::AllocationCount() - before, firstRuns) << "64 rows fit the first chunk";
    AppendRows(64, 65);
    EXPECT_EQ(proc->tar.index.capacity, 128u);
    AppendRows(65, 4096);
    EXPECT_EQ(proc->tar.index.capacity, 4096u);
    EXPECT_EQ(tarflt::platform::AllocationCount() - before, firstRuns + 6u) << "64 -> 128 -> ... -> 4096";
    AppendRows(4096, 70000);
    EXPECT_EQ(proc->tar.index.count, 70000u);
    EXPECT_EQ(proc->tar.index.capacity, 18u * 4096u);
    // 17 more chunks and one growth of the directory (16 chunks at first).
    EXPECT_EQ(tarflt::platform::AllocationCount() - before, firstRuns + 6u + 17u + 1u + moreRuns);
    for (uint32_t n : {0u, 63u, 64u, 4095u, 4096u, 65535u, 65536u, 65537u, 69999u}) ExpectRow(n);
    for (uint32_t n : {0u, 999u, 1000u, 65536u, 69999u}) {
        EXPECT_EQ(tarflt::FirstRowAtOrAfter(Pos(n), proc), n);
        StreamPos just{Pos(n).base, Pos(n).offset + 1};
        EXPECT_EQ(tarflt::FirstRowAtOrAfter(just, proc), n + 1);
    }
    EXPECT_EQ(tarflt::FirstRowAtOrAfter(StreamPos{0xFFFFFFFFu, 0}, proc), 70000u);
    StreamPos p;
    EXPECT_FALSE(tarflt::FindEntryPos(70000, &p, proc));
}

TEST_P(EntryIndex, FailedGrowthKeepsEveryRow) {
    // At the first chunk's doubling, and at a new chunk.
    for (uint32_t edge : {64u, 4096u}) {
        AppendRows(proc->tar.index.count, edge);
        tarflt::platform::FailAllocationAfter(1);
        EXPECT_EQ(Append(edge, edge), kFail) << edge;
        tarflt::platform::FailAllocationAfter(0);
        EXPECT_EQ(proc->tar.index.count, edge);
        ExpectRow(edge - 1);
        StreamPos p;
        EXPECT_FALSE(tarflt::RowPosition(edge, &p, proc));
        // Once memory is there again the row is recorded.
        ASSERT_EQ(Append(edge, edge), kOk) << edge;
        ExpectRow(edge);
    }
}

// Rows are recorded in order: a target that is no earlier row, or a row
// past 2^32 - 1, is refused before anything is written.
TEST_P(EntryIndex, RefusesTargetsAheadAndTheRowPastTheLast) {
    AppendRows(0, 3);
    EXPECT_EQ(Append(3, 4), kFail);
    EXPECT_EQ(Append(3, 3), kOk);
    EXPECT_EQ(Append(4, 2), kOk);
    StreamPos p;
    ASSERT_TRUE(tarflt::FindEntryPos(4, &p, proc)) << "without a link table a row is its own";
    const uint32_t count = proc->tar.index.count;
    proc->tar.index.count = tarflt::kIndexMaxRows;
    EXPECT_EQ(Append(5, tarflt::kIndexMaxRows), kFail);
    proc->tar.index.count = count;
    EXPECT_EQ(proc->tar.index.count, 5u);
}

// The link table appears with the first lookup, for every row listed so
// far; later rows join it as they come, through several doublings of the
// buckets, and the newest row of a path is the one found.
TEST_P(EntryIndex, LinkTableAppearsWithTheFirstLookup) {
    AppendRows(0, 500);
    EXPECT_EQ(proc->tar.index.bucketCount, 0u) << "no link yet: 15 bytes a row";
    uint32_t row = 0, shown = 0;
    EXPECT_EQ(tarflt::FindRowByPath(Hash(7), &row, &shown, proc), Lookup::kFound);
    EXPECT_EQ(row, 7u);
    EXPECT_EQ(shown, 21u);
    EXPECT_EQ(proc->tar.index.bucketCount, 1024u);
    EXPECT_EQ(tarflt::FindRowByPath(Hash(600), &row, &shown, proc), Lookup::kNotFound);
    // Row 500 is a link to row 7; row 501 has row 7's path again.
    ASSERT_EQ(tarflt::AppendRow(RowRecord{Pos(500), 21, Hash(500), 7}, proc), kOk);
    ASSERT_EQ(tarflt::AppendRow(RowRecord{Pos(501), 4, Hash(7), 501}, proc), kOk);
    AppendRows(502, 9000);
    EXPECT_EQ(proc->tar.index.bucketCount, 8192u) << "doubled at 2050, 4098 and 8194 rows";
    for (uint32_t n : {0u, 499u, 502u, 4095u, 4096u, 8999u}) {
        ASSERT_EQ(tarflt::FindRowByPath(Hash(n), &row, &shown, proc), Lookup::kFound) << n;
        EXPECT_EQ(row, n);
        EXPECT_EQ(shown, n * 3);
    }
    ASSERT_EQ(tarflt::FindRowByPath(Hash(7), &row, &shown, proc), Lookup::kFound);
    EXPECT_EQ(row, 501u) << "the newest row of the path";
    EXPECT_EQ(shown, 4u);
    // A link to a link finds the first target.
    ASSERT_EQ(tarflt::FindRowByPath(Hash(500), &row, &shown, proc), Lookup::kFound);
    EXPECT_EQ(row, 7u);
    StreamPos p{0, 0};
    ASSERT_TRUE(tarflt::FindEntryPos(500, &p, proc));
    EXPECT_EQ(p.base, Pos(7).base);
    EXPECT_EQ(p.offset, Pos(7).offset);
    ASSERT_TRUE(tarflt::RowPosition(500, &p, proc)) << "its own header stays recorded";
    EXPECT_EQ(p.offset, Pos(500).offset);
}

TEST_P(EntryIndex, LinkTableWithoutMemoryFindsNoRoomAndLeavesNothing) {
    AppendRows(0, 5000);
    const int32_t live = tarflt::platform::LiveBlockCount();
    for (uint32_t failing : {1u, 2u, 3u}) {
        tarflt::platform::FailAllocationAfter(failing);
        uint32_t row = 0, shown = 0;
        EXPECT_EQ(tarflt::FindRowByPath(Hash(1), &row, &shown, proc), Lookup::kNoRoom) << failing;
        tarflt::platform::FailAllocationAfter(0);
        EXPECT_EQ(tarflt::platform::LiveBlockCount(), live) << failing;
        EXPECT_EQ(proc->tar.index.bucketCount, 0u);
    }
    uint32_t row = 0, shown = 0;
    EXPECT_EQ(tarflt::FindRowByPath(Hash(4999), &row, &shown, proc), Lookup::kFound);
    EXPECT_EQ(row, 4999u);
    proc->tar.pathKeyHeld = 0;
    EXPECT_EQ(tarflt::FindRowByPath(Hash(4999), &row, &shown, proc), Lookup::kNoKey);
}

TEST_P(EntryIndex, LookupsLeaveEveryBlockUnlocked) {
    AppendRows(0, 5000);
    uint32_t row = 0, shown = 0;
    ASSERT_EQ(tarflt::FindRowByPath(Hash(4500), &row, &shown, proc), Lookup::kFound);
    StreamPos p;
    ASSERT_TRUE(tarflt::FindEntryPos(4500, &p, proc));
    EXPECT_EQ(tarflt::FirstRowAtOrAfter(Pos(4000), proc), 4000u);
    // One lock and one unlock of each block leave it unlocked.
    for (FltMemHandle h : {proc->tar.index.directory, proc->tar.index.buckets, proc->tar.index.runs}) {
        if (h == nullptr) continue;
        ASSERT_NE(tarflt::platform::GlobalLock(h), nullptr);
        EXPECT_FALSE(tarflt::platform::GlobalUnlock(h));
    }
}

TEST(PositionOrder, RestartPointFirstThenOffset) {
    EXPECT_TRUE(tarflt::PositionBefore(StreamPos{3, 900}, StreamPos{4, 0}));
    EXPECT_TRUE(tarflt::PositionBefore(StreamPos{4, 0}, StreamPos{4, 1}));
    EXPECT_FALSE(tarflt::PositionBefore(StreamPos{4, 1}, StreamPos{4, 1}));
    EXPECT_FALSE(tarflt::PositionBefore(StreamPos{5, 0}, StreamPos{4, 0xFFFFFFFFu}));
}

}  // namespace
