#include "streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files.h"
#include "os.h"

namespace host {
namespace {

// What a refill of the file stream's buffer reads. Reading on from where
// the buffer ended doubles the size each time, up to the whole buffer (many
// code groups of a compressed file, or an extraction's pieces, per read
// call). A read after a jump forward (a listing passing over the data of a
// plain archive's members) reads the next tar block, or 2 KiB when the jump
// before it was shorter than that: the members are small then, and the
// next few headers share the read. The data passed over are never read.
// (Reading more after short jumps, up to the whole buffer, saves read calls
// where members are small, but read 12 to 50 MB of a 122 MB archive of
// C headers, against 6.7 MB, and was no faster.)
constexpr size_t kFileBufferSize = 128 * 1024;
constexpr size_t kBlock = 512;           // a tar block
constexpr size_t kShortJumpRead = 2048;  // after a jump of less than this
static_assert(kShortJumpRead <= kFileBufferSize, "a refill fits the buffer");

// The size of the refill for a read of `count` bytes at s->pos.
size_t RefillSize(const FileStream *s, uint32_t count) {
    size_t size;
    if (s->refillEnd != 0 && s->pos == s->refillEnd) {
        size = std::min(kFileBufferSize, 2 * s->refill);
    } else {
        const bool shortJump = s->pos > s->lastEnd && s->pos - s->lastEnd < kShortJumpRead;
        size = shortJump ? kShortJumpRead : kBlock;
    }
    // At least what is asked, in whole tar blocks.
    const size_t asked = (static_cast<size_t>(count) + kBlock - 1) / kBlock * kBlock;
    return std::min(kFileBufferSize, std::max(size, asked));
}

// Applies the read faults to a request of `count` bytes at the n-th read.
uint32_t LimitRead(StreamBase *s, uint32_t count) {
    uint32_t n = ++s->counts.reads;
    const StreamFaults &f = s->faults;
    if (f.maxReadBytes != 0) count = std::min(count, f.maxReadBytes);
    if (f.shortReadAt != 0 && (n == f.shortReadAt || (f.shortReadsFrom && n > f.shortReadAt)))
        count = std::min(count, f.shortReadBytes);
    return count;
}

bool TellFails(StreamBase *s) {
    uint32_t n = ++s->counts.tells;
    return s->faults.failTellAt != 0 && n >= s->faults.failTellAt;
}

int32_t FLT_CALL Reserved(HostStream *) { return 0; }

int32_t FLT_CALL Write(HostStream *stream, const void *buffer, uint32_t count, uint32_t *written) {
    auto *s = reinterpret_cast<StreamBase *>(stream);
    uint32_t n = ++s->counts.writes;
    uint32_t take = count;
    if (s->faults.shortWriteAt != 0 && n >= s->faults.shortWriteAt)
        take = std::min(count, s->faults.shortWriteBytes);
    if (!s->discardWrites) {
        const auto *bytes = static_cast<const uint8_t *>(buffer);
        s->written.insert(s->written.end(), bytes, bytes + take);
    }
    s->counts.bytesWritten += take;
    *written = take;
    return take == count ? 0 : -1;
}

int32_t FLT_CALL MemRead(HostStream *stream, void *buffer, uint32_t count, uint32_t *got) {
    auto *s = reinterpret_cast<MemoryStream *>(stream);
    count = LimitRead(s, count);
    uint64_t left = s->pos < s->data.size() ? s->data.size() - s->pos : 0;
    uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(count, left));
    if (take != 0) std::memcpy(buffer, s->data.data() + s->pos, take);
    s->pos += take;
    s->counts.bytesRead += take;
    *got = take;
    return 0;
}

int32_t FLT_CALL MemSeek(HostStream *stream, uint32_t origin, uint32_t offset) {
    auto *s = reinterpret_cast<MemoryStream *>(stream);
    ++s->counts.seeks;
    if (origin == 0) s->pos = offset;
    else if (origin == 1) s->pos += offset;
    else return -1;
    return 0;
}

int32_t FLT_CALL MemTell(HostStream *stream, uint32_t *position) {
    auto *s = reinterpret_cast<MemoryStream *>(stream);
    if (TellFails(s)) return -1;
    *position = static_cast<uint32_t>(s->pos);
    return 0;
}

int32_t FLT_CALL FileRead(HostStream *stream, void *buffer, uint32_t count, uint32_t *got) {
    auto *s = reinterpret_cast<FileStream *>(stream);
    // Fast path, taken by nearly every code group of a compressed file: no
    // read faults to apply and the bytes already in the buffer.
    const StreamFaults &f = s->faults;
    if (f.maxReadBytes == 0 && f.shortReadAt == 0 && s->pos >= s->bufferStart &&
        s->pos - s->bufferStart + count <= s->bufferLength) {
        ++s->counts.reads;
        std::memcpy(buffer, s->buffer.get() + (s->pos - s->bufferStart), count);
        s->pos += count;
        s->lastEnd = s->pos;
        s->counts.bytesRead += count;
        *got = count;
        return 0;
    }
    count = LimitRead(s, count);
    auto *out = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < count && s->pos < s->size) {
        if (s->pos < s->bufferStart || s->pos >= s->bufferStart + s->bufferLength) {
            s->refill = RefillSize(s, count - done);
            ++s->refills;
            if (s->refill <= count - done) {
                // All the refill would bring is asked for (a tar header
                // after a member's data passed over): it is read straight
                // into the caller's buffer, and the stream's holds nothing.
                const size_t n = ReadFileAt(s->file, s->pos, out + done, s->refill);
                s->fetched += n;
                s->bufferStart = s->pos + n;
                s->bufferLength = 0;
                s->refillEnd = n != 0 ? s->pos + n : 0;
                if (n == 0) break;
                done += static_cast<uint32_t>(n);
                s->pos += n;
                continue;
            }
            s->bufferStart = s->pos;
            s->bufferLength = ReadFileAt(s->file, s->pos, s->buffer.get(), s->refill);
            s->fetched += s->bufferLength;
            s->refillEnd = s->bufferLength != 0 ? s->pos + s->bufferLength : 0;
            if (s->bufferLength == 0) break;
        }
        size_t at = static_cast<size_t>(s->pos - s->bufferStart);
        size_t take = std::min<size_t>(count - done, s->bufferLength - at);
        std::memcpy(out + done, s->buffer.get() + at, take);
        done += static_cast<uint32_t>(take);
        s->pos += take;
    }
    s->counts.bytesRead += done;
    s->lastEnd = s->pos;
    *got = done;
    return 0;
}

int32_t FLT_CALL FileSeek(HostStream *stream, uint32_t origin, uint32_t offset) {
    auto *s = reinterpret_cast<FileStream *>(stream);
    ++s->counts.seeks;
    if (origin == 0) s->pos = offset;
    else if (origin == 1) s->pos += offset;
    else return -1;
    return 0;
}

int32_t FLT_CALL FileTell(HostStream *stream, uint32_t *position) {
    auto *s = reinterpret_cast<FileStream *>(stream);
    if (TellFails(s)) return -1;
    *position = static_cast<uint32_t>(s->pos);
    return 0;
}

int32_t FLT_CALL OutWrite(HostStream *stream, const void *buffer, uint32_t count,
                          uint32_t *written) {
    auto *s = reinterpret_cast<FileOutputStream *>(stream);
    uint32_t n = ++s->counts.writes;
    uint32_t take = count;
    if (s->faults.shortWriteAt != 0 && n >= s->faults.shortWriteAt)
        take = std::min(count, s->faults.shortWriteBytes);
    if (s->partial) {
        // All or nothing: the file does not count a write that failed.
        std::string reason;
        const bool ok = s->partial->Write(buffer, take, &reason);
        if (!ok && s->failure.empty()) s->failure = reason;
        const uint32_t put = ok ? take : 0;
        s->counts.bytesWritten += put;
        *written = put;
        return put == count ? 0 : -1;
    }
    errno = 0;
    size_t put = s->file ? std::fwrite(buffer, 1, take, s->file) : 0;
    // The first failure is the one to report (ENOSPC, EFBIG, EIO...).
    if (put != take && s->error == 0) {
        s->error = errno != 0 ? errno : EIO;
        s->failure = ErrorText(s->error);
    }
    s->counts.bytesWritten += put;
    *written = static_cast<uint32_t>(put);
    return put == count ? 0 : -1;
}

int32_t FLT_CALL NoRead(HostStream *, void *, uint32_t, uint32_t *got) {
    *got = 0;
    return -1;
}
int32_t FLT_CALL NoSeek(HostStream *, uint32_t, uint32_t) { return -1; }
int32_t FLT_CALL NoTell(HostStream *, uint32_t *) { return -1; }

}  // namespace

MemoryStream::MemoryStream() { ops = HostStream{Reserved, MemRead, Write, MemSeek, MemTell}; }
MemoryStream::MemoryStream(std::vector<uint8_t> bytes) : MemoryStream() { data = std::move(bytes); }

FileStream::FileStream() {
    ops = HostStream{Reserved, FileRead, Write, FileSeek, FileTell};
    // Not zero-filled: only bytes a read of the file gave are ever taken from it.
    buffer.reset(new uint8_t[kFileBufferSize]);
}
FileStream::~FileStream() {
    if (file) std::fclose(file);
}
bool FileStream::Open(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    return f && Adopt(f);
}

bool FileStream::Adopt(std::FILE *f) {
    if (file) std::fclose(file);
    file = f;
    // The stream keeps a buffer of its own; a second one in stdio would only
    // copy every byte once more.
    std::setvbuf(file, nullptr, _IONBF, 0);
    int64_t length = FileLength(file);
    if (length < 0 || !SeekFile(file, 0)) return false;
    size = static_cast<uint64_t>(length);
    pos = 0;
    bufferStart = 0;
    bufferLength = 0;
    refillEnd = 0;
    lastEnd = 0;
    refill = kFileBufferSize;
    return true;
}

FileOutputStream::FileOutputStream() { ops = HostStream{Reserved, NoRead, OutWrite, NoSeek, NoTell}; }
FileOutputStream::FileOutputStream(std::FILE *f) : FileOutputStream() { file = f; }
FileOutputStream::FileOutputStream(PartialFile *f) : FileOutputStream() { partial = f; }

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *out) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

}  // namespace host
