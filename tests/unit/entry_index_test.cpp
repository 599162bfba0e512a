// The EntryIndex: one header position per listed row, slot n for row n.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/memory.h"
#include "reader/reader.h"
#include "tar/tar.h"

namespace {

using tarflt::kFail;
using tarflt::kOk;

// A record with a fresh index, as the open leaves it.
class EntryIndex : public ::testing::Test {
protected:
    void SetUp() override {
        proc = FltAllocProc();
        ASSERT_NE(proc, nullptr);
        proc->compressed = 0;
        proc->saveData.entryNumber = 9;
        proc->indexCount = 3;
        ASSERT_EQ(tarflt::AllocateEntryIndex(proc), kOk);
    }
    void TearDown() override {
        tarflt::platform::FailAllocationAfter(0);
        FltStreamClose(nullptr, proc);
        FltFreeProc(proc);
    }
    static StreamPos Row(uint32_t n) { return StreamPos{1000 + 512 * n, n}; }
    void AppendRows(uint32_t from, uint32_t to) {
        for (uint32_t n = from; n < to; ++n) ASSERT_EQ(tarflt::AppendEntryPos(Row(n), proc), kOk);
    }
    // The answer for `number`, or {0xDEAD, 0xDEAD} when nothing is found.
    StreamPos Find(uint32_t number) {
        StreamPos pos{0xDEAD, 0xDEAD};
        if (tarflt::FindEntryPos(number, &pos, proc)) {
            return pos;
        }
        EXPECT_EQ(pos.base, 0xDEADu) << "nothing found, nothing written";
        return pos;
    }
    bool Found(uint32_t number) {
        StreamPos pos;
        bool found = tarflt::FindEntryPos(number, &pos, proc);
        return found;
    }
    // Fills every slot of the block with a plausible position, as stale
    // memory of an earlier stream might hold.
    void FillBlockWithStaleSlots() {
        auto *slots = static_cast<uint32_t *>(tarflt::platform::GlobalLock(proc->indexHandle));
        for (uint32_t i = 0; i < 2u * proc->indexCapacity; ++i) slots[i] = 512;
        tarflt::platform::GlobalUnlock(proc->indexHandle);
    }
    FilterProc *proc = nullptr;
};

TEST_F(EntryIndex, StartsEmptyWithRoomFor64) {
    EXPECT_NE(proc->indexHandle, nullptr);
    EXPECT_EQ(proc->saveData.entryNumber, 0);
    EXPECT_EQ(proc->indexCount, 0);
    EXPECT_EQ(proc->indexCapacity, 64);
    tarflt::ReleaseEntryIndex(proc);
    EXPECT_EQ(proc->indexHandle, nullptr);
}

// The index, the record block and the row table are all asked for; a refusal
// of any releases the others.
TEST(EntryIndexAllocation, EveryFailedAllocationReleasesAllObtained) {
    constexpr uint32_t kBlocks = 3;
    for (uint32_t failing = 1; failing <= kBlocks; ++failing) {
        FilterProc *proc = FltAllocProc();
        ASSERT_NE(proc, nullptr);
        const int32_t live = tarflt::platform::LiveBlockCount();
        const uint32_t before = tarflt::platform::AllocationCount();
        tarflt::platform::FailAllocationAfter(failing);
        EXPECT_EQ(tarflt::AllocateRecordBuffers(proc), kFail) << failing;
        tarflt::platform::FailAllocationAfter(0);
        EXPECT_EQ(tarflt::platform::AllocationCount() - before, kBlocks) << failing;
        EXPECT_EQ(tarflt::platform::LiveBlockCount(), live) << failing;
        EXPECT_EQ(proc->indexHandle, nullptr);
        EXPECT_EQ(proc->recordBlockHandle, nullptr);
        EXPECT_EQ(proc->rowTableHandle, nullptr);
        EXPECT_FALSE(tarflt::HasRecordBuffers(proc));
        FltFreeProc(proc);
    }
}

TEST_F(EntryIndex, FirstRowGoesToSlotZero) {
    EXPECT_EQ(proc->indexCapacity, 64);
    AppendRows(0, 1);
    EXPECT_EQ(proc->saveData.entryNumber, 1);
    EXPECT_EQ(proc->indexCount, 1);
    StreamPos p = Find(0);
    EXPECT_EQ(p.base, Row(0).base);
    EXPECT_EQ(p.offset, Row(0).offset);
}

TEST_F(EntryIndex, Row65DoublesTheBlockOnce) {
    uint32_t before = tarflt::platform::AllocationCount();
    AppendRows(0, 64);
    EXPECT_EQ(tarflt::platform::AllocationCount(), before) << "64 rows fit the first block";
    EXPECT_EQ(proc->indexCapacity, 64);
    AppendRows(64, 65);
    EXPECT_EQ(tarflt::platform::AllocationCount(), before + 1) << "one resize at row 65";
    EXPECT_EQ(proc->indexCapacity, 128);
    EXPECT_EQ(proc->indexCount, 65);
    // The block holds 128 slots: the last one can be written and read back
    // (the memory layer sizes blocks exactly, so the sanitizers see overruns).
    AppendRows(65, 128);
    EXPECT_EQ(proc->indexCapacity, 128);
    for (uint32_t n : {0u, 63u, 64u, 127u}) {
        StreamPos p = Find(n);
        EXPECT_EQ(p.base, Row(n).base) << n;
        EXPECT_EQ(p.offset, Row(n).offset) << n;
    }
}

TEST_F(EntryIndex, RereadFromSavedPointOnlyCounts) {
    AppendRows(0, 10);
    proc->saveData.entryNumber = 4;  // the host restores the save data of row 3
    for (uint32_t n = 4; n < 10; ++n) {
        ASSERT_EQ(tarflt::AppendEntryPos(StreamPos{7, 7}, proc), kOk);
        EXPECT_EQ(proc->saveData.entryNumber, n + 1);
        EXPECT_EQ(proc->indexCount, 10);
    }
    for (uint32_t n = 4; n < 10; ++n) EXPECT_EQ(Find(n).base, Row(n).base) << n;
    ASSERT_EQ(tarflt::AppendEntryPos(Row(10), proc), kOk);
    EXPECT_EQ(proc->indexCount, 11);
    EXPECT_EQ(Find(10).base, Row(10).base);
}

TEST_F(EntryIndex, FindsNothingAtOrBeyondTheCount) {
    EXPECT_FALSE(Found(0)) << "empty index";
    AppendRows(0, 1);
    EXPECT_TRUE(Found(0));
    for (uint32_t n : {1u, 64u, 65535u, 65536u, 65537u, 0xFFFFFFFFu}) EXPECT_FALSE(Found(n)) << n;
}

TEST_F(EntryIndex, FailedResizeKeepsEverything) {
    AppendRows(0, 64);
    tarflt::platform::FailAllocationAfter(1);
    EXPECT_EQ(tarflt::AppendEntryPos(Row(64), proc), kFail);
    EXPECT_EQ(proc->indexCapacity, 64);
    EXPECT_EQ(proc->indexCount, 64);
    EXPECT_EQ(proc->saveData.entryNumber, 64);
    for (uint32_t n = 0; n < 64; ++n) {
        StreamPos p = Find(n);
        EXPECT_EQ(p.base, Row(n).base) << n;
        EXPECT_EQ(p.offset, Row(n).offset) << n;
    }
    // Once memory is there again the row is recorded.
    EXPECT_EQ(tarflt::AppendEntryPos(Row(64), proc), kOk);
    EXPECT_EQ(Find(64).base, Row(64).base);
}

// Regression: slots skipped by a restored entry number were answered from stale memory.
TEST_F(EntryIndex, SlotsNeverWrittenAreNeverAnswered) {
    FillBlockWithStaleSlots();
    AppendRows(0, 3);
    proc->saveData.entryNumber = 10;  // save data of an earlier open
    ASSERT_EQ(tarflt::AppendEntryPos(Row(10), proc), kOk);
    EXPECT_EQ(proc->indexCount, 11);
    EXPECT_EQ(proc->saveData.entryNumber, 11);
    for (uint32_t n = 0; n < 3; ++n) EXPECT_TRUE(Found(n)) << n;
    for (uint32_t n = 3; n < 10; ++n) EXPECT_FALSE(Found(n)) << n;
    EXPECT_EQ(Find(10).base, Row(10).base);
}

TEST_F(EntryIndex, JumpBeyondTheBlockGrowsAndMarksTheGap) {
    AppendRows(0, 2);
    proc->saveData.entryNumber = 300;
    ASSERT_EQ(tarflt::AppendEntryPos(Row(300), proc), kOk);
    EXPECT_EQ(proc->indexCapacity, 512);
    EXPECT_EQ(proc->indexCount, 301);
    EXPECT_TRUE(Found(1));
    EXPECT_FALSE(Found(2));
    EXPECT_FALSE(Found(299));
    EXPECT_EQ(Find(300).base, Row(300).base);
}

TEST_F(EntryIndex, HoldsAtMost32768Slots) {
    proc->saveData.entryNumber = 32767;
    ASSERT_EQ(tarflt::AppendEntryPos(Row(32767), proc), kOk);
    EXPECT_EQ(proc->indexCapacity, 32768);
    EXPECT_EQ(proc->indexCount, 32768);
    EXPECT_EQ(tarflt::AppendEntryPos(Row(32768), proc), kFail);
    EXPECT_EQ(proc->indexCapacity, 32768);
    EXPECT_EQ(proc->indexCount, 32768);
    EXPECT_EQ(proc->saveData.entryNumber, 32768);
    EXPECT_EQ(Find(32767).base, Row(32767).base);

    proc->saveData.entryNumber = 40000;
    EXPECT_EQ(tarflt::AppendEntryPos(Row(1), proc), kFail);
    EXPECT_EQ(proc->indexCount, 32768);
}

TEST_F(EntryIndex, FindLeavesTheIndexUnlocked) {
    AppendRows(0, 1);
    // A slot found, a slot past the count: neither keeps a lock, so one lock
    // and one unlock leave the block unlocked.
    for (uint32_t number : {0u, 1u}) {
        StreamPos p;
        EXPECT_EQ(tarflt::FindEntryPos(number, &p, proc), number == 0);
        ASSERT_NE(tarflt::platform::GlobalLock(proc->indexHandle), nullptr);
        EXPECT_FALSE(tarflt::platform::GlobalUnlock(proc->indexHandle)) << "slot " << number;
    }
}

}  // namespace
