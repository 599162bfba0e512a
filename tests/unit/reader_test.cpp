// The positioned reader and the stream buffers: positioning rules with the
// host calls they cost, plain and compressed read outcomes, restart points,
// and the release of every buffer when an allocation fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "lzw_encoder.h"
#include "platform/memory.h"
#include "reader/reader.h"
#include "reader_fixture.h"

namespace {

using support::ReaderFixture;
using tarflt::kFail;
using tarflt::kOk;
using Bytes = std::vector<uint8_t>;

Bytes Counting(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return out;
}

bool SamePos(StreamPos a, StreamPos b) { return a.base == b.base && a.offset == b.offset; }

// ---- PositionReader's chunk ----

TEST(Reader, ChunkOutsideOneTo8192FailsAndChangesNothingElse) {
    for (uint16_t chunk : {uint16_t{0}, uint16_t{8193}, uint16_t{65535}}) {
        ReaderFixture f(Counting(4096), false);
        ASSERT_TRUE(f.allocated);
        f.proc->reader.chunkSize = 512;
        f.proc->reader.readerPos = {0, 0};
        EXPECT_EQ(f.Position({100, 0}, chunk), kFail) << chunk;
        EXPECT_EQ(f.proc->reader.chunkSize, 512) << chunk;
        EXPECT_TRUE(SamePos(f.proc->reader.readerPos, {0, 0})) << chunk;
        EXPECT_EQ(f.proc->reader.failed, 1) << chunk;
        EXPECT_EQ(f.stream.counts.reads + f.stream.counts.seeks + f.stream.counts.tells, 0u);
    }
    ReaderFixture f(Counting(4096), false);
    EXPECT_EQ(f.Position({0, 0}, 8192), kOk);
    EXPECT_EQ(f.proc->reader.chunkSize, 8192);
}

// ---- Positioning rules and what they ask of the host ----

struct PlainMove {
    const char *note;
    StreamPos target;
    uint32_t seeks, reads;
    uint64_t streamPosAfter;
};

TEST(Reader, PlainPositioningCostsOnlyWhatItMust) {
    const PlainMove moves[] = {
        {"standing at the target: no host call", {1024, 0}, 0, 0, 1024},
        {"ahead in the same run: reads, no seek", {1024, 100}, 0, 1, 1124},
        {"ahead by more than a chunk: chunk reads and a remainder", {1024, 1100}, 0, 3, 2124},
        {"behind: seeks back", {512, 0}, 1, 0, 512},
        {"another base ahead: seeks too", {2048, 0}, 1, 0, 2048},
    };
    for (const PlainMove &m : moves) {
        ReaderFixture f(Counting(8192), false);
        ASSERT_EQ(f.Position({1024, 0}), kOk);
        EXPECT_EQ(f.stream.counts.seeks, 1u);
        f.stream.counts = {};
        EXPECT_EQ(f.Position(m.target), kOk) << m.note;
        EXPECT_EQ(f.stream.counts.seeks, m.seeks) << m.note;
        EXPECT_EQ(f.stream.counts.reads, m.reads) << m.note;
        EXPECT_EQ(f.stream.pos, m.streamPosAfter) << m.note;
        EXPECT_EQ(f.proc->reader.failed, 0) << m.note;
        // A plain read leaves the reader at {host position, 0}.
        if (m.reads != 0) EXPECT_TRUE(SamePos(f.proc->reader.readerPos, {static_cast<uint32_t>(m.streamPosAfter), 0}));
        else EXPECT_TRUE(SamePos(f.proc->reader.readerPos, m.target)) << m.note;
        Bytes next = f.Read(16);
        Bytes want(f.stream.data.begin() + static_cast<long>(m.streamPosAfter),
                   f.stream.data.begin() + static_cast<long>(m.streamPosAfter) + 16);
        EXPECT_EQ(next, want) << m.note;
    }
}

TEST(Reader, CompressedPositioningRestartsOnlyWhenItMust) {
    Bytes content = Counting(5000);
    ReaderFixture f(support::LzwCompress(content), true);
    ASSERT_TRUE(f.allocated);
    ASSERT_EQ(f.Position({3, 0}), kOk);
    EXPECT_EQ(f.stream.counts.seeks, 1u);
    ASSERT_EQ(f.Read(512), Bytes(content.begin(), content.begin() + 512));

    // At the very position: nothing happens, and the decoder keeps its state.
    f.stream.counts = {};
    const uint32_t pending = f.proc->reader.lzw.pendLength;
    const uint32_t freeEntry = f.proc->reader.lzw.freeEntry;
    EXPECT_EQ(f.Position({3, 512}, 8192), kOk);
    EXPECT_EQ(f.stream.counts.reads + f.stream.counts.seeks + f.stream.counts.tells, 0u);
    EXPECT_EQ(f.proc->reader.lzw.pendLength, pending);
    EXPECT_EQ(f.proc->reader.lzw.freeEntry, freeEntry);
    EXPECT_EQ(f.proc->reader.chunkSize, 8192);

    // Ahead in the same run: decodes on, no seek.
    EXPECT_EQ(f.Position({3, 1000}), kOk);
    EXPECT_EQ(f.stream.counts.seeks, 0u);
    EXPECT_EQ(f.Read(8), Bytes(content.begin() + 1000, content.begin() + 1008));

    // Behind in the same run, and another base: seek and restart.
    for (StreamPos back : {StreamPos{3, 100}, StreamPos{3, 0}}) {
        f.stream.counts = {};
        EXPECT_EQ(f.Position(back), kOk);
        EXPECT_EQ(f.stream.counts.seeks, 1u);
        EXPECT_EQ(f.Read(8), Bytes(content.begin() + back.offset, content.begin() + back.offset + 8));
    }
}

// ---- Read outcomes ----

TEST(Reader, PlainStreamOfWholeReadsThenShortReadFails) {
    ReaderFixture f(Counting(1000), false);
    ASSERT_EQ(f.Position({0, 0}), kOk);
    EXPECT_EQ(f.Read(512).size(), 512u);
    EXPECT_TRUE(SamePos(f.proc->reader.readerPos, {512, 0}));
    EXPECT_EQ(f.Read(512).size(), 488u);
    EXPECT_EQ(f.proc->reader.failed, 1);
    EXPECT_EQ(f.proc->reader.endOfInput, 0u);
    EXPECT_TRUE(SamePos(f.proc->reader.readerPos, {1000, 0}));
    // A read that gets nothing is the end of the input.
    EXPECT_EQ(f.Read(512).size(), 0u);
    EXPECT_EQ(f.proc->reader.endOfInput, 1u);
}

TEST(Reader, CompressedContentEndsWithEndOfInputNotFailure) {
    Bytes content = Counting(1000);
    ReaderFixture f(support::LzwCompress(content), true);
    ASSERT_EQ(f.Position({3, 0}), kOk);
    EXPECT_EQ(f.Read(512), Bytes(content.begin(), content.begin() + 512));
    EXPECT_EQ(f.Read(512), Bytes(content.begin() + 512, content.end()));
    EXPECT_EQ(f.proc->reader.endOfInput, 1u);
    EXPECT_EQ(f.proc->reader.failed, 0);
    EXPECT_TRUE(SamePos(f.proc->reader.readerPos, {3, 1000}));
    EXPECT_EQ(f.Read(512).size(), 0u);
    EXPECT_EQ(f.proc->reader.endOfInput, 1u);
    EXPECT_EQ(f.proc->reader.failed, 0);
}

TEST(Reader, PositionBeyondTheEndFails) {
    for (bool compressed : {false, true}) {
        Bytes content = Counting(3000);
        ReaderFixture f(compressed ? support::LzwCompress(content) : content, compressed);
        StreamPos start = f.Start();
        EXPECT_EQ(f.Position({start.base, 5000}), kFail) << compressed;
        EXPECT_EQ(f.proc->reader.failed, 1) << compressed;
        if (compressed) EXPECT_EQ(f.proc->reader.endOfInput, 1u);
    }
}

TEST(Reader, FailedEarlierStopsACompressedRead) {
    Bytes content = Counting(3000);
    ReaderFixture f(support::LzwCompress(content), true);
    ASSERT_EQ(f.Position({3, 0}), kOk);
    ASSERT_EQ(f.Read(100).size(), 100u);
    f.proc->reader.failed = 1;
    EXPECT_EQ(f.Read(100).size(), 0u);
    EXPECT_EQ(f.Position({3, 200}), kFail);
}

TEST(Reader, CompressedFileThatEndsAfterItsHeaderPositionsAtTheEnd) {
    ReaderFixture f(Bytes{0x1F, 0x9D, 0x90}, true);
    EXPECT_EQ(f.Position({3, 0}), kOk);
    EXPECT_EQ(f.proc->reader.endOfInput, 1u);
    EXPECT_EQ(f.Read(512).size(), 0u);
    EXPECT_EQ(f.proc->reader.failed, 0);
    // A restart that meets the end at once reports success without skipping;
    // the caller meets the end on its next read.
    f.proc->reader.readerPos = {0, 0};
    EXPECT_EQ(f.Position({3, 10}), kOk);
    EXPECT_EQ(f.Read(1).size(), 0u);
    EXPECT_EQ(f.proc->reader.failed, 0);
}

// Guards the readerPos values around a clear code: after it the reader
// stands at the group that follows the clear code's group, offset 0.
TEST(Reader, ClearCodeMovesReaderToTheNextGroup) {
    // Codes 97, 256 in the first nine-byte group (bytes 3..11), the rest of
    // which is filled with ones that must never be read; 98 in the next.
    Bytes file = {0x1F, 0x9D, 0x90, 0x61, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x62, 0x00};
    ReaderFixture f(file, true);
    ASSERT_EQ(f.Position({3, 0}), kOk);
    EXPECT_EQ(f.Read(1), Bytes{97});
    EXPECT_TRUE(SamePos(f.proc->reader.readerPos, {3, 1}));
    EXPECT_EQ(f.Read(1), Bytes{98});
    EXPECT_TRUE(SamePos(f.proc->reader.readerPos, {12, 1}));
    EXPECT_EQ(f.Read(1).size(), 0u);
    EXPECT_EQ(f.proc->reader.endOfInput, 1u);
    EXPECT_EQ(f.proc->reader.failed, 0);
    // The encoder lays the same codes out alike (ones aside).
    Bytes packed = support::LzwFromCodes({97, 256, 98}, 0x90);
    ASSERT_EQ(packed.size(), file.size());
    EXPECT_EQ(packed[12], 0x62);
    // Positioning at the restart point later delivers the same byte.
    EXPECT_EQ(f.Position({12, 0}), kOk);
    EXPECT_EQ(f.Read(1), Bytes{98});
}

// ---- Restart points over a long stream ----

TEST(Reader, RestartPointsHoldOnALongStreamWithManyClearCodes) {
    std::mt19937 rng(11);
    Bytes content;
    while (content.size() < (1u << 20)) {
        size_t len = 1 + rng() % 40;
        uint8_t b = static_cast<uint8_t>('a' + rng() % 6);
        for (size_t i = 0; i < len; ++i) content.push_back(rng() % 5 == 0 ? static_cast<uint8_t>(rng()) : b);
    }
    support::LzwOptions o;
    o.maxBits = 12;
    o.clearWhenFull = true;
    for (size_t at = 7001; at < content.size(); at += 13007) o.clearAt.push_back(at);
    ReaderFixture f(support::LzwCompress(content, o), true);

    for (uint16_t chunk : {uint16_t{512}, uint16_t{8192}}) {
        struct Seen {
            StreamPos pos;
            size_t at;
        };
        std::vector<Seen> seen;
        ASSERT_EQ(f.Position({3, 0}, chunk), kOk);
        for (size_t at = 0; at < content.size(); at += 512) {
            seen.push_back({f.proc->reader.readerPos, at});
            Bytes got = f.Read(512);
            ASSERT_EQ(got, Bytes(content.begin() + static_cast<long>(at),
                                 content.begin() + static_cast<long>(std::min(at + 512, content.size()))));
        }
        std::set<uint32_t> bases;
        for (const Seen &s : seen) bases.insert(s.pos.base);
        EXPECT_GT(bases.size(), 60u);  // many restart points were crossed

        std::shuffle(seen.begin(), seen.end(), rng);
        seen.resize(200);
        for (const Seen &s : seen) {
            ASSERT_EQ(f.Position(s.pos, chunk), kOk) << s.pos.base << "," << s.pos.offset;
            size_t end = std::min(s.at + 700, content.size());
            Bytes got = f.Read(static_cast<uint16_t>(end - s.at));
            ASSERT_EQ(got, Bytes(content.begin() + static_cast<long>(s.at),
                                 content.begin() + static_cast<long>(end)));
        }
    }
}

// ---- Stream buffers ----

TEST(Buffers, AllocationCountsAndRelease) {
    for (bool compressed : {false, true}) {
        const int32_t live = tarflt::platform::LiveBlockCount();
        FilterProc *proc = FltAllocProc();
        ASSERT_NE(proc, nullptr);
        proc->reader.compressed = compressed ? 1 : 0;
        ASSERT_TRUE(tarflt::AllocateStreamBuffers(proc));
        // The record, the I/O buffer; for compressed input the decoder's
        // blocks and the restart points.
        EXPECT_EQ(tarflt::platform::LiveBlockCount(), live + 1 + (compressed ? 2 + tarflt::kLzwBlocks : 1));
        tarflt::LockStreamBuffers(proc);
        EXPECT_NE(proc->reader.ioBuffer, nullptr);
        for (uint8_t *p : proc->reader.blockPtr) EXPECT_EQ(p != nullptr, compressed);
        tarflt::UnlockStreamBuffers(proc);
        EXPECT_EQ(proc->reader.ioBuffer, nullptr);
        for (uint8_t *p : proc->reader.blockPtr) EXPECT_EQ(p, nullptr);
        tarflt::ReleaseStreamBuffers(proc);
        EXPECT_EQ(proc->reader.ioBufferHandle, nullptr);
        for (FltMemHandle h : proc->reader.blockHandle) EXPECT_EQ(h, nullptr);
        EXPECT_EQ(proc->reader.restarts.handle, nullptr);
        FltFreeProc(proc);
        EXPECT_EQ(tarflt::platform::LiveBlockCount(), live);
    }
}

TEST(Buffers, EveryFailedAllocationReleasesAllObtained) {
    for (bool compressed : {false, true}) {
        const uint32_t blocks = compressed ? 2 + tarflt::kLzwBlocks : 1;
        for (uint32_t failing = 1; failing <= blocks; ++failing) {
            FilterProc *proc = FltAllocProc();
            ASSERT_NE(proc, nullptr);
            proc->reader.compressed = compressed ? 1 : 0;
            const int32_t live = tarflt::platform::LiveBlockCount();
            const uint32_t before = tarflt::platform::AllocationCount();
            tarflt::platform::FailAllocationAfter(failing);
            EXPECT_FALSE(tarflt::AllocateStreamBuffers(proc)) << failing;
            tarflt::platform::FailAllocationAfter(0);
            // A refused I/O buffer ends it; the decoder's blocks and the
            // restart points are all asked for.
            uint32_t asked = tarflt::platform::AllocationCount() - before;
            EXPECT_EQ(asked, failing == 1 ? 1u : blocks) << failing;
            EXPECT_EQ(tarflt::platform::LiveBlockCount(), live) << failing;
            EXPECT_EQ(proc->reader.ioBufferHandle, nullptr);
            for (FltMemHandle h : proc->reader.blockHandle) EXPECT_EQ(h, nullptr);
            EXPECT_EQ(proc->reader.restarts.handle, nullptr);
            tarflt::ReleaseStreamBuffers(proc);  // finds nothing to release
            FltFreeProc(proc);
        }
    }
}

}  // namespace
