// Fuzz target: the LZW decoder behind the positioned reader.
//
// The input is a compressed body; its first control bytes choose the header
// flags (one of the widths the open accepts, with or without block mode),
// the sizes of the reads and a series of positionings. The harness opens
// the stream as a host would (file-type id 1806), locks the buffers as an
// entry point does, reads the whole decoded content once in reads of the
// chosen sizes, recording readerPos before every read, and then positions
// the reader at recorded positions (exactly, or some bytes further in the
// same run) and at arbitrary positions. For those positionings the host
// stream may deliver every read in pieces of a few bytes (a pipe-like host);
// the straight read, taken in whole reads, stays the reference.
//
// Before that, the same stream is decoded along both of the decoder's paths,
// one code at a time and through the fast loop, in the same series of reads
// from two records: after every read the bytes, the failure, endOfInput and
// readerPos (every restart point met on the way) must be the same.
//
// Checked: no crash or sanitizer report; the two paths agree; positioning at
// a recorded position succeeds and then delivers the same bytes as reading straight on did;
// reads deliver at most what was asked; failed and endOfInput stay 0 or 1;
// no block of the memory layer is left behind.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "linked.h"
#include "platform/memory.h"
#include "plugin.h"
#include "reader/lzw.h"
#include "reader/reader.h"
#include "streams.h"
#include "tarflt.h"

namespace {

constexpr size_t kControlBytes = 4;
constexpr size_t kOpBytes = 4;
constexpr size_t kMaxOps = 32;
// Compressed bodies of a few KiB can expand to megabytes; the straight read
// keeps at most this much, and positionings beyond it are only exercised.
constexpr size_t kMaxBody = 6 * 1024;
constexpr size_t kMaxDecoded = 1u << 20;
constexpr uint16_t kHeaderChunk = 512;
constexpr uint16_t kMaxRead = 8192;
constexpr size_t kMaxRecorded = 4096;

// Header flags the open accepts: every width from 9 to 16, block mode or
// not, bits 5 and 6 as noise.
uint8_t ChooseFlags(uint8_t selector) {
    uint8_t flags = static_cast<uint8_t>(9 + (selector & 7));
    if ((selector & 8) == 0) flags |= 0x80;  // block mode is the common case
    return static_cast<uint8_t>(flags | (selector & 0x60));
}

// Read sizes of the straight read, cycled through; chosen to cross code
// strings, blocks and the I/O buffer's size at different points.
uint16_t ChooseReadSize(uint8_t pattern, size_t n) {
    static constexpr uint16_t kSizes[] = {512, 1, 8192, 7, 100, 4096, 511, 513};
    return kSizes[(pattern + n * (1u + (pattern >> 3))) % 8];
}

struct Recorded {
    StreamPos pos;   // readerPos before a read
    size_t decoded;  // how many decoded bytes lie before that position
};

struct Reference {
    std::vector<uint8_t> bytes;   // the decoded content read straight through
    std::vector<Recorded> marks;  // positions taken on the way
    bool complete = false;        // the read met the end or damage, not the cap
};

// Clears the failure flag, as each entry point does when it starts.
void StartEntryPoint(FilterProc *proc) { proc->reader.failed = 0; }

void CheckFlags(const FilterProc *proc) {
    FUZZ_CHECK(proc->reader.failed == 0 || proc->reader.failed == 1, "failed is %d", proc->reader.failed);
    FUZZ_CHECK(proc->reader.endOfInput == 0 || proc->reader.endOfInput == 1, "endOfInput is %u",
               proc->reader.endOfInput);
    FUZZ_CHECK(proc->reader.lzw.pendLength == 0 || proc->reader.lzw.pendDone < proc->reader.lzw.pendLength,
               "pending %u of %u", proc->reader.lzw.pendDone, proc->reader.lzw.pendLength);
    FUZZ_CHECK(proc->reader.lzw.bytes <= 8200, "code input holds %u", proc->reader.lzw.bytes);
}

// Reads `count` bytes and checks the bound of the answer.
uint16_t Read(uint16_t count, FilterProc *proc) {
    uint16_t got = tarflt::ReadDecoded(count, proc);
    FUZZ_CHECK(got <= count, "read of %u delivered %u", count, got);
    CheckFlags(proc);
    return got;
}

Reference ReadStraight(uint8_t pattern, FilterProc *proc) {
    Reference ref;
    StartEntryPoint(proc);
    tarflt::PositionReader(proc->saveData.pos, kHeaderChunk, proc);
    if (proc->reader.failed != 0) {
        ref.complete = true;
        return ref;
    }
    for (size_t n = 0;; ++n) {
        if (ref.bytes.size() >= kMaxDecoded) return ref;
        uint16_t count = ChooseReadSize(pattern, n);
        if (ref.marks.size() < kMaxRecorded) ref.marks.push_back({proc->reader.readerPos, ref.bytes.size()});
        uint16_t got = Read(count, proc);
        ref.bytes.insert(ref.bytes.end(), proc->reader.ioBuffer, proc->reader.ioBuffer + got);
        if (got < count) break;
    }
    // Where the content ends is known only when neither a failure nor the
    // cap cut the read short of a recorded mark.
    ref.complete = true;
    ref.marks.push_back({proc->reader.readerPos, ref.bytes.size()});
    return ref;
}

// Moves the reader to a restart past the end of the file. A read that failed
// has used up the damaged code, so reading on from where it stopped would
// go past the damage; parking makes the next positioning restart instead.
void Park(const host::MemoryStream &input, FilterProc *proc) {
    constexpr uint32_t kPastEnd = 1000;
    StreamPos nowhere{static_cast<uint32_t>(input.data.size()) + kPastEnd, 0};
    // Meant to find nothing: the outcome is dropped with the flag.
    tarflt::PositionReader(nowhere, kHeaderChunk, proc);
    proc->reader.failed = 0;
}

// Reads `count` bytes at the decoded offset `at`, compares them with the
// straight read and returns the number delivered.
uint16_t ReadAndCompare(const Reference &ref, size_t at, uint16_t count, FilterProc *proc) {
    uint16_t got = Read(count, proc);
    size_t known = at < ref.bytes.size() ? ref.bytes.size() - at : 0;
    size_t expect = std::min<size_t>(count, known);
    if (ref.complete)
        FUZZ_CHECK(got == expect, "read of %u at %zu delivered %u, straight read had %zu", count,
                   at, got, expect);
    else
        FUZZ_CHECK(got >= expect, "read of %u at %zu delivered %u, straight read had %zu", count,
                   at, got, expect);
    size_t same = std::min<size_t>(got, expect);
    FUZZ_CHECK(same == 0 || std::memcmp(proc->reader.ioBuffer, ref.bytes.data() + at, same) == 0,
               "bytes at %zu differ from the straight read", at);
    return got;
}

// Opens `file` on a new record of `plugin` and locks its buffers as an
// entry point does; null when the open refuses it (the record is freed).
FilterProc *OpenLocked(const host::Plugin &plugin, host::MemoryStream *input) {
    FilterProc *proc = plugin.AllocProc();
    FUZZ_CHECK(proc != nullptr, "no FilterProc");
    uint32_t localValue = 0;
    plugin.LocalUp(0, &localValue, proc);
    OpenFileInfo info;
    if (plugin.StreamOpen(input->stream(), FLT_TYPE_COMPRESS, "f.Z", &info, proc) != FLT_OPEN_OK) {
        plugin.StreamClose(input->stream(), proc);
        plugin.FreeProc(proc);
        return nullptr;
    }
    tarflt::LockStreamBuffers(proc);
    return proc;
}

void CloseLocked(const host::Plugin &plugin, host::MemoryStream *input, FilterProc *proc) {
    tarflt::UnlockStreamBuffers(proc);
    plugin.StreamClose(input->stream(), proc);
    plugin.FreeProc(proc);
}

// Decodes `file` one code at a time on one record and through the fast
// loop on another, read for read, and requires the same outcome after each.
void CompareThePaths(const std::vector<uint8_t> &file, uint8_t pattern) {
    const host::Plugin plugin = support::LinkedPlugin();
    host::MemoryStream carefulInput(file), fastInput(file);
    FilterProc *careful = OpenLocked(plugin, &carefulInput);
    FilterProc *fast = OpenLocked(plugin, &fastInput);
    FUZZ_CHECK((careful == nullptr) == (fast == nullptr), "one open of the same file refused");
    if (careful != nullptr) {
        tarflt::PositionReader(careful->saveData.pos, kHeaderChunk, careful);
        tarflt::PositionReader(fast->saveData.pos, kHeaderChunk, fast);
        const int a = careful->reader.failed, b = fast->reader.failed;
        FUZZ_CHECK(a == b, "positioning at the start failed: careful %d, fast %d", a, b);
        size_t decoded = 0;
        for (size_t n = 0; a == 0 && decoded < kMaxDecoded; ++n) {
            const uint16_t count = ChooseReadSize(pattern, n);
            const uint16_t x = tarflt::DecodeCompressed(count, careful, tarflt::DecodePath::kCareful);
            const uint16_t y = tarflt::DecodeCompressed(count, fast, tarflt::DecodePath::kFast);
            FUZZ_CHECK(x == y, "read %zu of %u at %zu: careful %u bytes, fast %u", n, count,
                       decoded, x, y);
            FUZZ_CHECK(std::memcmp(careful->reader.ioBuffer, fast->reader.ioBuffer, x) == 0,
                       "read %zu at %zu: the paths deliver different bytes", n, decoded);
            FUZZ_CHECK(careful->reader.failed == fast->reader.failed && careful->reader.endOfInput == fast->reader.endOfInput,
                       "read %zu at %zu: careful failed %d end %u, fast failed %d end %u", n,
                       decoded, careful->reader.failed, careful->reader.endOfInput, fast->reader.failed,
                       fast->reader.endOfInput);
            FUZZ_CHECK(careful->reader.readerPos.base == fast->reader.readerPos.base &&
                           careful->reader.readerPos.offset == fast->reader.readerPos.offset &&
                           careful->reader.readerPosHigh == fast->reader.readerPosHigh,
                       "read %zu at %zu: readerPos careful {%u, %u}, fast {%u, %u}", n, decoded,
                       careful->reader.readerPos.base, careful->reader.readerPos.offset, fast->reader.readerPos.base,
                       fast->reader.readerPos.offset);
            decoded += x;
            if (x < count) break;
        }
        CloseLocked(plugin, &carefulInput, careful);
        CloseLocked(plugin, &fastInput, fast);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kControlBytes) return 0;
    fuzz::ByteReader control{data, size};
    const uint8_t flags = ChooseFlags(control.Byte());
    const uint8_t pattern = control.Byte();
    const size_t opCount = std::min<size_t>(control.Byte(), kMaxOps);
    const uint8_t chunkChoice = control.Byte();
    const size_t opsAt = control.at;
    const size_t opsEnd = std::min(size, opsAt + opCount * kOpBytes);
    const uint8_t *body = data + opsEnd;
    const size_t bodySize = size - opsEnd;
    if (bodySize > kMaxBody) return 0;

    const int32_t liveAtStart = tarflt::platform::LiveBlockCount();
    {
        std::vector<uint8_t> file = {0x1F, 0x9D, flags};
        file.insert(file.end(), body, body + bodySize);
        CompareThePaths(file, pattern);
        host::MemoryStream input(std::move(file));
        const host::Plugin plugin = support::LinkedPlugin();
        FilterProc *proc = plugin.AllocProc();
        FUZZ_CHECK(proc != nullptr, "no FilterProc");
        uint32_t localValue = 0;
        plugin.LocalUp(0, &localValue, proc);
        OpenFileInfo info;
        int16_t opened = plugin.StreamOpen(input.stream(), FLT_TYPE_COMPRESS, "f.Z", &info, proc);
        FUZZ_CHECK(opened == FLT_OPEN_OK || opened == FLT_OPEN_REFUSED, "open answered %d",
                   opened);
        if (opened == FLT_OPEN_OK) {
            FUZZ_CHECK(proc->reader.compressed == 1, "compressed open not marked compressed");
            tarflt::LockStreamBuffers(proc);
            const Reference ref = ReadStraight(pattern, proc);
            Park(input, proc);
            // Bits 4-7 of the chunk choice: from now on the host delivers at
            // most that many bytes per read.
            input.faults.maxReadBytes = chunkChoice >> 4;

            fuzz::ByteReader ops{data + opsAt, opsEnd - opsAt};
            bool knowWhere = false;  // the decoded offset of readerPos is known
            size_t where = 0;
            for (size_t i = 0; i < opCount && ops.at < ops.size; ++i) {
                uint8_t kind = ops.Byte();
                uint16_t pick = ops.Word();
                uint8_t amount = ops.Byte();
                uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(
                    kMaxRead, 1u + amount * 33u));
                uint16_t chunk = (chunkChoice & 1) ? kMaxRead : kHeaderChunk;
                if ((chunkChoice & 2) != 0) chunk = static_cast<uint16_t>(1 + (pick % kMaxRead));
                StartEntryPoint(proc);
                switch (kind % 4) {
                    case 0:    // exactly at a recorded position
                    case 3: {  // some bytes further in the same run
                        if (ref.marks.empty()) break;
                        const Recorded &mark = ref.marks[pick % ref.marks.size()];
                        uint32_t further = kind % 4 == 3 ? amount : 0u;
                        if (mark.decoded + further > ref.bytes.size()) further = 0;
                        StreamPos target{mark.pos.base, mark.pos.offset + further};
                        tarflt::PositionReader(target, chunk, proc);
                        const bool positioned = proc->reader.failed == 0;
                        CheckFlags(proc);
                        FUZZ_CHECK(positioned,
                                   "positioning at recorded {%u, %u} (+%u) failed", mark.pos.base,
                                   mark.pos.offset, further);
                        where = mark.decoded + further +
                                ReadAndCompare(ref, mark.decoded + further, count, proc);
                        knowWhere = proc->reader.failed == 0;
                        break;
                    }
                    case 1: {  // anywhere: a base inside or just past the file
                        StreamPos target{static_cast<uint32_t>(pick % (input.data.size() + 16)),
                                         static_cast<uint32_t>(amount) * 97u};
                        // The flags tell the outcome; CheckFlags looks at them.
                        tarflt::PositionReader(target, chunk, proc);
                        CheckFlags(proc);
                        Read(count, proc);
                        knowWhere = false;
                        break;
                    }
                    case 2:  // read on from where the reader stands
                        if (knowWhere && where <= ref.bytes.size()) {
                            where += ReadAndCompare(ref, where, count, proc);
                            knowWhere = proc->reader.failed == 0;
                        } else {
                            Read(count, proc);
                        }
                        break;
                }
                if (proc->reader.failed != 0) {
                    Park(input, proc);
                    knowWhere = false;
                }
            }
            tarflt::UnlockStreamBuffers(proc);
        }
        plugin.StreamClose(input.stream(), proc);
        plugin.FreeProc(proc);
    }
    FUZZ_CHECK(tarflt::platform::LiveBlockCount() == liveAtStart, "%d blocks leaked",
               tarflt::platform::LiveBlockCount() - liveAtStart);
    return 0;
}
