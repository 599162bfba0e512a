// FltStreamOpen and FltStreamClose: identification, statuses, what each
// outcome leaves behind, and the release of the buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lzw_encoder.h"
#include "platform/memory.h"
#include "reader/reader.h"
#include "streams.h"
#include "tar/tar.h"
#include "tar_reading.h"
#include "tar_writer.h"

namespace {

using support::TarMember;

// The EntryIndex's directory and first chunk of rows, the I/O buffer, the
// record block; for compressed input also the decoder's blocks (table, code
// input, copy positions, window), the restart points and the index's runs.
constexpr int32_t kPlainBlocks = 4;
// Besides the live blocks after an open, this is the number of allocations the open makes.
// AllocationFailureAtEachAllocationLeavesNoBlock depends on both being equal, so a resize during
// the open would break that test.
constexpr int32_t kCompressedBlocks = kPlainBlocks + tarflt::kLzwBlocks + 2;

// Two members of 6 and 1,500 bytes, which fill one and three blocks of 512 bytes. Neither size is
// a multiple of 512, so a reader has to skip the padding to find the next header.
std::vector<uint8_t> SampleTar(TarMember::Format format = TarMember::Ustar) {
    std::vector<TarMember> ms(2);
    ms[0].name = "alpha.txt";
    ms[0].data = support::Bytes("alpha\n");
    ms[0].format = format;
    ms[1].name = "beta.bin";
    ms[1].data.assign(1500, 'b');
    ms[1].format = format;
    return support::MakeTar(ms);
}

// `zeros` zero bytes, then `rest`.
std::vector<uint8_t> ZerosThen(size_t zeros, const std::vector<uint8_t> &rest) {
    std::vector<uint8_t> out(zeros, 0);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// The defaults give 16-bit codes in block mode, the 0x90 flags byte used throughout these tests.
std::vector<uint8_t> Compressed(const std::vector<uint8_t> &content, int maxBits = 16,
                                bool blockMode = true) {
    support::LzwOptions o;
    o.maxBits = maxBits;
    o.blockMode = blockMode;
    return support::LzwCompress(content, o);
}

// A record and its stream for one test; the record is closed and freed at
// the end. Fields that the open must not touch are preset to markers.
class Open : public ::testing::Test {
protected:
    // The 0xCC filling lets InfoUntouched tell a refused open that wrote nothing from one that
    // wrote even a single zero.
    void SetUp() override {
        proc = FltAllocProc();
        ASSERT_NE(proc, nullptr);
        std::memset(&info, 0xCC, sizeof(info));
    }
    // The order matters: the armed failure is switched off first, then the close gives back the
    // stream's buffers, and only then is the record that holds their handles freed.
    void TearDown() override {
        tarflt::platform::FailAllocationAfter(0);
        FltStreamClose(nullptr, proc);
        FltFreeProc(proc);
    }
    // The fixture owns the stream, because the record keeps a pointer to it after the open.
    // Assigning a new one destroys the old one, so tests that open again without a close move the
    // earlier stream out first.
    int16_t OpenBytes(std::vector<uint8_t> bytes, uint16_t id, const char *name = "archive") {
        stream = std::make_unique<host::MemoryStream>(std::move(bytes));
        return FltStreamOpen(stream->stream(), id, name, &info, proc);
    }
    // Valid only until an open succeeds, as that writes the type name here. Loops that mix
    // successes and refusals have to refill info with 0xCC.
    bool InfoUntouched() const {
        const auto *b = reinterpret_cast<const uint8_t *>(&info);
        for (size_t i = 0; i < sizeof(info); ++i)
            if (b[i] != 0xCC) return false;
        return true;
    }
    // Looks at the handles, so it holds only when the buffers are released and their handles
    // cleared as well, which keeps a second close from freeing them again.
    bool NoBuffers() const {
        if (proc->tar.index.directory != nullptr || proc->reader.ioBufferHandle != nullptr) return false;
        for (FltMemHandle h : proc->reader.blockHandle)
            if (h != nullptr) return false;
        return true;
    }
    // Looks at the pointers and not at the handles: between calls the buffers stay allocated but
    // are not locked.
    bool Unlocked() const {
        if (proc->reader.ioBuffer != nullptr) return false;
        for (uint8_t *p : proc->reader.blockPtr)
            if (p != nullptr) return false;
        return true;
    }
    FilterProc *proc = nullptr;
    OpenFileInfo info;
    std::unique_ptr<host::MemoryStream> stream;
};

// The flags byte to be put in the file and what the open must read from it. The first free code is
// 257 in block mode, where 256 is the clear code, and 256 otherwise.
struct FlagsCase {
    uint8_t flags;
    int maxBits;
    bool blockMode;
    uint16_t firstFree;
};

TEST_F(Open, AcceptsEveryWidthWithEitherMode) {
    // The low five bits of the flags are the width and the top bit is block mode: 0x8C is 0x80 +
    // 12, so 12-bit codes in block mode, while 0x0E is 14 bits without it.
    const std::vector<FlagsCase> cases = {
        {0x90, 16, true, 257}, {0x10, 16, false, 256}, {0x8C, 12, true, 257},
        {0xF0, 16, true, 257},  // bits 5 and 6 are not looked at
        {0x8A, 10, true, 257}, {0x0E, 14, false, 256}, {0x89, 9, true, 257},
        {0x09, 9, false, 256},  {0x8B, 11, true, 257}, {0x0D, 13, false, 256},
        {0x8F, 15, true, 257},
    };
    const std::vector<uint8_t> content = SampleTar();
    for (const FlagsCase &c : cases) {
        std::vector<uint8_t> file = Compressed(content, c.maxBits, c.blockMode);
        // Replaces the byte the encoder wrote. It makes a difference only for 0xF0, whose codes
        // are those of 0x90 with two more flag bits set.
        file[2] = c.flags;
        ASSERT_EQ(OpenBytes(file, FLT_TYPE_COMPRESS), FLT_OPEN_OK) << int(c.flags);
        EXPECT_EQ(proc->reader.lzw.firstFree, c.firstFree) << int(c.flags);
        EXPECT_EQ(proc->reader.lzw.blockMode, c.blockMode) << int(c.flags);
        EXPECT_EQ(proc->reader.lzw.maxBits, c.maxBits) << int(c.flags);
        EXPECT_EQ(proc->reader.compressed, 1u);
        EXPECT_EQ(proc->tar.archiveKind, tarflt::Ustar);
        EXPECT_STREQ(info.typeName, "Tar");
        // The content decodes to the members written.
        tarflt::LockReadingBuffers(proc);
        // The open leaves its buffers unlocked, so decoding straight on the record needs them
        // locked around it.
        support::DecodedArchive d = support::DecodeAllEntries(proc);
        tarflt::UnlockReadingBuffers(proc);
        EXPECT_EQ(d.endStatus, tarflt::kEndOfArchive) << int(c.flags);
        ASSERT_EQ(d.entries.size(), 2u) << int(c.flags);
        EXPECT_EQ(d.entries[1].path, "beta.bin");
        EXPECT_EQ(d.entries[1].size, 1500u);
        FltStreamClose(nullptr, proc);
    }
}

TEST_F(Open, RefusesOutOfRangeWidthsAndOtherMagic) {
    struct Case {
        std::vector<uint8_t> head;
        bool blockMode;  // as stored even after the refusal
        int16_t maxBits;
    };
    // 0x88 and 0x91 stand for widths 8 and 17, just outside the accepted 9 to 16. The rows with 16
    // have a good width and fail by their magic alone, the last of them because its two bytes are
    // swapped.
    const std::vector<Case> cases = {
        {{0x1F, 0x9D, 0x88}, true, 8},  {{0x1F, 0x9D, 0x91}, true, 17},
        {{0x1F, 0x9D, 0x1F}, false, 31},
        {{0x1F, 0x9D, 0x00}, false, 0}, {{0x1F, 0x8B, 0x90}, true, 16},
        {{0x1F, 0x8B, 0x08}, false, 8}, {{0x9D, 0x1F, 0x90}, true, 16},
    };
    const std::vector<uint8_t> body = Compressed(SampleTar());
    for (const Case &c : cases) {
        std::vector<uint8_t> file = body;
        // Only the three header bytes change. The codes behind them stay good, so the refusal can
        // come from nothing but the header.
        std::copy(c.head.begin(), c.head.end(), file.begin());
        // Markers for a position left by an earlier stream. A header refusal must leave them,
        // while a refusal at the first codes, in the test further down, has already moved the
        // position to 3.
        proc->saveData.pos = StreamPos{77, 88};
        int32_t live = tarflt::platform::LiveBlockCount();
        EXPECT_EQ(OpenBytes(file, FLT_TYPE_COMPRESS), FLT_OPEN_REFUSED) << int(c.head[2]);
        EXPECT_EQ(proc->reader.lzw.blockMode, c.blockMode) << int(c.head[2]);
        EXPECT_EQ(proc->reader.lzw.maxBits, c.maxBits) << int(c.head[2]);
        EXPECT_EQ(tarflt::platform::LiveBlockCount(), live);
        EXPECT_TRUE(NoBuffers());
        EXPECT_TRUE(InfoUntouched());
        EXPECT_EQ(proc->saveData.pos.base, 77u) << "taken only after the header test";
    }
}

TEST_F(Open, RefusesStreamsShorterThanTheHeader) {
    // The header is three bytes long, so 0, 1 and 2 bytes cover all the lengths that are too
    // short, the last one with a correct magic.
    for (const std::vector<uint8_t> &file :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{0x1F}, std::vector<uint8_t>{0x1F, 0x9D}}) {
        EXPECT_EQ(OpenBytes(file, FLT_TYPE_COMPRESS), FLT_OPEN_REFUSED) << file.size();
        EXPECT_TRUE(NoBuffers());
    }
}

TEST_F(Open, RefusesFirstCodesOutOfRangeBeforeAnyBuffer) {
    // Block mode: a first code of 258 exceeds firstFree.
    std::vector<uint8_t> file = support::LzwFromCodes({258, 97, 98}, 0x90);
    int32_t live = tarflt::platform::LiveBlockCount();
    EXPECT_EQ(OpenBytes(file, FLT_TYPE_COMPRESS), FLT_OPEN_REFUSED);
    EXPECT_EQ(tarflt::platform::LiveBlockCount(), live);
    EXPECT_TRUE(NoBuffers());
    // The header was good, so the position is already taken, just past its three bytes, and the
    // decoder stands at its first width of 9 bits, although the open is refused.
    EXPECT_EQ(proc->saveData.pos.base, 3u);
    EXPECT_EQ(proc->saveData.pos.offset, 0u);
    EXPECT_EQ(proc->reader.lzw.width, 9u);
    EXPECT_EQ(proc->reader.lzw.firstFree, 257u);
    EXPECT_TRUE(InfoUntouched());

    // 257 is not above the bound: accepted.
    EXPECT_EQ(OpenBytes(support::LzwFromCodes({257, 97}, 0x90), FLT_TYPE_COMPRESS), FLT_OPEN_OK);
    // Both codes pass the check, but the content is no tar archive. A compressed stream is still
    // accepted then, under the other type name.
    EXPECT_STREQ(info.typeName, "UNIX Compress");
}

TEST_F(Open, UnknownIdIsRefusedWithoutBuffers) {
    // Set beforehand to show what this refusal changes: the failure flag is cleared and the stream
    // is stored and rewound, while the position and the file name keep their earlier values.
    proc->reader.failed = 1;
    proc->saveData.pos = StreamPos{5, 6};
    std::strcpy(proc->listing.fileName, "earlier");
    int32_t live = tarflt::platform::LiveBlockCount();
    std::vector<uint8_t> tar = SampleTar();
    for (uint16_t id : {uint16_t{1805}, uint16_t{1808}, uint16_t{0}, uint16_t{0xFFFF}}) {
        EXPECT_EQ(OpenBytes(tar, id), FLT_OPEN_BAD_TYPE) << id;
        EXPECT_EQ(proc->reader.inStream, stream->stream());
        // OpenBytes makes a new stream in each round, so the counts belong to this one open.
        EXPECT_EQ(stream->counts.seeks, 1u) << "rewound";
        EXPECT_EQ(stream->counts.reads, 0u);
        EXPECT_EQ(proc->reader.failed, 0);
        EXPECT_EQ(tarflt::platform::LiveBlockCount(), live);
        EXPECT_TRUE(NoBuffers());
        EXPECT_TRUE(InfoUntouched());
        EXPECT_EQ(proc->saveData.pos.base, 5u);
        EXPECT_STREQ(proc->listing.fileName, "earlier");
    }
}

TEST_F(Open, PlainNonTarIsRefusedAndReleasesItsBuffers) {
    std::strcpy(proc->listing.fileName, "earlier");
    int32_t live = tarflt::platform::LiveBlockCount();
    // Four whole blocks of text: the first block can be read in full and is then judged not to be
    // a tar header, so this refusal is no read failure.
    std::vector<uint8_t> text(2048, 'x');
    EXPECT_EQ(OpenBytes(text, FLT_TYPE_TAR, "notes.txt"), FLT_OPEN_REFUSED);
    EXPECT_EQ(proc->tar.archiveKind, tarflt::NotTar);
    EXPECT_TRUE(InfoUntouched());
    EXPECT_STREQ(proc->listing.fileName, "earlier");
    EXPECT_EQ(tarflt::platform::LiveBlockCount(), live);
    EXPECT_TRUE(NoBuffers());
    FltStreamClose(nullptr, proc);  // still allowed, and releases nothing more
    EXPECT_EQ(tarflt::platform::LiveBlockCount(), live);
}

TEST_F(Open, FailedClassificationIsRefusedAndReleasesItsBuffers) {
    // 100 bytes: a short read that is not the end of the input; and a
    // compressed stream whose first codes pass the check but whose first
    // 512 decoded bytes meet a code that stands for nothing (random bytes
    // decode to about one byte per code, so the damage lies inside them).
    std::vector<uint8_t> noise(4096);
    // Scattered values that rarely repeat, so that the encoder finds few strings to join and the
    // damage can be placed by its offset in the file.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 7919u) >> 3 ^ i);
    std::vector<uint8_t> damaged = Compressed(noise);
    // Starts 300 bytes after the three header bytes. That is 2,400 bits, at most 266 codes of nine
    // bits, so with about one byte per code the damage is met well before 512 bytes are decoded.
    for (size_t i = 3 + 300; i < 3 + 330; ++i) damaged[i] = 0xFF;
    const struct {
        std::vector<uint8_t> bytes;
        uint16_t id;
    } cases[] = {{std::vector<uint8_t>(100, 0), FLT_TYPE_TAR}, {damaged, FLT_TYPE_COMPRESS}};
    for (const auto &c : cases) {
        int32_t live = tarflt::platform::LiveBlockCount();
        EXPECT_EQ(OpenBytes(c.bytes, c.id), FLT_OPEN_REFUSED) << c.id;
        // Set by the short read or the bad code. A later open on the same record clears it, as the
        // tests that preset it to 1 check.
        EXPECT_EQ(proc->reader.failed, 1) << c.id;
        EXPECT_TRUE(InfoUntouched()) << c.id;
        EXPECT_EQ(tarflt::platform::LiveBlockCount(), live) << c.id;
        EXPECT_TRUE(NoBuffers()) << c.id;
    }
}

TEST_F(Open, EmptyPlainStreamIsRefused) {
    // No bytes at all count as "not tar". A compressed stream with nothing after its header is
    // treated differently: TypeNameByKind expects it to open as UNIX Compress.
    EXPECT_EQ(OpenBytes({}, FLT_TYPE_TAR), FLT_OPEN_REFUSED);
    EXPECT_EQ(proc->tar.archiveKind, tarflt::NotTar);
    EXPECT_TRUE(InfoUntouched());
}

TEST_F(Open, FailedTellIsWhereTheClassificationReads) {
    // Built by hand and not through OpenBytes, because the fault has to be set before the open
    // starts.
    stream = std::make_unique<host::MemoryStream>(SampleTar());
    stream->faults.failTellAt = 1;
    EXPECT_EQ(FltStreamOpen(stream->stream(), FLT_TYPE_TAR, "x", &info, proc), FLT_OPEN_REFUSED);
    // The result of the failed tell is stored as the position: -1 as an unsigned 32-bit number.
    // The archive itself is good, so the refusal comes from that position.
    EXPECT_EQ(proc->saveData.pos.base, 0xFFFFFFFFu);
}

// One input with the kind and the type name that the open must give it. Every case is accepted; a
// plain file that is not tar would be refused and so has no place here.
struct KindCase {
    const char *note;
    std::vector<uint8_t> file;
    uint16_t id;
    int16_t kind;
    const char *typeName;
};

TEST_F(Open, TypeNameByKind) {
    const std::vector<uint8_t> text(3000, 'q');
    const std::vector<KindCase> cases = {
        {"plain ustar", SampleTar(), FLT_TYPE_TAR, tarflt::Ustar, "Tar"},
        {"plain GNU", SampleTar(TarMember::OldGnu), FLT_TYPE_TAR, tarflt::GnuTar, "Tar"},
        {"plain v7", SampleTar(TarMember::V7), FLT_TYPE_TAR, tarflt::OldTar, "Tar"},
        {"compressed ustar", Compressed(SampleTar()), FLT_TYPE_COMPRESS, tarflt::Ustar, "Tar"},
        {"compressed v7", Compressed(SampleTar(TarMember::V7)), FLT_TYPE_COMPRESS,
         tarflt::OldTar, "Tar"},
        {"compressed text", Compressed(text), FLT_TYPE_COMPRESS, tarflt::NotTar,
         "UNIX Compress"},
        {"compressed, shorter than a block", Compressed(support::Bytes("short")),
         FLT_TYPE_COMPRESS, tarflt::NotTar, "UNIX Compress"},
        {"compressed, nothing after the header", {0x1F, 0x9D, 0x90}, FLT_TYPE_COMPRESS,
         tarflt::NotTar, "UNIX Compress"},
        // A first block of zeros: an empty archive only when zeros follow
        // up to 10,240 bytes or to the end; a disk image otherwise.
        {"compressed, 512 zeros", Compressed(std::vector<uint8_t>(512, 0)), FLT_TYPE_COMPRESS,
         tarflt::OldTar, "Tar"},
        {"compressed, 1024 zeros", Compressed(std::vector<uint8_t>(1024, 0)), FLT_TYPE_COMPRESS,
         tarflt::OldTar, "Tar"},
        {"compressed, 10,240 zeros, then data", Compressed(ZerosThen(10240, text)),
         FLT_TYPE_COMPRESS, tarflt::OldTar, "Tar"},
        {"compressed, 10,239 zeros, then data", Compressed(ZerosThen(10239, text)),
         FLT_TYPE_COMPRESS, tarflt::NotTar, "UNIX Compress"},
        {"compressed, a zero block, then data", Compressed(ZerosThen(512, text)),
         FLT_TYPE_COMPRESS, tarflt::NotTar, "UNIX Compress"},
        {"compressed, a zero block, then a tar archive", Compressed(ZerosThen(512, SampleTar())),
         FLT_TYPE_COMPRESS, tarflt::NotTar, "UNIX Compress"},
        {"plain, a zero block, then data", ZerosThen(512, text), FLT_TYPE_TAR, tarflt::OldTar,
         "Tar"},
    };
    for (const KindCase &c : cases) {
        // An earlier round has written a name here. Without the refill, the check for the byte
        // after the NUL would meet leftovers of a longer name.
        std::memset(&info, 0xCC, sizeof(info));
        ASSERT_EQ(OpenBytes(c.file, c.id), FLT_OPEN_OK) << c.note;
        EXPECT_EQ(proc->tar.archiveKind, c.kind) << c.note;
        const auto *b = reinterpret_cast<const uint8_t *>(&info);
        // Compared as raw bytes, so the sizes and the order of the fields in memory are fixed
        // along with their values. The name follows at offset 8.
        const uint8_t head[8] = {5, 0, 0, 0, 0x00, 0x01, 0x01, 0x00};
        EXPECT_EQ(std::memcmp(b, head, 8), 0) << c.note;
        size_t nameBytes = std::strlen(c.typeName) + 1;
        EXPECT_EQ(std::memcmp(b + 8, c.typeName, nameBytes), 0) << c.note;
        // "Tar" and its NUL take 4 bytes, so byte 12 must still be 0xCC; for "UNIX Compress" it is
        // byte 22. An open that padded the name to the full field would fail here.
        EXPECT_EQ(b[8 + nameBytes], 0xCC) << c.note << ": nothing written past the NUL";
        FltStreamClose(nullptr, proc);
    }
}

TEST_F(Open, SuccessLeavesTheStreamReadyToList) {
    // Leftovers as from an earlier stream, all different from zero, so that the resets checked
    // below are visible.
    proc->listing.lastHeaderPosValid = 1;
    proc->listing.lastHeaderPos = StreamPos{9, 9};
    proc->reader.failed = 1;
    proc->saveData.entryNumber = 7;
    // Fields the open does not touch.
    auto *marker = reinterpret_cast<OutputStream *>(&info);
    proc->extract.outStream = marker;
    proc->extract.pendingOut = 11;
    proc->extract.progressArg = 13;
    proc->routines.userData1 = 14;
    proc->routines.userData2 = 15;
    std::memset(&proc->listing.entry, 0x5A, sizeof(proc->listing.entry));
    // A copy of the filled entry, compared byte by byte after the open to show that classifying
    // the first header does not fill in the entry.
    EntryRecord entry = proc->listing.entry;

    ASSERT_EQ(OpenBytes(SampleTar(), FLT_TYPE_TAR, "sample.tar"), FLT_OPEN_OK);
    EXPECT_EQ(proc->reader.inStream, stream->stream());
    EXPECT_EQ(proc->reader.failed, 0);
    EXPECT_EQ(proc->reader.compressed, 0u);
    EXPECT_EQ(proc->saveData.pos.base, 0u);
    EXPECT_EQ(proc->saveData.pos.offset, 0u);
    EXPECT_EQ(proc->saveData.entryNumber, 0);
    // The open has read the first header to classify it but records no row for it; that is left to
    // the listing.
    EXPECT_EQ(proc->tar.index.count, 0);
    EXPECT_EQ(proc->tar.index.capacity, 64);
    EXPECT_EQ(proc->listing.lastHeaderPosValid, 0u);
    EXPECT_EQ(proc->listing.lastHeaderPos.base, 0u);
    EXPECT_EQ(proc->listing.lastHeaderPos.offset, 0u);
    // The reader has moved on, but the save position is still 0, so the listing starts with the
    // first header and not with the block after it.
    EXPECT_EQ(proc->reader.readerPos.base, 512u) << "just past the first block";
    EXPECT_EQ(proc->reader.readerPos.offset, 0u);
    EXPECT_STREQ(proc->listing.fileName, "sample.tar");
    EXPECT_TRUE(Unlocked());
    EXPECT_EQ(proc->extract.outStream, marker);
    EXPECT_EQ(proc->extract.pendingOut, 11);
    EXPECT_EQ(proc->extract.progressArg, 13u);
    EXPECT_EQ(proc->routines.userData1, 14u);
    EXPECT_EQ(proc->routines.userData2, 15u);
    EXPECT_EQ(std::memcmp(&proc->listing.entry, &entry, sizeof(entry)), 0);
}

TEST_F(Open, CompressedSuccessStandsPastTheFirstDecodedBlock) {
    ASSERT_EQ(OpenBytes(Compressed(SampleTar()), FLT_TYPE_COMPRESS), FLT_OPEN_OK);
    EXPECT_EQ(proc->saveData.pos.base, 3u);
    EXPECT_EQ(proc->saveData.pos.offset, 0u);
    // In compressed input the base stays at the start of the codes and the offset counts decoded
    // bytes, so one block further is {3, 512}. In plain input the base itself moves, to {512, 0}.
    EXPECT_EQ(proc->reader.readerPos.base, 3u);
    EXPECT_EQ(proc->reader.readerPos.offset, 512u);
    EXPECT_TRUE(Unlocked());
}

TEST_F(Open, FileNamesAreKeptTo255Characters) {
    struct Case {
        size_t length;
        size_t kept;
    };
    // 255 is the longest name kept whole and 256 the shortest one cut. The longer names are
    // shortened without the open being refused.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{255, 255}, Case{256, 255}, Case{1000, 255}}) {
        // The name lies in a block of exactly its length and NUL, so that a
        // read past the NUL shows under the sanitizers.
        std::unique_ptr<char[]> name(new char[c.length + 1]);
        // Running through the alphabet makes a copy that starts at the wrong character differ from
        // the original.
        for (size_t i = 0; i < c.length; ++i) name[i] = static_cast<char>('a' + i % 26);
        name[c.length] = '\0';
        ASSERT_EQ(OpenBytes(SampleTar(), FLT_TYPE_TAR, name.get()), FLT_OPEN_OK) << c.length;
        EXPECT_EQ(std::strlen(proc->listing.fileName), c.kept) << c.length;
        EXPECT_EQ(std::memcmp(proc->listing.fileName, name.get(), c.kept), 0) << c.length;
        FltStreamClose(nullptr, proc);
    }
}

TEST_F(Open, AllocationFailureAtEachAllocationLeavesNoBlock) {
    struct Case {
        std::vector<uint8_t> file;
        uint16_t id;
        uint32_t allocations;
    };
    const std::vector<Case> cases = {
        {SampleTar(), FLT_TYPE_TAR, kPlainBlocks},
        {Compressed(SampleTar()), FLT_TYPE_COMPRESS, kCompressedBlocks},
    };
    for (const Case &c : cases) {
        // Refuses the first, the second and each further allocation in turn, so that every point
        // where the open can run out of memory has to give back what it already holds.
        for (uint32_t k = 1; k <= c.allocations; ++k) {
            // Needed for the second case, because the successful open that ends the first one has
            // written to info.
            std::memset(&info, 0xCC, sizeof(info));
            int32_t live = tarflt::platform::LiveBlockCount();
            tarflt::platform::FailAllocationAfter(k);
            EXPECT_EQ(OpenBytes(c.file, c.id), FLT_OPEN_NO_MEMORY) << c.id << " allocation " << k;
            tarflt::platform::FailAllocationAfter(0);
            EXPECT_EQ(tarflt::platform::LiveBlockCount(), live) << c.id << " allocation " << k;
            EXPECT_TRUE(NoBuffers());
            EXPECT_TRUE(InfoUntouched());
            FltStreamClose(nullptr, proc);
            EXPECT_EQ(tarflt::platform::LiveBlockCount(), live);
        }
        // One allocation more than the open makes: it succeeds.
        tarflt::platform::FailAllocationAfter(c.allocations + 1);
        // Shows that the count is exact: a plain open makes 4 allocations, so refusing the 5th
        // must not touch it. An allocation added to the open makes this line fail until the
        // constants are adjusted.
        EXPECT_EQ(OpenBytes(c.file, c.id), FLT_OPEN_OK) << c.id;
        // The failure is still armed, as the open did not reach it, and would hit a later
        // allocation.
        tarflt::platform::FailAllocationAfter(0);
        FltStreamClose(nullptr, proc);
    }
}

TEST_F(Open, CloseReleasesEachBlockOnce) {
    struct Case {
        std::vector<uint8_t> file;
        uint16_t id;
        int32_t blocks;
    };
    // The third case is compressed but not tar. It is accepted too and holds just as many blocks
    // as a compressed archive.
    const std::vector<Case> cases = {
        {SampleTar(), FLT_TYPE_TAR, kPlainBlocks},
        {Compressed(SampleTar()), FLT_TYPE_COMPRESS, kCompressedBlocks},
        {Compressed(std::vector<uint8_t>(700, 'z')), FLT_TYPE_COMPRESS, kCompressedBlocks},
    };
    for (const Case &c : cases) {
        int32_t live = tarflt::platform::LiveBlockCount();
        ASSERT_EQ(OpenBytes(c.file, c.id, "kept.tar"), FLT_OPEN_OK);
        EXPECT_EQ(tarflt::platform::LiveBlockCount(), live + c.blocks);
        int16_t kind = proc->tar.archiveKind;
        uint32_t compressed = proc->reader.compressed;
        // Copied before the close, together with the kind and the compressed flag, to compare with
        // what the record holds afterwards.
        StreamSaveData save = proc->saveData;
        FltStreamClose(nullptr, proc);
        EXPECT_EQ(tarflt::platform::LiveBlockCount(), live);
        EXPECT_TRUE(NoBuffers());
        // The close changes nothing else.
        EXPECT_EQ(proc->tar.archiveKind, kind);
        EXPECT_EQ(proc->reader.compressed, compressed);
        EXPECT_EQ(proc->saveData.pos.base, save.pos.base);
        EXPECT_STREQ(proc->listing.fileName, "kept.tar");
        FltStreamClose(nullptr, proc);
        EXPECT_EQ(tarflt::platform::LiveBlockCount(), live) << "a second close releases nothing";
    }
}

TEST_F(Open, CloseAfterGrowthReleasesTheGrownIndex) {
    int32_t live = tarflt::platform::LiveBlockCount();
    ASSERT_EQ(OpenBytes(SampleTar(), FLT_TYPE_TAR), FLT_OPEN_OK);
    // The index starts with room for 64 rows, so 200 make it grow, and the close has to release
    // the added blocks as well as the first ones.
    for (uint32_t n = 0; n < 200; ++n)
        ASSERT_EQ(tarflt::AppendEntryPos(StreamPos{n, 0}, proc), tarflt::kOk);
    FltStreamClose(nullptr, proc);
    EXPECT_EQ(tarflt::platform::LiveBlockCount(), live);
}

// Regression: a second open on a record still holding a stream leaked its buffers.
TEST_F(Open, SecondOpenOnTheRecordStartsClean) {
    int32_t live = tarflt::platform::LiveBlockCount();
    ASSERT_EQ(OpenBytes(Compressed(SampleTar()), FLT_TYPE_COMPRESS), FLT_OPEN_OK);
    // Keeps the first stream alive: the record still points to it, and the assignment in OpenBytes
    // would destroy it before the second open has let go of it.
    auto first = std::move(stream);
    ASSERT_EQ(OpenBytes(SampleTar(TarMember::V7), FLT_TYPE_TAR), FLT_OPEN_OK);
    // There was no close in between, so the second open itself has to release the blocks of the
    // compressed stream before it takes its own four.
    EXPECT_EQ(tarflt::platform::LiveBlockCount(), live + kPlainBlocks) << "the LZW blocks are gone";
    EXPECT_EQ(proc->tar.archiveKind, tarflt::OldTar);
    auto second = std::move(stream);
    // Goes back to compressed input, now with 12-bit codes and another tar format, so that neither
    // the decoder's settings nor the kind can be left over from an earlier open.
    ASSERT_EQ(OpenBytes(Compressed(SampleTar(TarMember::OldGnu), 12), FLT_TYPE_COMPRESS),
              FLT_OPEN_OK);
    EXPECT_EQ(tarflt::platform::LiveBlockCount(), live + kCompressedBlocks);
    tarflt::LockReadingBuffers(proc);
    support::DecodedArchive d = support::DecodeAllEntries(proc);
    tarflt::UnlockReadingBuffers(proc);
    EXPECT_EQ(d.endStatus, tarflt::kEndOfArchive);
    EXPECT_EQ(d.entries.size(), 2u);
    FltStreamClose(nullptr, proc);
    EXPECT_EQ(tarflt::platform::LiveBlockCount(), live);
}

// Regression: a stale endOfInput at reader position {0, 0} made a good archive "not tar".
TEST_F(Open, SecondOpenAfterEmptyStreamReadsAfresh) {
    EXPECT_EQ(OpenBytes({}, FLT_TYPE_TAR), FLT_OPEN_REFUSED);
    // The refusal leaves the flag set, which is the state the next open has to clear before it
    // reads.
    EXPECT_EQ(proc->reader.endOfInput, 1u);
    ASSERT_EQ(OpenBytes(SampleTar(), FLT_TYPE_TAR), FLT_OPEN_OK);
    EXPECT_EQ(proc->tar.archiveKind, tarflt::Ustar);
    EXPECT_EQ(proc->reader.endOfInput, 0u);
}

// Regression: the first-code check of a second open read the earlier stream's code group.
TEST_F(Open, SecondCompressedOpenIgnoresTheEarlierCodeInput) {
    std::vector<uint8_t> content(5000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + i / 13);
    ASSERT_EQ(OpenBytes(Compressed(content), FLT_TYPE_COMPRESS), FLT_OPEN_OK);
    // Leave the code reader somewhere inside its input, with a string pending.
    proc->reader.lzw.bytes = 5;
    // Values that would mislead the next decoding if they were kept: a position inside a group of
    // codes, and a string of one byte still to be given out.
    proc->reader.lzw.bit = 7;
    proc->reader.lzw.phase = 3;
    proc->reader.lzw.pendCode = 97;
    proc->reader.lzw.pendLength = 1;
    auto first = std::move(stream);
    ASSERT_EQ(OpenBytes(Compressed(SampleTar()), FLT_TYPE_COMPRESS), FLT_OPEN_OK);
    // The kind is read from the first 512 decoded bytes. A leftover byte or a wrong bit position
    // would shift or change them, and the header would no longer be recognised.
    EXPECT_EQ(proc->tar.archiveKind, tarflt::Ustar);
}

}  // namespace
