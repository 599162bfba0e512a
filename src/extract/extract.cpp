// Extraction of one listed member (or the whole content of a compressed file
// that holds no tar archive) into the host's output stream, in pieces of up
// to 8192 bytes, with a progress report to the host after each piece.
//
// The outcome reaches the host as the flag at outFailed, taken from the
// status the extraction returns: a short read or write, input that ends
// inside a member, a header that does not decode, or a stop by the host all
// make it 1. The reader's failed flag is the reader's own: the extraction
// reads it and never sets it. A request that cannot
// start at all (request not lockable, unknown row, member not reachable, the
// global records of its position not to be had, a hard link whose target is
// no earlier row and so has no data) is reported through routine 20
// instead.
#include "extract.h"

#include <cstring>

#include "platform/base.h"
#include "platform/host.h"
#include "platform/memory.h"
#include "reader/reader.h"
#include "tar/tar.h"

namespace tarflt {
namespace {

// One piece of output is one I/O buffer.
constexpr uint16_t kExtractChunk = kIoBufferSize;
constexpr char kHardLink = '1';
constexpr uint32_t kPercentDone = 100;

// The estimate for content of unknown length: about 5 points per batch of
// pieces, each batch half as long again as the one before, held at 99 until
// the final report.
constexpr uint32_t kEstimateStep = 5;
constexpr uint32_t kEstimateFirstBatch = 10;
constexpr uint32_t kEstimateCeiling = 99;

// Asks the host's progress callback; true when it asks to stop. A host that
// gave no callback never stops an extraction.
bool ReportProgress(FilterProc *proc, uint32_t percent) {
    if (proc->extract.progressFn == nullptr) return false;
    return proc->extract.progressFn(proc->extract.progressArg, percent) != 0;
}

// The state of the progress estimate for content of unknown length.
struct Estimate {
    uint32_t percentBase = 0;
    uint32_t batch = kEstimateFirstBatch;
    uint32_t count = 0;
};

// Counts one more piece and answers the estimated percentage (at most 99).
uint32_t NextEstimate(Estimate *e) {
    ++e->count;
    if (e->count == e->batch) {
        e->count = 0;
        e->percentBase += kEstimateStep;
        if (e->percentBase >= kPercentDone) {
            e->percentBase = kEstimateCeiling;
            e->batch = 1;
        } else {
            e->batch = e->batch * 3 / 2;
        }
    }
    return e->percentBase + e->count * kEstimateStep / e->batch;
}

// The share of `total` that `done` is, in percent, without overflow.
uint32_t Percent(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    if (total <= UINT64_MAX / kPercentDone) return static_cast<uint32_t>(done * kPercentDone / total);
    return static_cast<uint32_t>(done / (total / kPercentDone));
}

// Copies a plain tar member's `size` bytes: pieces of chunkSize while a
// whole piece is left, each followed by a progress report (the share
// written before it), then the rest in one read. `size` comes from the
// archive; the input may end or fail anywhere inside it.
Status CopyMember(uint64_t size, FilterProc *proc) {
    uint64_t remaining = size;
    bool stopped = false;
    while (ChunkSize(proc) != 0 && ChunkSize(proc) <= remaining && !InputEnded(proc)) {
        const uint16_t got = ReadDecoded(ChunkSize(proc), proc);
        proc->extract.pendingOut = got;
        if (!FlushOutput(proc) || ReadFailed(proc)) return kFail;
        // size is not 0 here: remaining >= chunkSize > 0.
        if (ReportProgress(proc, Percent(size - remaining, size))) {
            stopped = true;
            break;
        }
        remaining -= got;
    }
    bool written = true;
    if (!stopped && !InputEnded(proc) && remaining != 0 && remaining < kExtractChunk) {
        const uint16_t got = ReadDecoded(static_cast<uint16_t>(remaining), proc);
        proc->extract.pendingOut = got;
        written = FlushOutput(proc);
        remaining -= got;
    }
    ReportProgress(proc, kPercentDone);
    return !stopped && written && remaining == 0 && !ReadFailed(proc) ? kOk : kFail;
}

// The output of a sparse member: the bytes of the file written so far, of
// `total`, and whether the I/O buffer holds zeros from the last hole.
struct SparseOutput {
    uint64_t total;
    uint64_t written;
    bool zeroed;
};

// Writes one piece of `n` bytes (1..8192) now at the start of the I/O
// buffer and reports the share written before it. False once the
// extraction has failed or the host stopped it.
bool PutPiece(SparseOutput *out, uint16_t n, FilterProc *proc) {
    proc->extract.pendingOut = n;
    if (!FlushOutput(proc) || ReadFailed(proc)) return false;
    const uint64_t before = out->written;
    out->written += n;
    return !ReportProgress(proc, Percent(before, out->total));
}

// Writes `count` zero bytes: a hole of the file.
bool WriteZeros(SparseOutput *out, uint64_t count, FilterProc *proc) {
    while (count > 0) {
        const auto n = static_cast<uint16_t>(count < kExtractChunk ? count : kExtractChunk);
        if (!out->zeroed) {
            std::memset(IoBuffer(proc), 0, kExtractChunk);
            out->zeroed = true;
        }
        if (!PutPiece(out, n, proc)) return false;
        count -= n;
    }
    return true;
}

// Copies `count` bytes of the member's packed data: an extent of the file.
bool CopyExtent(SparseOutput *out, uint64_t count, FilterProc *proc) {
    while (count > 0) {
        const auto n = static_cast<uint16_t>(count < kExtractChunk ? count : kExtractChunk);
        out->zeroed = false;
        const uint16_t got = ReadDecoded(n, proc);
        if (got != n) {
            // The input ended or failed inside the member; what came is
            // written, and the extraction has failed whatever the write does.
            if (got != 0) {
                proc->extract.pendingOut = got;
                (void)FlushOutput(proc);
            }
            return false;
        }
        if (!PutPiece(out, n, proc)) return false;
        count -= n;
    }
    return true;
}

// Writes a sparse member as the file it stands for: each extent's data at
// its offset, zero bytes in the holes and up to the real size. The map is
// checked before any byte is written; one that points past the real size,
// overlaps itself or cannot be read fails the extraction with no report.
// A map longer than its window is read again a window at a time, the reader
// then returning to the data where it stood.
Status ExtractSparse(const EntryRecord &member, FilterProc *proc) {
    SparseMapView view{};
    if (OpenSparseMap(&member, &view, proc) != kOk) return kFail;
    SparseOutput out{member.realSize, 0, false};
    uint64_t done = 0;
    uint32_t k = 0;
    bool ok = true;
    while (ok && done < view.extents) {
        if (k == view.windowCount) {
            // The data are come back to by position: there must be one.
            if (!ReaderPosHolds(proc)) {
                ok = false;
                break;
            }
            const StreamPos data = ReaderPos(proc);
            if (RefillSparseMap(done, &view, proc) != kOk || view.windowCount == 0) {
                ok = false;
                break;
            }
            PositionReader(data, kExtractChunk, proc);
            if (ReadFailed(proc)) {
                ok = false;
                break;
            }
            k = 0;
        }
        const SparseExtent extent = view.window[k++];
        ++done;
        // Checked when the map was read; an extent behind the output or past
        // the real size cannot be written, whatever the stream gave.
        if (extent.offset < out.written || extent.length > out.total - extent.offset) {
            ok = false;
            break;
        }
        ok = WriteZeros(&out, extent.offset - out.written, proc) &&
             CopyExtent(&out, extent.length, proc);
    }
    if (ok && !ReadFailed(proc)) ok = WriteZeros(&out, out.total - out.written, proc);
    ReportProgress(proc, kPercentDone);
    return ok && !ReadFailed(proc) ? kOk : kFail;
}

// The outcome of a copy that either wrote everything or failed.
Extracted Outcome(Status copied) { return copied == kOk ? Extracted::kDone : Extracted::kFailed; }

// Copies a tar member: decodes it into a record of its own (the listing's
// entry stays as it was; the record block's texts are the extraction's
// now), then writes its data, or the file a sparse member stands for. A
// hard link's row is recorded at its target; a link found here had none,
// and no data exist for it.
Extracted ExtractTarMember(FilterProc *proc) {
    EntryRecord member{};
    if (DecodeEntry(&member, proc) != kOk) return Extracted::kFailed;
    if (member.typeFlag == kHardLink) return Extracted::kNoData;
    if (member.sparseForm != FLT_SPARSE_NONE) return Outcome(ExtractSparse(member, proc));
    return Outcome(CopyMember(member.size, proc));
}

// Copies the decoded content of a compressed file that holds no tar archive
// to its end. A failed read stops at once; a short write does not stop the
// copy; a stop by the host leaves the loop.
Status ExtractContent(FilterProc *proc) {
    Estimate estimate;
    // A short write must not stop the copy: its failure is held until the
    // end of the content.
    bool writeFailed = false, stopped = false;
    for (;;) {
        const uint16_t got = ReadDecoded(ChunkSize(proc), proc);
        proc->extract.pendingOut = got;
        if (got < ChunkSize(proc) && !InputEnded(proc)) {
            proc->extract.pendingOut = 0;
            return kFail;
        }
        if (!FlushOutput(proc)) writeFailed = true;
        if (ReportProgress(proc, NextEstimate(&estimate))) {
            stopped = true;
            break;
        }
        if (InputEnded(proc)) break;
    }
    if (InputEnded(proc)) ReportProgress(proc, kPercentDone);
    return !writeFailed && !stopped && !ReadFailed(proc) ? kOk : kFail;
}

}  // namespace

// Writes the pendingOut bytes at the start of ioBuffer to outStream and sets
// pendingOut to 0; false when the write stored another count. A missing
// output stream counts as a failed write.
bool FlushOutput(FilterProc *proc) {
    if (proc->extract.pendingOut == 0) return true;
    uint32_t written = 0;
    OutputStream *out = proc->extract.outStream;
    if (out != nullptr && out->write != nullptr) out->write(out, IoBuffer(proc), proc->extract.pendingOut, &written);
    const bool whole = written == proc->extract.pendingOut;
    proc->extract.pendingOut = 0;
    return whole;
}

// Copies the member at which the reader stands (chunkSize set by the
// positioning) to outStream: kOk, or kFail for any failure.
Extracted ExtractEntry(FilterProc *proc) {
    if (ArchiveKindOf(proc) == NotTar) return Outcome(ExtractContent(proc));
    return ExtractTarMember(proc);
}

}  // namespace tarflt

using namespace tarflt;

extern "C" {

// Extracts the row that the ExtractRequest behind `request` names into its
// output stream. `stream` becomes the input; a stream object other than the
// one the reader's position belongs to is read afresh from its restart
// point. `reserved` is not used. The outcome goes to *outFailed.
FLT_EXPORT void FLT_CALL FltDoSpecial(HostStream *stream, FltMemHandle request,
                                      ProgressCallback progress, uint32_t progressValue,
                                      uint16_t *outFailed, uint32_t /*reserved*/,
                                      FilterProc *proc) {
    const platform::ScopedLock requestLock(request);
    const auto *req = static_cast<const ExtractRequest *>(requestLock.address());
    // No request to read, or no stream open on the record: nothing can be
    // extracted.
    if (req == nullptr || !HasStreamBuffers(proc) || !HasRecordBuffers(proc)) {
        CallFailed(proc);
        return;
    }
    const ReadingLock buffers(proc);

    proc->extract.progressFn = progress;
    proc->extract.progressArg = progressValue;
    // The one write of another layer's state in src/: the listing's hint
    // that the reader stands after the data of the entry it keeps, which
    // the extraction's reads make untrue. The two layers are peers and do
    // not call each other.
    proc->listing.lastHeaderPosValid = false;
    ClearFailure(proc);
    if (outFailed != nullptr) *outFailed = 0;
    AdoptStream(proc, stream);
    proc->extract.outStream = req->outStream;

    StreamPos pos{0, 0};
    if (!FindEntryPos(req->rowNumber, &pos, proc)) {
        CallFailed(proc);
        return;
    }
    // The member sees the global records in force at its position; where
    // they cannot be known, nothing of it is read.
    if (PrepareGlobalRecords(pos, proc) != kOk) {
        CallFailed(proc);
        return;
    }
    PositionReader(pos, kExtractChunk, proc);
    if (ReadFailed(proc)) {
        CallFailed(proc);
        return;
    }
    const Extracted copied = ExtractEntry(proc);
    // A row that has no data is a request that cannot start, as one for a
    // row that was never listed: routine 20, and the flag stays 0.
    if (copied == Extracted::kNoData) {
        CallFailed(proc);
        return;
    }
    if (outFailed != nullptr) *outFailed = static_cast<uint16_t>(copied == Extracted::kDone ? 0 : 1);
}

}  // extern "C"
