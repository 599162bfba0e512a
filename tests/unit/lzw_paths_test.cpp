// The decoder checked against itself: every stream is decoded twice, one
// code at a time (the careful path) and through the fast loop, in the same
// series of reads, and the two must deliver the same bytes, stop with the
// same outcome and leave the same readerPos (every restart point included)
// and decoder state after every read. The streams: valid ones of every
// width with clear codes at every width, random code series, and mutants of
// both (bits flipped, bytes replaced, cut short). The fast path copies long
// strings from its window of recent output where the careful one walks
// them: streams of long repeats check the copies at the window's edges,
// across clear codes and after a restart.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lzw_encoder.h"
#include "reader/lzw.h"
#include "reader/reader.h"
#include "reader_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using support::ReaderFixture;
using tarflt::DecodePath;

// What a read left, for comparing the two paths.
struct After {
    Bytes bytes;
    uint32_t base, offset, high;
    int16_t failed;
    uint32_t endOfInput;
    uint32_t freeEntry, finChar, codeBit;
    uint32_t width;
    uint32_t oldCode, codeBytes, pendingLength, pendingDone;
    bool windowed, copying;  // the read went through the window; a cut string is copied
};

After Take(const ReaderFixture &f, uint16_t got) {
    const FilterProc *p = f.proc;
    return After{Bytes(p->reader.ioBuffer, p->reader.ioBuffer + got), p->reader.readerPos.base, p->reader.readerPos.offset,
                 p->reader.readerPosHigh, p->reader.failed, p->reader.endOfInput, p->reader.lzw.freeEntry, p->reader.lzw.finChar, p->reader.lzw.bit,
                 p->reader.lzw.width, p->reader.lzw.oldCode, p->reader.lzw.bytes, p->reader.lzw.pendLength, p->reader.lzw.pendDone,
                 p->reader.lzw.links == 4, p->reader.lzw.pendCopy != 0};
}

std::string Differs(const After &a, const After &b) {
    std::string out;
    auto note = [&out](bool same, const char *what) {
        if (!same) out += std::string(" ") + what;
    };
    note(a.bytes == b.bytes, "bytes");
    note(a.base == b.base && a.offset == b.offset && a.high == b.high, "readerPos");
    note(a.failed == b.failed, "failed");
    note(a.endOfInput == b.endOfInput, "endOfInput");
    note(a.freeEntry == b.freeEntry && a.width == b.width && a.oldCode == b.oldCode &&
             a.finChar == b.finChar,
         "table");
    note(a.codeBit == b.codeBit && a.codeBytes == b.codeBytes, "code input");
    note(a.pendingLength == b.pendingLength && a.pendingDone == b.pendingDone, "pending");
    return out;
}

// What the fast path did on the way.
struct Seen {
    size_t restarts = 0;
    bool windowed = false, copying = false;
};

// Reads both fixtures on in reads whose sizes `sizes` draws, and fails the
// test at the first read after which they differ.
void ReadAlike(ReaderFixture &careful, ReaderFixture &fast, std::mt19937 &sizes, const std::string &what,
               Seen *seen) {
    uint32_t base = careful.proc->reader.readerPos.base;
    for (int read = 0; read < 100000; ++read) {
        static const uint16_t kSizes[] = {1, 2, 3, 5, 7, 16, 100, 511, 512, 4096, 8191, 8192};
        const uint16_t count = kSizes[sizes() % (sizeof kSizes / sizeof kSizes[0])];
        const uint16_t gotCareful = tarflt::DecodeCompressed(count, careful.proc, DecodePath::kCareful);
        const uint16_t gotFast = tarflt::DecodeCompressed(count, fast.proc, DecodePath::kFast);
        const After x = Take(careful, gotCareful), y = Take(fast, gotFast);
        const std::string diff = Differs(x, y);
        if (!diff.empty()) {
            ADD_FAILURE() << what << ": read " << read << " of " << count << " differs in" << diff
                          << " (careful " << gotCareful << " bytes, fast " << gotFast << ")";
            return;
        }
        seen->windowed = seen->windowed || y.windowed;
        seen->copying = seen->copying || y.copying;
        if (x.base != base) {
            ++seen->restarts;
            base = x.base;
        }
        if (gotCareful < count) break;
    }
}

// Decodes `file` along both paths in reads whose sizes `sizes` draws, and
// fails the test at the first read after which they differ. With `again`,
// both then restart at the stream's start after `again` reads' worth of
// bytes and decode it once more.
Seen ExpectSamePaths(const Bytes &file, std::mt19937 &sizes, const std::string &what, uint32_t again = 0) {
    Seen seen;
    ReaderFixture careful(file, true), fast(file, true);
    EXPECT_TRUE(careful.allocated && fast.allocated);
    if (!careful.allocated || !fast.allocated) return seen;
    const tarflt::Status a = careful.Position(careful.Start(), 8192);
    const tarflt::Status b = fast.Position(fast.Start(), 8192);
    EXPECT_EQ(a, b) << what;
    if (again != 0) {
        // Decoded on to somewhere inside the stream, then from its start.
        const StreamPos at{careful.Start().base, again};
        EXPECT_EQ(careful.Position(at, 8192), fast.Position(at, 8192)) << what;
        EXPECT_EQ(careful.Position(careful.Start(), 8192), fast.Position(fast.Start(), 8192)) << what;
    }
    ReadAlike(careful, fast, sizes, what, &seen);
    return seen;
}

// Byte content with runs, words and noise, so that strings of every length
// and clear codes at every width come up.
Bytes Content(std::mt19937 &rng, size_t size) {
    Bytes out;
    while (out.size() < size) {
        switch (rng() % 4) {
            case 0: out.insert(out.end(), 1 + rng() % 300, static_cast<uint8_t>(rng() % 3)); break;
            case 1:
                for (size_t k = 0, n = 1 + rng() % 12; k < n; ++k)
                    out.push_back(static_cast<uint8_t>('a' + rng() % 6));
                break;
            case 2: out.push_back(static_cast<uint8_t>(rng())); break;
            default:
                if (out.size() > 64) {
                    const size_t from = rng() % (out.size() - 32);
                    for (size_t k = 0; k < 32; ++k) out.push_back(out[from + k]);
                }
        }
    }
    out.resize(size);
    return out;
}

// A valid stream of `maxBits` with clear codes where the content asks;
// the content goes to *content when asked for.
Bytes ValidStream(std::mt19937 &rng, int maxBits, bool blockMode, Bytes *content = nullptr) {
    support::LzwOptions o;
    o.maxBits = maxBits;
    o.blockMode = blockMode;
    const size_t size = 2000 + rng() % 150000;
    if (blockMode) {
        o.clearWhenFull = rng() % 2 == 0;
        for (size_t at = 1 + rng() % 20000; at < size; at += 1 + rng() % 40000) o.clearAt.push_back(at);
    }
    Bytes made = Content(rng, size);
    Bytes file = support::LzwCompress(made, o);
    if (content != nullptr) *content = std::move(made);
    return file;
}

// Codes drawn near the bounds the decoder tests: mostly valid, some the
// next entry or one past it, a few above, clear codes.
Bytes RandomCodes(std::mt19937 &rng, uint8_t flags) {
    std::vector<uint32_t> codes;
    uint32_t next = (flags & 0x80) ? 257 : 256;
    const uint32_t top = 1u << (flags & 0x1F);
    for (size_t i = 0, n = 1 + rng() % 3000; i < n; ++i) {
        uint32_t code;
        switch (rng() % 16) {
            case 0: code = next; break;
            case 1: code = next + 1; break;
            case 2: code = next + 2; break;
            case 3: code = 256; break;
            case 4: case 5: case 6: code = rng() % 256; break;
            default: code = 256 + rng() % (next > 256 ? next - 255 : 1);
        }
        if (code >= top) code = rng() % 256;
        codes.push_back(code);
        if (code == 256 && (flags & 0x80)) next = 257;
        else if (next < top) ++next;
    }
    return support::LzwFromCodes(codes, flags);
}

Bytes Mutate(std::mt19937 &rng, Bytes file) {
    if (file.size() <= 3) return file;
    switch (rng() % 3) {
        case 0:
            for (size_t k = 0, n = 1 + rng() % 4; k < n; ++k) {
                const size_t at = 3 + rng() % (file.size() - 3);
                file[at] = static_cast<uint8_t>(file[at] ^ (1u << (rng() % 8)));
            }
            break;
        case 1:
            for (size_t k = 0, n = 1 + rng() % 3; k < n; ++k)
                file[3 + rng() % (file.size() - 3)] = static_cast<uint8_t>(rng());
            break;
        default: file.resize(3 + rng() % (file.size() - 3));
    }
    return file;
}

TEST(LzwPaths, ValidStreamsOfEveryWidthDecodeAlike) {
    std::mt19937 rng(21);
    size_t restarts = 0;
    for (int maxBits = 9; maxBits <= 16; ++maxBits) {
        for (bool blockMode : {true, false}) {
            for (int n = 0; n < 3; ++n) {
                Bytes content;
                const Bytes file = ValidStream(rng, maxBits, blockMode, &content);
                const std::string what =
                    "-b " + std::to_string(maxBits) + (blockMode ? "" : " without block mode");
                restarts += ExpectSamePaths(file, rng, what).restarts;
                EXPECT_TRUE(support::DecodeLzw(file).bytes == content) << what;
            }
        }
    }
    EXPECT_GT(restarts, 20u);  // the clear codes were there to be met
}

TEST(LzwPaths, RandomCodeSeriesDecodeAlike) {
    std::mt19937 rng(22);
    for (int n = 0; n < 400; ++n) {
        const uint8_t flags = static_cast<uint8_t>((rng() % 4 != 0 ? 0x80 : 0) | (9 + rng() % 8));
        ExpectSamePaths(RandomCodes(rng, flags), rng, "random codes " + std::to_string(n));
    }
}

TEST(LzwPaths, MutantsDecodeAlike) {
    std::mt19937 rng(23);
    for (int n = 0; n < 300; ++n) {
        const int maxBits = 9 + static_cast<int>(rng() % 8);
        const Bytes valid = n % 2 == 0 ? ValidStream(rng, maxBits, rng() % 4 != 0)
                                       : RandomCodes(rng, static_cast<uint8_t>(0x80 | maxBits));
        ExpectSamePaths(Mutate(rng, valid), rng, "mutant " + std::to_string(n));
    }
    // Random bytes after a header of every width.
    for (int n = 0; n < 200; ++n) {
        Bytes file = {0x1F, 0x9D, static_cast<uint8_t>((rng() % 2 ? 0x80 : 0) | (9 + rng() % 8))};
        for (size_t k = 0, len = rng() % 5000; k < len; ++k) file.push_back(static_cast<uint8_t>(rng()));
        ExpectSamePaths(file, rng, "random bytes " + std::to_string(n));
    }
}

// Content made for the window: runs of one byte (strings far longer than
// a read), and segments repeated from exactly `distance` bytes back, so that
// long strings have their earlier copies at that distance.
Bytes Repeats(std::mt19937 &rng, size_t size, size_t distance) {
    Bytes out;
    while (out.size() < size) {
        switch (rng() % 3) {
            case 0: out.insert(out.end(), 1 + rng() % 3000, static_cast<uint8_t>(rng() % 4)); break;
            case 1:
                for (size_t k = 0, n = 1 + rng() % 200; k < n; ++k) out.push_back(static_cast<uint8_t>(rng()));
                break;
            default:
                if (out.size() >= distance) {
                    for (size_t k = 0, n = 20 + rng() % 400; k < n; ++k) out.push_back(out[out.size() - distance]);
                }
        }
    }
    out.resize(size);
    return out;
}

// Content whose long strings come back from every distance: a thousand
// phrases, each a unit of a few random bytes said over and over (so that
// its strings grow long at once), one after the other in random order; a
// phrase comes back after some 0 to 1,000 KiB, so that its strings'
// earlier copies lie at every distance from inside the window to past it.
Bytes Phrases(std::mt19937 &rng, size_t size) {
    std::vector<Bytes> phrases(1000);
    for (Bytes &p : phrases) {
        uint8_t unit[5];
        const size_t units = 2 + rng() % 4;
        for (size_t k = 0; k < units; ++k) unit[k] = static_cast<uint8_t>(rng());
        for (size_t k = 0, n = 150 + rng() % 250; k < n; ++k) p.push_back(unit[k % units]);
    }
    Bytes out;
    while (out.size() < size) {
        const Bytes &p = phrases[rng() % phrases.size()];
        out.insert(out.end(), p.begin(), p.end());
    }
    out.resize(size);
    return out;
}

// Guards the copies from the window: long strings copied from an earlier
// copy just inside or just past the 64 KiB of history that a move of the
// window keeps, further back within what it holds before the next move (up
// to 192 KiB) and past that, close behind (16 and 17 bytes: a copy moves 16
// at a time), across clear codes, over the moves of the window's history
// (every 128 KiB), and after a restart, must give what the walk of the
// careful path gives.
TEST(LzwPaths, WindowCopiesDecodeAlike) {
    struct Case {
        const char *what;
        size_t distance;       // repeats from this far back (0: Phrases)
        size_t size;           // bytes of content
        bool clears;           // clear codes inside
        uint32_t again;        // restart at the start after this many bytes
    };
    static const Case kCases[] = {
        {"just inside the history", 65536 - 16, 400000, false, 0},
        {"at the history's edge", 65536, 400000, false, 0},
        {"just past the history", 65536 + 1, 400000, false, 0},
        {"within the span", 120000, 700000, false, 0},
        {"phrases from every distance", 0, 3000000, false, 0},
        {"close behind", 16, 200000, false, 0},
        {"closer than a copy moves", 17, 200000, false, 0},
        {"across clear codes", 3000, 400000, true, 0},
        {"over a restart", 40000, 300000, true, 150000},
        {"over a restart in a stretch", 65536, 300000, false, 200001},
    };
    std::mt19937 rng(24);
    for (const Case &c : kCases) {
        support::LzwOptions o;
        o.maxBits = 16;
        if (c.clears)
            for (size_t at = 1 + rng() % 30000; at < c.size; at += 20000 + rng() % 60000) o.clearAt.push_back(at);
        const Bytes content = c.distance != 0 ? Repeats(rng, c.size, c.distance) : Phrases(rng, c.size);
        const Bytes file = support::LzwCompress(content, o);
        const Seen seen = ExpectSamePaths(file, rng, c.what, c.again);
        EXPECT_TRUE(seen.windowed && seen.copying) << c.what << ": the window was not used";
        EXPECT_EQ(seen.restarts > 0, c.clears) << c.what;
        EXPECT_TRUE(support::DecodeLzw(file).bytes == content) << c.what;
        // Damage in the middle of the copies: both paths stop alike.
        Bytes damaged = file;
        damaged[file.size() / 2] ^= 0x10;
        ExpectSamePaths(damaged, rng, std::string(c.what) + ", damaged");
    }
}

}  // namespace
