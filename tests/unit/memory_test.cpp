// The memory services: fixed and movable blocks, zero-fill, lock and
// unlock, resizing, release, and the test controls (a refused allocation,
// the count of live blocks). The same tests run against the kernel's
// services on Win32 and against our own layer elsewhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/memory.h"

namespace {

namespace platform = tarflt::platform;
using platform::Handle;

// Small enough to differ clearly from kLarge, so that growing from one to the other adds 32,668
// bytes and forces a real resize.
constexpr size_t kSmall = 100;
constexpr size_t kLarge = 32768;  // the size of an LZW block

// Switches the allocation failure off again whatever a test leaves behind.
class Memory : public ::testing::Test {
protected:
    // The count is taken per test and compared as a difference, so blocks that were live before
    // the test do not matter.
    void SetUp() override { liveBefore_ = platform::LiveBlockCount(); }
    void TearDown() override {
        // Runs even when an ASSERT has ended the test early. A failure that was armed but not yet
        // used up would otherwise refuse an allocation in the next test.
        platform::FailAllocationAfter(0);
        EXPECT_EQ(platform::LiveBlockCount(), liveBefore_) << "a block was left behind";
    }
    int32_t liveBefore_ = 0;
};

// Byte i becomes seed + 31 * i modulo 256, so seed 3 gives 3, 34, 65 and so on. As 31 is odd, the
// values repeat only after 256 bytes, and contents moved by a few bytes show up.
void Fill(void *data, size_t n, uint8_t seed) {
    auto *bytes = static_cast<uint8_t *>(data);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31);
}
// Must use the same formula as Fill. A byte depends on its index and the seed but not on n, so a
// prefix of a filled block can be checked by itself, which the resizing tests rely on.
bool Holds(const void *data, size_t n, uint8_t seed) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != static_cast<uint8_t>(seed + i * 31)) return false;
    return true;
}
bool AllZero(const void *data, size_t n) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

TEST_F(Memory, ZeroInitFillsFixedAndMovableBlocks) {
    for (uint32_t kind : {platform::kMemFixed, platform::kMemMoveable}) {
        // Dirty the heap first, so that zeros cannot come from fresh pages.
        Handle dirty = platform::GlobalAlloc(kind, kLarge);
        ASSERT_NE(dirty, nullptr);
        Fill(platform::GlobalLock(dirty), kLarge, 0x11);
        platform::GlobalUnlock(dirty);
        platform::GlobalFree(dirty);

        // Asks for the size that was just dirtied and freed, which gives the allocator the chance
        // to hand back the same memory with 0x11-based contents still in it.
        Handle h = platform::GlobalAlloc(kind | platform::kMemZeroInit, kLarge);
        ASSERT_NE(h, nullptr) << "flags " << kind;
        void *data = platform::GlobalLock(h);
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(AllZero(data, kLarge)) << "flags " << kind;
        platform::GlobalUnlock(h);
        // A null result means that the block was released.
        EXPECT_EQ(platform::GlobalFree(h), nullptr);
    }
}

TEST_F(Memory, FixedBlockLocksToTheSameAddressEveryTime) {
    Handle h = platform::GlobalAlloc(platform::kMemFixed, kSmall);
    ASSERT_NE(h, nullptr);
    void *first = platform::GlobalLock(h);
    // Locked a second time without an unlock in between. Both locks have to be undone before the
    // third one further down, which checks that the address also survives a full release of the
    // locks.
    void *second = platform::GlobalLock(h);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    platform::GlobalUnlock(h);
    platform::GlobalUnlock(h);
    EXPECT_EQ(platform::GlobalLock(h), first);
    platform::GlobalUnlock(h);
    platform::GlobalFree(h);
}

TEST_F(Memory, MovableBlockKeepsItsContentsAcrossUnlockAndLock) {
    Handle h = platform::GlobalAlloc(platform::kMemMoveable, kLarge);
    ASSERT_NE(h, nullptr);
    void *data = platform::GlobalLock(h);
    ASSERT_NE(data, nullptr);
    Fill(data, kLarge, 3);
    platform::GlobalUnlock(h);
    // The pointer from the first lock is dropped and taken afresh, because a movable block may lie
    // elsewhere once it is unlocked. Only the contents have to be the same.
    data = platform::GlobalLock(h);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(Holds(data, kLarge, 3));
    platform::GlobalUnlock(h);
    platform::GlobalFree(h);
}

TEST_F(Memory, UnlockTellsWhetherTheMovableBlockStaysLocked) {
    Handle h = platform::GlobalAlloc(platform::kMemMoveable, kSmall);
    ASSERT_NE(h, nullptr);
    // Two locks bring the count to 2. The first unlock leaves 1 and returns true, the second
    // leaves 0 and returns false, so false here means "no longer locked" and not an error.
    ASSERT_NE(platform::GlobalLock(h), nullptr);
    ASSERT_NE(platform::GlobalLock(h), nullptr);
    EXPECT_TRUE(platform::GlobalUnlock(h));   // one lock remains
    EXPECT_FALSE(platform::GlobalUnlock(h));  // now unlocked
    platform::GlobalFree(h);
}

TEST_F(Memory, NullHandleLocksToNull) {
    EXPECT_EQ(platform::GlobalLock(nullptr), nullptr);
    EXPECT_FALSE(platform::GlobalUnlock(nullptr));
    // Unlike realloc in the C library, resizing a null handle does not allocate a new block;
    // TearDown would also report one as left behind.
    EXPECT_EQ(platform::GlobalReAlloc(nullptr, kSmall, platform::kMemMoveable), nullptr);
    EXPECT_EQ(platform::GlobalFree(nullptr), nullptr);
}

TEST_F(Memory, ReAllocKeepsTheContentsWhenGrowingAndShrinking) {
    Handle h = platform::GlobalAlloc(platform::kMemMoveable, kSmall);
    ASSERT_NE(h, nullptr);
    Fill(platform::GlobalLock(h), kSmall, 9);
    platform::GlobalUnlock(h);

    // The result replaces h, since a resize may return another handle. Here a failed resize would
    // lose the old one, but the ASSERT ends the test in that case.
    h = platform::GlobalReAlloc(h, kLarge, platform::kMemMoveable);
    ASSERT_NE(h, nullptr);
    void *data = platform::GlobalLock(h);
    ASSERT_NE(data, nullptr);
    // Only the first 100 bytes are compared: without kMemZeroInit the contents of the growth are
    // not defined. The whole block is then filled again, so that the shrink below starts from
    // known bytes.
    EXPECT_TRUE(Holds(data, kSmall, 9));
    Fill(data, kLarge, 9);
    platform::GlobalUnlock(h);

    h = platform::GlobalReAlloc(h, kSmall / 2, platform::kMemMoveable);
    ASSERT_NE(h, nullptr);
    data = platform::GlobalLock(h);
    ASSERT_NE(data, nullptr);
    // After the shrink to 50 bytes, the kept part must still be the start of the pattern.
    EXPECT_TRUE(Holds(data, kSmall / 2, 9));
    platform::GlobalUnlock(h);
    platform::GlobalFree(h);
}

TEST_F(Memory, ReAllocWithZeroInitClearsTheGrowth) {
    Handle h = platform::GlobalAlloc(platform::kMemMoveable, kSmall);
    ASSERT_NE(h, nullptr);
    Fill(platform::GlobalLock(h), kSmall, 1);
    platform::GlobalUnlock(h);
    h = platform::GlobalReAlloc(h, kLarge, platform::kMemMoveable | platform::kMemZeroInit);
    ASSERT_NE(h, nullptr);
    auto *data = static_cast<uint8_t *>(platform::GlobalLock(h));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(Holds(data, kSmall, 1));
    // The 32,668 bytes after the old end must be zero, while the old 100 keep their pattern: the
    // flag applies to the growth and not to the whole block.
    EXPECT_TRUE(AllZero(data + kSmall, kLarge - kSmall));
    platform::GlobalUnlock(h);
    platform::GlobalFree(h);
}

TEST_F(Memory, RefusedReAllocLeavesTheOldBlockIntact) {
    Handle h = platform::GlobalAlloc(platform::kMemMoveable, kSmall);
    ASSERT_NE(h, nullptr);
    Fill(platform::GlobalLock(h), kSmall, 5);
    platform::GlobalUnlock(h);
    int32_t live = platform::LiveBlockCount();

    // With 1, the very next attempt is refused, and that is the resize. Its null result is not
    // stored in h, because the old handle stays valid and is still needed for the lock and the
    // free below.
    platform::FailAllocationAfter(1);
    EXPECT_EQ(platform::GlobalReAlloc(h, kLarge, platform::kMemMoveable), nullptr);

    EXPECT_EQ(platform::LiveBlockCount(), live);
    void *data = platform::GlobalLock(h);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(Holds(data, kSmall, 5));
    platform::GlobalUnlock(h);
    EXPECT_EQ(platform::GlobalFree(h), nullptr);
}

TEST_F(Memory, FreeReleasesAndCountsDown) {
    int32_t live = platform::LiveBlockCount();
    Handle a = platform::GlobalAlloc(platform::kMemFixed | platform::kMemZeroInit, kSmall);
    Handle b = platform::GlobalAlloc(platform::kMemMoveable, kLarge);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(platform::LiveBlockCount(), live + 2);
    EXPECT_EQ(platform::GlobalFree(a), nullptr);
    EXPECT_EQ(platform::LiveBlockCount(), live + 1);
    EXPECT_EQ(platform::GlobalFree(b), nullptr);
    EXPECT_EQ(platform::LiveBlockCount(), live);
}

TEST_F(Memory, ReAllocDoesNotChangeTheLiveCount) {
    Handle h = platform::GlobalAlloc(platform::kMemMoveable, kSmall);
    ASSERT_NE(h, nullptr);
    int32_t live = platform::LiveBlockCount();
    // Doubles through 200, 400, 800, 1,600, 3,200 and 6,400 bytes. A resize that allocated a new
    // block and kept the old one would raise the count.
    for (size_t size = 2 * kSmall; size <= 64 * kSmall; size *= 2) {
        h = platform::GlobalReAlloc(h, size, platform::kMemMoveable);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(platform::LiveBlockCount(), live);
    }
    platform::GlobalFree(h);
}

TEST_F(Memory, FailAllocationAfterRefusesExactlyTheNthAttempt) {
    for (uint32_t n : {1u, 2u, 3u, 5u}) {
        SCOPED_TRACE(n);
        // Arming starts the count afresh, so attempt n is meant from here on, whatever the earlier
        // rounds allocated. The refusal happens once: with n = 2, attempts 3 to 6 succeed again.
        platform::FailAllocationAfter(n);
        std::vector<Handle> got;
        for (uint32_t attempt = 1; attempt <= 6; ++attempt) {
            Handle h = platform::GlobalAlloc(platform::kMemMoveable, kSmall);
            EXPECT_EQ(h == nullptr, attempt == n) << "attempt " << attempt;
            if (h != nullptr) got.push_back(h);
        }
        for (Handle h : got) platform::GlobalFree(h);
    }
}

TEST_F(Memory, FailAllocationAfterCountsReallocationsToo) {
    Handle h = platform::GlobalAlloc(platform::kMemMoveable, kSmall);
    ASSERT_NE(h, nullptr);
    uint32_t before = platform::AllocationCount();
    platform::FailAllocationAfter(2);
    Handle grown = platform::GlobalReAlloc(h, 2 * kSmall, platform::kMemMoveable);
    ASSERT_NE(grown, nullptr);
    h = grown;
    EXPECT_EQ(platform::GlobalAlloc(platform::kMemFixed, kSmall), nullptr);
    // The resize is attempt 1 and the refused allocation attempt 2. Both are counted, so
    // AllocationCount counts attempts and not successes.
    EXPECT_EQ(platform::AllocationCount(), before + 2);
    platform::GlobalFree(h);
}

TEST_F(Memory, FailAllocationAfterZeroSwitchesTheFailureOff) {
    platform::FailAllocationAfter(1);
    // Disarms the failure before any allocation has used it up; the next attempt would have been
    // refused.
    platform::FailAllocationAfter(0);
    Handle h = platform::GlobalAlloc(platform::kMemFixed, kSmall);
    EXPECT_NE(h, nullptr);
    platform::GlobalFree(h);
}

TEST_F(Memory, RefusedAllocationLeavesNoBlock) {
    int32_t live = platform::LiveBlockCount();
    platform::FailAllocationAfter(1);
    EXPECT_EQ(platform::GlobalAlloc(platform::kMemMoveable | platform::kMemZeroInit, kLarge),
              nullptr);
    EXPECT_EQ(platform::LiveBlockCount(), live);
}

}  // namespace
