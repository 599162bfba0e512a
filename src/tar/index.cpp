// The EntryIndex: for every row the open has listed, where its member's
// header lies and what a hard link to it shows.
//
// Rows are recorded in order, each under the number after the last one, so
// rows 0 to count - 1 are all recorded and none is missing. A row holds
// 15 bytes:
//   - its own header's position: for plain input the file position (its
//     offset is always 0); for compressed input the decoded offset after
//     the restart point of its run, the runs (rows between two clear codes)
//     kept apart, 8 bytes a run: the row where it begins and its restart
//     point;
//   - the size its row showed;
//   - 56 bits of its path's keyed hash (path_hash.cpp), by which a later
//     hard link finds it.
// Rows lie in chunks of 4096 (61,440 bytes), whose handles the directory
// block holds. The first chunk starts at 64 rows and doubles up to 4096;
// every later one is allocated whole. No chunk is moved once full, so the
// index grows without a second copy of itself. At the edge: 2^32 - 1 rows,
// the most a 32-bit row number counts; the row after them, like a row whose
// chunk cannot be allocated, is refused, and the index stays as it was.
//
// The link table exists from the first hard link on, for all rows: each
// row's target (the row whose data it extracts: itself for a file) and a
// chain link, 8 bytes a row in link chunks beside the row chunks, and
// bucket heads, a power of two of them, at least half as many as rows
// (doubled, the chains laid again, when the rows pass twice as many). A
// chain runs from the newest row of a bucket to older ones: each link
// points to a smaller row number, so every walk ends. Without links: 15
// bytes a row; with them 23 and an eighth, and 2 to 4 for the buckets.
//
// A member that is no row (a symbolic link, a directory, a device, ...)
// replaces earlier rows of its path: a hard link after it must not take
// their data. Such a member is taken in once, the first time a walk passes
// its header (lastShadowPos: walks meet them in stream order, and every one
// before the frontier has been passed), and only when rows lie before it
// and its path does not end in "/" (no row has such a path). Before the
// link table exists each one costs 11 bytes in the shadow list: its kept
// hash and the number of rows before it. When the table is made, the list
// is laid in with the chains, each entry marking the newest row of its
// path before it, and then released; from then on such a member marks the
// newest row of its path at once and costs nothing. The mark is a bit a
// row at the end of each link chunk (512 bytes a chunk). A lookup, always
// made after every row and member recorded so far, that finds a marked row
// as the newest of the path finds nothing: a later row of the path is
// newer than the member and unmarked, so "a" as a symbolic link, then "a"
// as a file, then a link to "a" still finds the file.
#include <cstring>

#include "platform/little_endian.h"
#include "platform/memory.h"
#include "reader/reader.h"
#include "tar.h"

namespace tarflt {

namespace {

constexpr uint32_t kChunkShift = 12;
constexpr uint32_t kChunkRows = uint32_t{1} << kChunkShift;  // 4096
constexpr uint32_t kFirstChunkRows = 64;
constexpr uint32_t kHashBytes = 7;  // the top 56 bits of the path hash
constexpr uint32_t kRowBytes = 4 + 4 + kHashBytes;
constexpr uint32_t kLinkBytes = 4 + 4;  // target, chain
// A link chunk: the target and chain of each row, then a bit a row that
// marks a row replaced by a later member that is no row.
constexpr size_t kLinkChunkBytes = size_t{kChunkRows} * kLinkBytes + kChunkRows / 8;
constexpr uint32_t kShadowBytes = kHashBytes + 4;  // kept hash, rows before the member
constexpr uint32_t kFirstShadows = 64;
static_assert(kRowBytes == 15, "position, size, hash");
static_assert(kChunkRows * kRowBytes <= 0x10000u, "a chunk fits 64 KiB");
constexpr uint32_t kNoRow = 0xFFFFFFFFu;  // no row: above every row number
static_assert(kIndexMaxRows == kNoRow, "every recorded row number lies below kNoRow");
constexpr uint32_t kFirstBuckets = 1024;
constexpr uint32_t kFirstRuns = 16;
constexpr uint32_t kFirstDirectorySlots = 16;

uint32_t ChunkOf(uint32_t row) { return row >> kChunkShift; }
uint32_t RowInChunk(uint32_t row) { return row & (kChunkRows - 1); }

// The directory block: a header, then per chunk the handles of its rows
// and of its link data (null until the link table exists).
struct DirectoryHeader {
    uint32_t slots;   // chunks the block has room for
    uint32_t chunks;  // chunks allocated
};
struct ChunkHandles {
    FltMemHandle rows;
    FltMemHandle links;
};
size_t DirectoryBytes(uint32_t slots) { return sizeof(DirectoryHeader) + sizeof(ChunkHandles) * slots; }
static_assert(sizeof(DirectoryHeader) % alignof(ChunkHandles) == 0, "handles follow the header aligned");

DirectoryHeader *HeaderOf(void *block) { return static_cast<DirectoryHeader *>(block); }
ChunkHandles *HandlesOf(void *block) {
    return reinterpret_cast<ChunkHandles *>(static_cast<uint8_t *>(block) + sizeof(DirectoryHeader));
}

// The directory, the buckets or the runs for one operation: at the address
// where the entry point that reads holds it, else locked for the operation.
// The block must not be reallocated meanwhile.
struct HeldBlock {
    FltMemHandle handle;
    uint8_t *held;  // where the entry point holds it; null when it does not
};
struct HeldBlockLock {
    using Target = HeldBlock;
    using Held = uint8_t *;
    static uint8_t *Take(HeldBlock b) {
        return b.held != nullptr ? b.held : static_cast<uint8_t *>(platform::GlobalLock(b.handle));
    }
    static void Give(HeldBlock b, uint8_t *address) {
        if (b.held == nullptr && address != nullptr) platform::GlobalUnlock(b.handle);
    }
};
using Block = platform::Guard<HeldBlockLock>;

// Resizes a block that an entry point may hold (*held): unlocked while it
// moves, held again at its new address afterwards. False leaves it as it
// was.
bool Resize(FltMemHandle *handle, uint8_t **held, size_t bytes) {
    const bool wasHeld = *held != nullptr;
    if (wasHeld) platform::GlobalUnlock(*handle);
    FltMemHandle grown = platform::GlobalReAlloc(*handle, bytes, 0);
    if (grown != nullptr) *handle = grown;
    if (wasHeld) *held = static_cast<uint8_t *>(platform::GlobalLock(*handle));
    return grown != nullptr;
}

// Frees a block that an entry point may hold; both become null.
void Free(FltMemHandle *handle, uint8_t **held) {
    if (*held != nullptr) platform::GlobalUnlock(*handle);
    *held = nullptr;
    platform::ReleaseBlock(handle);
}

// The rows and link data of the index for the length of one operation: the
// directory once, and the chunk of the rows (and of the link data) last
// reached, locked until another is needed. The directory must not be
// reallocated meanwhile.
class IndexView {
public:
    explicit IndexView(const FilterProc *proc)
        : directory_(HeldBlock{proc->tar.index.directory, proc->tar.index.directoryHeld}), block_(directory_.address()) {}
    ~IndexView() {
        rows_.Release();
        links_.Release();
    }
    IndexView(const IndexView &) = delete;
    IndexView &operator=(const IndexView &) = delete;
    // The bytes of `row`, or of its link data; null when the chunk is not
    // there.
    uint8_t *Row(uint32_t row) { return rows_.At(block_, row, false); }
    uint8_t *Link(uint32_t row) { return links_.At(block_, row, true); }
    // The byte that holds `row`'s mark; the mask is 1 << (row & 7).
    uint8_t *Mark(uint32_t row) {
        if (links_.At(block_, row, true) == nullptr) return nullptr;
        return links_.base + size_t{kChunkRows} * kLinkBytes + RowInChunk(row) / 8;
    }

private:
    struct Chunk {
        FltMemHandle handle = nullptr;
        uint8_t *base = nullptr;
        uint32_t chunk = 0;
        uint8_t *At(void *block, uint32_t row, bool links) {
            const uint32_t c = ChunkOf(row);
            if (base == nullptr || c != chunk) {
                Release();
                if (block == nullptr || c >= HeaderOf(block)->chunks) return nullptr;
                const ChunkHandles &h = HandlesOf(block)[c];
                handle = links ? h.links : h.rows;
                base = static_cast<uint8_t *>(platform::GlobalLock(handle));
                if (base == nullptr) return nullptr;
                chunk = c;
            }
            return base + RowInChunk(row) * (links ? kLinkBytes : kRowBytes);
        }
        void Release() {
            if (base != nullptr) platform::GlobalUnlock(handle);
            base = nullptr;
        }
    };
    Block directory_;
    void *block_;
    Chunk rows_, links_;
};

uint32_t Load32(const uint8_t *at) { return platform::LoadLittle<uint32_t>(at); }
void Store32(uint8_t *at, uint32_t v) { platform::StoreLittle<uint32_t>(at, v); }

// The stored part of a path hash, and its bucket.
uint64_t KeptHash(uint64_t pathHash) { return pathHash >> (64 - 8 * kHashBytes); }
// A kept hash as its kHashBytes bytes at `at`, low byte first: in a row
// after its position and size, at the start of a shadow entry.
uint64_t LoadKept(const uint8_t *at) {
    uint64_t h = 0;
    for (uint32_t i = 0; i < kHashBytes; ++i) h |= uint64_t{at[i]} << (8 * i);
    return h;
}
void StoreKept(uint8_t *at, uint64_t kept) {
    for (uint32_t i = 0; i < kHashBytes; ++i) at[i] = static_cast<uint8_t>(kept >> (8 * i));
}
constexpr uint32_t kRowHashAt = 8;
uint64_t LoadHash(const uint8_t *row) { return LoadKept(row + kRowHashAt); }
void StoreHash(uint8_t *row, uint64_t kept) { StoreKept(row + kRowHashAt, kept); }
uint32_t BucketOf(uint64_t kept, uint32_t buckets) { return static_cast<uint32_t>(kept) & (buckets - 1); }
uint8_t MarkMask(uint32_t row) { return static_cast<uint8_t>(1u << (row & 7u)); }

// The newest row of the chains in `heads` whose kept hash is `kept`
// (*row, kNoRow when none). False when a chunk cannot be reached. Links
// only point to older rows: at most `count` steps.
bool NewestRow(IndexView &view, const uint8_t *heads, uint32_t bucketCount, uint32_t count, uint64_t kept,
               uint32_t *row) {
    *row = kNoRow;
    uint32_t r = Load32(heads + 4 * BucketOf(kept, bucketCount));
    for (uint32_t steps = 0; r < count && steps < count; ++steps) {
        const uint8_t *at = view.Row(r);
        const uint8_t *link = view.Link(r);
        if (at == nullptr || link == nullptr) return false;
        if (LoadHash(at) == kept) {
            *row = r;
            return true;
        }
        const uint32_t next = Load32(link + 4);
        if (next >= r) break;
        r = next;
    }
    return true;
}

// Marks the newest row of the chains whose kept hash is `kept`, if any, as
// replaced by a later member that is no row.
bool MarkNewestRow(IndexView &view, const uint8_t *heads, uint32_t bucketCount, uint32_t count, uint64_t kept) {
    uint32_t r = kNoRow;
    if (!NewestRow(view, heads, bucketCount, count, kept, &r)) return false;
    if (r == kNoRow) return true;
    uint8_t *mark = view.Mark(r);
    if (mark == nullptr) return false;
    *mark = static_cast<uint8_t>(*mark | MarkMask(r));
    return true;
}

// The runs of compressed input: pairs {first row, restart point}.
constexpr uint32_t kRunBytes = 8;

// The restart point of the run that holds `row` (compressed input), found
// by halving: runs begin at increasing rows, the first at row 0.
bool RunBase(const FilterProc *proc, uint32_t row, uint32_t *base) {
    const Block lock(HeldBlock{proc->tar.index.runs, proc->tar.index.runsHeld});
    const uint8_t *runs = lock.address();
    if (runs == nullptr || proc->tar.index.runCount == 0) return false;
    uint32_t lo = 0, hi = proc->tar.index.runCount;  // the run is below hi, at or after lo
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (Load32(runs + mid * kRunBytes) <= row) lo = mid;
        else hi = mid;
    }
    *base = Load32(runs + lo * kRunBytes + 4);
    return true;
}

// Whether `a` lies before `b` in the stream: restart points rise with the
// file position, decoded offsets within a run.
bool Before(StreamPos a, StreamPos b) {
    return a.base < b.base || (a.base == b.base && a.offset < b.offset);
}

// Releases the link table: the buckets and every link chunk.
void ReleaseLinkTable(FilterProc *proc) {
    RowIndex &index = proc->tar.index;
    Free(&index.buckets, &index.bucketsHeld);
    index.bucketCount = 0;
    const Block directory(HeldBlock{index.directory, index.directoryHeld});
    if (void *block = directory.address()) {
        ChunkHandles *handles = HandlesOf(block);
        for (uint32_t c = 0; c < HeaderOf(block)->chunks; ++c) platform::ReleaseBlock(&handles[c].links);
    }
}

// Lays the chains of rows 0 .. count - 1 into `bucketCount` fresh buckets.
// With `shadows` (the shadow list, locked, shadowCount entries) each entry
// marks the newest row of its path among the rows before it, laid just then.
bool LayChains(FilterProc *proc, FltMemHandle buckets, uint32_t bucketCount, const uint8_t *shadows = nullptr) {
    const platform::ScopedLock lock(buckets);
    auto *heads = static_cast<uint8_t *>(lock.address());
    if (heads == nullptr) return false;
    std::memset(heads, 0xFF, size_t{4} * bucketCount);
    IndexView view(proc);
    const uint32_t shadowCount = shadows != nullptr ? proc->tar.index.shadowCount : 0;
    uint32_t s = 0;
    // The entries whose member lies before row `n` (they come in order of
    // their rows before), marked on the chains of the rows before it.
    auto markUpTo = [&](uint32_t n) {
        for (; s < shadowCount; ++s) {
            const uint8_t *entry = shadows + size_t{s} * kShadowBytes;
            const uint32_t before = Load32(entry + kHashBytes);
            if (before > n) break;
            if (!MarkNewestRow(view, heads, bucketCount, before, LoadKept(entry))) return false;
        }
        return true;
    };
    for (uint32_t n = 0; n < proc->tar.index.count; ++n) {
        if (!markUpTo(n)) return false;
        const uint8_t *row = view.Row(n);
        uint8_t *link = view.Link(n);
        if (row == nullptr || link == nullptr) return false;
        const uint32_t b = BucketOf(LoadHash(row), bucketCount);
        Store32(link + 4, Load32(heads + 4 * b));
        Store32(heads + 4 * b, n);
    }
    return markUpTo(kNoRow);
}

// Frees the shadow list.
void ReleaseShadows(RowIndex &index) {
    platform::ReleaseBlock(&index.shadows);
    index.shadowCount = 0;
    index.shadowCapacity = 0;
}

// Adds an entry to the shadow list, which is allocated at the first and
// grows by half. The same path again with no row since is not added again.
// kFail leaves the list as it was.
Status AddShadow(RowIndex &index, uint64_t kept) {
    if (index.shadows == nullptr) {
        index.shadows = platform::GlobalAlloc(platform::kMemMoveable, size_t{kShadowBytes} * kFirstShadows);
        if (index.shadows == nullptr) return kFail;
        index.shadowCapacity = kFirstShadows;
        index.shadowCount = 0;
    }
    if (index.shadowCount == index.shadowCapacity) {
        if (index.shadowCapacity > 0xFFFFFFFFu / kShadowBytes / 2) return kFail;
        const uint32_t capacity = index.shadowCapacity + index.shadowCapacity / 2;
        FltMemHandle grown = platform::GlobalReAlloc(index.shadows, size_t{kShadowBytes} * capacity, 0);
        if (grown == nullptr) return kFail;
        index.shadows = grown;
        index.shadowCapacity = capacity;
    }
    const platform::ScopedLock lock(index.shadows);
    auto *list = static_cast<uint8_t *>(lock.address());
    if (list == nullptr) return kFail;
    if (index.shadowCount != 0) {
        const uint8_t *last = list + size_t{index.shadowCount - 1} * kShadowBytes;
        if (LoadKept(last) == kept && Load32(last + kHashBytes) == index.count) return kOk;
    }
    uint8_t *entry = list + size_t{index.shadowCount} * kShadowBytes;
    StoreKept(entry, kept);
    Store32(entry + kHashBytes, index.count);
    ++index.shadowCount;
    return kOk;
}

// Makes the link table of the rows recorded so far, each its own target.
// False when memory is refused; nothing is then left of it.
bool BuildLinkTable(FilterProc *proc) {
    RowIndex &index = proc->tar.index;
    uint32_t bucketCount = kFirstBuckets;
    while (bucketCount < index.count / 2) bucketCount *= 2;
    bool obtained = true;
    {
        const Block directory(HeldBlock{index.directory, index.directoryHeld});
        void *block = directory.address();
        if (block == nullptr) return false;
        ChunkHandles *handles = HandlesOf(block);
        for (uint32_t c = 0; c < HeaderOf(block)->chunks; ++c) {
            handles[c].links = platform::GlobalAlloc(platform::kMemMoveable | platform::kMemZeroInit, kLinkChunkBytes);
            if (handles[c].links == nullptr) obtained = false;
        }
    }
    index.buckets = platform::GlobalAlloc(platform::kMemMoveable, size_t{4} * bucketCount);
    if (!obtained || index.buckets == nullptr) {
        ReleaseLinkTable(proc);
        return false;
    }
    index.bucketCount = bucketCount;
    {
        IndexView view(proc);
        for (uint32_t n = 0; n < index.count; ++n) {
            uint8_t *link = view.Link(n);
            if (link == nullptr) {
                ReleaseLinkTable(proc);
                return false;
            }
            Store32(link, n);
        }
    }
    bool laid = false;
    {
        // The members that are no rows recorded so far mark their rows as
        // the chains are laid; the list is then no longer needed.
        const platform::ScopedLock shadows(index.shadows);
        laid = (index.shadows == nullptr || shadows.address() != nullptr) &&
               LayChains(proc, index.buckets, bucketCount, static_cast<const uint8_t *>(shadows.address()));
    }
    if (!laid) {
        ReleaseLinkTable(proc);
        return false;
    }
    ReleaseShadows(index);
    // Inside an entry point that holds the index, the buckets are held too.
    if (index.directoryHeld != nullptr) index.bucketsHeld = static_cast<uint8_t *>(platform::GlobalLock(index.buckets));
    return true;
}

// Doubles the buckets once the rows pass twice their number. A refusal
// only leaves the chains longer.
void GrowBuckets(FilterProc *proc) {
    RowIndex &index = proc->tar.index;
    if (index.bucketCount == 0 || index.count / 2 <= index.bucketCount || index.bucketCount > 0x3FFFFFFFu)
        return;
    const uint32_t bucketCount = index.bucketCount * 2;
    FltMemHandle grown = platform::GlobalAlloc(platform::kMemMoveable, size_t{4} * bucketCount);
    if (grown == nullptr) return;
    if (!LayChains(proc, grown, bucketCount)) {
        // The old chains still hold every row but those not reached: lay
        // them again in the old buckets.
        platform::GlobalFree(grown);
        LayChains(proc, index.buckets, index.bucketCount);
        return;
    }
    const bool held = index.bucketsHeld != nullptr;
    Free(&index.buckets, &index.bucketsHeld);
    index.buckets = grown;
    index.bucketCount = bucketCount;
    if (held) index.bucketsHeld = static_cast<uint8_t *>(platform::GlobalLock(index.buckets));
}

// Gives the directory room for one more chunk. kFail leaves it as it was.
Status RoomInDirectory(FilterProc *proc) {
    RowIndex &index = proc->tar.index;
    uint32_t slots = 0, chunks = 0;
    {
        const Block lock(HeldBlock{index.directory, index.directoryHeld});
        if (lock.address() == nullptr) return kFail;
        slots = HeaderOf(lock.address())->slots;
        chunks = HeaderOf(lock.address())->chunks;
    }
    if (chunks < slots) return kOk;
    if (!Resize(&index.directory, &index.directoryHeld, DirectoryBytes(slots * 2))) return kFail;
    const Block lock(HeldBlock{index.directory, index.directoryHeld});
    if (lock.address() == nullptr) return kFail;
    HeaderOf(lock.address())->slots = slots * 2;
    return kOk;
}

// Makes room for row `count`: the first chunk doubles up to its full size,
// later rows get a new chunk (and its link chunk once the link table
// exists). kFail leaves the rows as they were.
Status Grow(FilterProc *proc) {
    RowIndex &index = proc->tar.index;
    if (index.capacity < kChunkRows) {
        const uint32_t rows = index.capacity * 2 < kChunkRows ? index.capacity * 2 : kChunkRows;
        const Block lock(HeldBlock{index.directory, index.directoryHeld});
        if (lock.address() == nullptr) return kFail;
        ChunkHandles &first = HandlesOf(lock.address())[0];
        FltMemHandle grown = platform::GlobalReAlloc(first.rows, size_t{kRowBytes} * rows, 0);
        if (grown == nullptr) return kFail;
        first.rows = grown;
        index.capacity = rows;
        return kOk;
    }
    if (RoomInDirectory(proc) != kOk) return kFail;
    ChunkHandles fresh{platform::GlobalAlloc(platform::kMemMoveable, size_t{kRowBytes} * kChunkRows),
                       nullptr};
    if (index.bucketCount != 0)
        fresh.links = platform::GlobalAlloc(platform::kMemMoveable | platform::kMemZeroInit, kLinkChunkBytes);
    const Block lock(HeldBlock{index.directory, index.directoryHeld});
    if (fresh.rows == nullptr || (index.bucketCount != 0 && fresh.links == nullptr) ||
        lock.address() == nullptr) {
        platform::ReleaseBlock(&fresh.rows);
        platform::ReleaseBlock(&fresh.links);
        return kFail;
    }
    DirectoryHeader *header = HeaderOf(lock.address());
    HandlesOf(lock.address())[header->chunks++] = fresh;
    index.capacity += kChunkRows;
    return kOk;
}

// Records that row `row` begins a run at restart point `base` (compressed
// input), unless the last run has that restart point. The runs grow by
// half. kFail leaves them as they were.
Status NoteRun(FilterProc *proc, uint32_t row, uint32_t base) {
    RowIndex &index = proc->tar.index;
    if (index.runCount != 0) {
        const Block lock(HeldBlock{index.runs, index.runsHeld});
        const uint8_t *runs = lock.address();
        if (runs == nullptr) return kFail;
        if (Load32(runs + (index.runCount - 1) * kRunBytes + 4) == base) return kOk;
    }
    if (index.runCount == index.runCapacity) {
        if (index.runs == nullptr || index.runCapacity > 0xFFFFFFFFu / kRunBytes / 2) return kFail;
        const uint32_t capacity = index.runCapacity + index.runCapacity / 2;
        if (!Resize(&index.runs, &index.runsHeld, size_t{kRunBytes} * capacity)) return kFail;
        index.runCapacity = capacity;
    }
    const Block lock(HeldBlock{index.runs, index.runsHeld});
    uint8_t *runs = lock.address();
    if (runs == nullptr) return kFail;
    Store32(runs + index.runCount * kRunBytes, row);
    Store32(runs + index.runCount * kRunBytes + 4, base);
    ++index.runCount;
    return kOk;
}

}  // namespace

Status AllocateEntryIndex(FilterProc *proc, StreamPos start) {
    RowIndex &index = proc->tar.index;
    index = RowIndex{};
    index.frontierPos = start;
    index.frontierRow = 0;
    // The blocks are all asked for before any is tested: the directory, the
    // first chunk and, for compressed input, the runs.
    index.directory = platform::GlobalAlloc(platform::kMemMoveable, DirectoryBytes(kFirstDirectorySlots));
    FltMemHandle first = platform::GlobalAlloc(platform::kMemMoveable, size_t{kRowBytes} * kFirstChunkRows);
    if (IsCompressed(proc)) index.runs = platform::GlobalAlloc(platform::kMemMoveable, size_t{kRunBytes} * kFirstRuns);
    bool complete = false;
    {
        const platform::ScopedLock lock(index.directory);
        complete = lock.address() != nullptr && first != nullptr && (!IsCompressed(proc) || index.runs != nullptr);
        if (complete) {
            *HeaderOf(lock.address()) = DirectoryHeader{kFirstDirectorySlots, 1};
            HandlesOf(lock.address())[0] = ChunkHandles{first, nullptr};
        }
    }
    if (!complete) {
        platform::ReleaseBlock(&first);
        platform::ReleaseBlock(&index.directory);
        platform::ReleaseBlock(&index.runs);
        index = RowIndex{};
        return kFail;
    }
    index.capacity = kFirstChunkRows;
    if (index.runs != nullptr) index.runCapacity = kFirstRuns;
    return kOk;
}

void ReleaseEntryIndex(FilterProc *proc) {
    RowIndex &index = proc->tar.index;
    ReleaseLinkTable(proc);
    if (index.directory != nullptr) {
        const Block directory(HeldBlock{index.directory, index.directoryHeld});
        if (void *block = directory.address()) {
            ChunkHandles *handles = HandlesOf(block);
            for (uint32_t c = 0; c < HeaderOf(block)->chunks; ++c)
                platform::ReleaseBlock(&handles[c].rows);
        }
    }
    Free(&index.directory, &index.directoryHeld);
    Free(&index.runs, &index.runsHeld);
    ReleaseShadows(index);
    index = RowIndex{};
}

void HoldEntryIndex(FilterProc *proc) {
    RowIndex &index = proc->tar.index;
    auto hold = [](FltMemHandle handle) {
        return handle != nullptr ? static_cast<uint8_t *>(platform::GlobalLock(handle)) : nullptr;
    };
    index.directoryHeld = hold(index.directory);
    index.bucketsHeld = hold(index.buckets);
    index.runsHeld = hold(index.runs);
}

void ReleaseHeldEntryIndex(FilterProc *proc) {
    RowIndex &index = proc->tar.index;
    auto release = [](FltMemHandle handle, uint8_t **held) {
        if (*held != nullptr) platform::GlobalUnlock(handle);
        *held = nullptr;
    };
    release(index.directory, &index.directoryHeld);
    release(index.buckets, &index.bucketsHeld);
    release(index.runs, &index.runsHeld);
}

Status AppendRow(const RowRecord &record, FilterProc *proc) {
    RowIndex &index = proc->tar.index;
    const uint32_t n = index.count;
    if (n == kIndexMaxRows || (record.target != n && record.target >= n)) return kFail;
    // A plain position is a file position; one with an offset names no
    // header the listing reads.
    if (!IsCompressed(proc) && record.pos.offset != 0) return kFail;
    if (n == index.capacity && Grow(proc) != kOk) return kFail;
    if (IsCompressed(proc) && NoteRun(proc, n, record.pos.base) != kOk) return kFail;
    {
        IndexView view(proc);
        uint8_t *row = view.Row(n);
        if (row == nullptr) return kFail;
        Store32(row, IsCompressed(proc) ? record.pos.offset : record.pos.base);
        Store32(row + 4, record.shownSize);
        StoreHash(row, KeptHash(record.pathHash));
        if (index.bucketCount != 0) {
            uint8_t *link = view.Link(n);
            const Block lock(HeldBlock{index.buckets, index.bucketsHeld});
            uint8_t *heads = lock.address();
            if (link == nullptr || heads == nullptr) return kFail;
            const uint32_t b = BucketOf(KeptHash(record.pathHash), index.bucketCount);
            Store32(link, record.target);
            Store32(link + 4, Load32(heads + 4 * b));
            Store32(heads + 4 * b, n);
        }
    }
    index.count = n + 1;
    GrowBuckets(proc);
    return kOk;
}

Status AppendEntryPos(StreamPos headerPos, FilterProc *proc) {
    return AppendRow(RowRecord{headerPos, 0, 0, proc->tar.index.count}, proc);
}

bool RowPosition(uint32_t row, StreamPos *pos, FilterProc *proc) {
    if (row >= proc->tar.index.count) return false;
    uint32_t stored = 0;
    {
        IndexView view(proc);
        const uint8_t *at = view.Row(row);
        if (at == nullptr) return false;
        stored = Load32(at);
    }
    if (!IsCompressed(proc)) {
        *pos = StreamPos{stored, 0};
        return true;
    }
    uint32_t base = 0;
    if (!RunBase(proc, row, &base)) return false;
    *pos = StreamPos{base, stored};
    return true;
}

bool FindEntryPos(uint32_t number, StreamPos *pos, FilterProc *proc) {
    if (number >= proc->tar.index.count) return false;
    uint32_t target = number;
    if (proc->tar.index.bucketCount != 0) {
        IndexView view(proc);
        const uint8_t *link = view.Link(number);
        if (link == nullptr) return false;
        target = Load32(link);
        if (target > number) return false;
    }
    return RowPosition(target, pos, proc);
}

bool RecordedRowSize(uint32_t number, uint32_t *shownSize, FilterProc *proc) {
    if (number >= proc->tar.index.count) return false;
    IndexView view(proc);
    const uint8_t *at = view.Row(number);
    if (at == nullptr) return false;
    *shownSize = Load32(at + 4);
    return true;
}

uint32_t FirstRowAtOrAfter(StreamPos pos, FilterProc *proc) {
    // Rows lie in stream order: halve between a row before `pos` and one at
    // or after it.
    uint32_t lo = 0, hi = proc->tar.index.count;  // the answer lies in [lo, hi]
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        StreamPos at{0, 0};
        if (!RowPosition(mid, &at, proc)) return proc->tar.index.count;
        if (Before(at, pos)) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

bool PositionBefore(StreamPos a, StreamPos b) { return Before(a, b); }

void SetFrontier(StreamPos pos, uint32_t row, FilterProc *proc) {
    proc->tar.index.frontierPos = pos;
    proc->tar.index.frontierRow = row;
}

Lookup FindRowByPath(uint64_t pathHash, uint32_t *row, uint32_t *shownSize, FilterProc *proc) {
    if (!proc->tar.pathKeyHeld) return Lookup::kNoKey;
    RowIndex &index = proc->tar.index;
    if (index.count == 0) return Lookup::kNotFound;
    if (index.bucketCount == 0 && !BuildLinkTable(proc)) return Lookup::kNoRoom;
    IndexView view(proc);
    const Block lock(HeldBlock{index.buckets, index.bucketsHeld});
    const uint8_t *heads = lock.address();
    if (heads == nullptr) return Lookup::kNoRoom;
    uint32_t r = kNoRow;
    if (!NewestRow(view, heads, index.bucketCount, index.count, KeptHash(pathHash), &r) || r == kNoRow)
        return Lookup::kNotFound;
    const uint8_t *at = view.Row(r);
    const uint8_t *link = view.Link(r);
    const uint8_t *mark = view.Mark(r);
    if (at == nullptr || link == nullptr || mark == nullptr) return Lookup::kNotFound;
    // A member that is no row replaced it: the path names no data here.
    if ((*mark & MarkMask(r)) != 0) return Lookup::kNotFound;
    const uint32_t target = Load32(link);
    if (target > r) return Lookup::kNotFound;
    *row = target;
    *shownSize = Load32(at + 4);
    return Lookup::kFound;
}

Status NoteMemberWithoutRow(StreamPos pos, const char *path, uint32_t length, FilterProc *proc) {
    RowIndex &index = proc->tar.index;
    if (index.shadowSeen && !Before(index.lastShadowPos, pos)) return kOk;  // taken in before
    // With no row before it, or a path that no row has, it replaces nothing.
    if (index.count != 0 && length != 0 && path[length - 1] != '/') {
        const uint64_t kept = KeptHash(PathHash(proc, path, length));
        if (index.bucketCount == 0) {
            if (AddShadow(index, kept) != kOk) return kFail;
        } else {
            IndexView view(proc);
            const Block lock(HeldBlock{index.buckets, index.bucketsHeld});
            const uint8_t *heads = lock.address();
            if (heads == nullptr || !MarkNewestRow(view, heads, index.bucketCount, index.count, kept))
                return kFail;
        }
    }
    index.lastShadowPos = pos;
    index.shadowSeen = true;
    return kOk;
}

}  // namespace tarflt
