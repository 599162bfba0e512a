/*
 * Sets up a FilterProc on bytes in memory, by FltStreamOpen or by hand, and walks the archive it
 * reads. DecodeAllEntries needs the buffers locked: PlainRecord locks them itself, while an
 * OpenedStream needs Lock() first. The walk shares one reader for headers and data, so each
 * member's data must be read to its end before the next DecodeEntry.
 */
#include "tar_reading.h"

#include <algorithm>

#include "reader/reader.h"
#include "tar/tar.h"

namespace support {

OpenedStream::OpenedStream(std::vector<uint8_t> bytes, uint16_t fileTypeId, const char *name)
    : stream(std::make_unique<host::MemoryStream>(std::move(bytes))) {
    proc = FltAllocProc();
    status = FltStreamOpen(stream->stream(), fileTypeId, name, &info, proc);
}

OpenedStream::~OpenedStream() {
    if (proc == nullptr) return;
    // Does nothing when the buffers are not locked, so a test may leave the stream in either
    // state.
    Unlock();
    FltStreamClose(stream->stream(), proc);
    FltFreeProc(proc);
}

void OpenedStream::Lock() {
    if (locked) return;
    tarflt::LockReadingBuffers(proc);
    locked = true;
}

void OpenedStream::Unlock() {
    if (!locked) return;
    tarflt::UnlockReadingBuffers(proc);
    locked = false;
}

PlainRecord::PlainRecord(std::vector<uint8_t> bytes)
    : stream(std::make_unique<host::MemoryStream>(std::move(bytes))) {
    proc = FltAllocProc();
    proc->reader.inStream = stream->stream();
    proc->reader.compressed = 0;
    if (tarflt::AllocateStreamBuffers(proc) &&
        tarflt::AllocateRecordBuffers(proc, proc->saveData.pos) == tarflt::kOk)
        tarflt::LockReadingBuffers(proc);
}

PlainRecord::~PlainRecord() {
    if (proc == nullptr) return;
    tarflt::UnlockReadingBuffers(proc);
    FltStreamClose(stream->stream(), proc);
    FltFreeProc(proc);
}

DecodedArchive DecodeAllEntries(FilterProc *proc, size_t maxEntries, bool keepData) {
    DecodedArchive out;
    // Cleared so that the test after PositionReader sees only a failure of this positioning, not
    // one left by an earlier use of the proc.
    proc->reader.failed = 0;
    tarflt::PositionReader(proc->saveData.pos, tarflt::kBlockSize, proc);
    if (proc->reader.failed != 0) {
        out.endStatus = tarflt::kFail;
        return out;
    }
    while (out.entries.size() < maxEntries) {
        DecodedEntry record{};
        const tarflt::Status status = tarflt::DecodeEntry(&record, proc);
        if (status != tarflt::kOk) {
            out.endStatus = status;
            return out;
        }
        record.path.assign(tarflt::EntryPath(proc), record.pathLength);
        record.link.assign(tarflt::EntryLink(proc), record.linkLength);
        out.entries.push_back(record);
        // Pushed even without keepData, so data[i] belongs to entries[i]; a later short read
        // leaves the entry listed with the data got so far.
        out.data.emplace_back();
        // Member data fill whole blocks.
        uint64_t total = (static_cast<uint64_t>(record.size) + tarflt::kBlockSize - 1) /
                         tarflt::kBlockSize * tarflt::kBlockSize;
        uint64_t done = 0;
        while (done < total) {
            auto want =
                static_cast<uint16_t>(std::min<uint64_t>(total - done, tarflt::kIoBufferSize));
            uint16_t got = tarflt::ReadDecoded(want, proc);
            if (got != want) {
                out.endStatus = tarflt::kFail;
                return out;
            }
            // Drops the padding: with 512-byte blocks a member of 700 bytes is read as 1024, of
            // which min(1024, 700) = 700 are kept.
            if (keepData && done < record.size) {
                uint64_t keep = std::min<uint64_t>(got, record.size - done);
                out.data.back().insert(out.data.back().end(), proc->reader.ioBuffer,
                                       proc->reader.ioBuffer + keep);
            }
            done += got;
        }
    }
    // Reached only at maxEntries, with endStatus still kOk; the other ways out set a different
    // status.
    return out;
}

}  // namespace support
