// Stream open, identification and close.
//
// The open rewinds the host stream, checks the three-byte header and the
// first codes of a compressed file, allocates the stream buffers, decides
// the archive kind from the first decoded block and reports a type name.
// The close releases the buffers; a refused open releases them itself, so
// that after any refusal the record holds no stream. A second open on the
// same record starts clean: it releases what an earlier stream left and
// resets the reader and code-reader state that the open relies on.
#include <cstring>

#include "platform/base.h"
#include "listing/listing.h"
#include "platform/host.h"
#include "platform/little_endian.h"
#include "reader/reader.h"
#include "tar/tar.h"

namespace tarflt {

namespace {

// Results of FltStreamOpen, as the host reads them.
constexpr int16_t kOpenOk = FLT_OPEN_OK;
constexpr int16_t kOpenRefused = FLT_OPEN_REFUSED;
constexpr int16_t kOpenNoMemory = FLT_OPEN_NO_MEMORY;
constexpr int16_t kOpenBadType = FLT_OPEN_BAD_TYPE;

// The type names of the file types, by archive kind: position 0 is the
// compressed file that holds no tar archive, position 1 a tar archive. A
// ustar archive is a tar archive too and is reported under the same name.
constexpr const char *kTypeNames[] = {"UNIX Compress", "Tar"};
constexpr int kTarTypeName = 1;

// The rewind at the start of every open.
constexpr uint32_t kStreamStart = 0;
constexpr uint32_t kFromStart = 0;

// Names the type reported for `kind`.
const char *TypeNameFor(int16_t kind) {
    return kind == NotTar ? kTypeNames[NotTar] : kTypeNames[kTarTypeName];
}

// Fills the host's OpenFileInfo: the type name with its NUL at offset 8,
// then 5 at offset 0 and 0x00010100 at offset 4. Names fit the field.
void FillOpenInfo(OpenFileInfo *info, const char *typeName) {
    static_assert(sizeof(OpenFileInfo::typeName) >= sizeof("UNIX Compress"), "names fit");
    std::memcpy(info->typeName, typeName, std::strlen(typeName) + 1);
    platform::StoreLittle<uint32_t>(info->magic, FLT_OPEN_INFO_MAGIC);
    platform::StoreLittle<uint32_t>(info->version, FLT_OPEN_INFO_VERSION);
}

// Releases the buffers of a stream still open on the record and resets the
// state the open relies on: the reader at {0, 0} with its input not ended,
// no code input held, no header decoded.
void StartClean(FilterProc *proc) {
    ReleaseStreamBuffers(proc);
    ReleaseRecordBuffers(proc);
    ResetReader(proc);
    ForgetListedEntry(proc);
}

// Checks the compressed header at the stream's start and the first codes,
// and sets up the decoder's settings. kOpenOk or kOpenRefused.
int16_t CheckCompressedHeader(FilterProc *proc) {
    // The restart point just past the header is taken before the first
    // codes are read, straight from the host, before any buffer exists; the
    // save data keep it also when the first codes are refused.
    StreamPos start = ListingStart(proc);
    OpenCodeStream(proc, &start);
    SetListingStart(proc, start);
    return !ReadFailed(proc) ? kOpenOk : kOpenRefused;
}

}  // namespace

}  // namespace tarflt

using namespace tarflt;

extern "C" {

FLT_EXPORT int16_t FLT_CALL FltStreamOpen(HostStream *stream, uint16_t fileTypeId,
                                          const char *fileName, OpenFileInfo *info,
                                          FilterProc *proc) {
    StartClean(proc);
    SetInputStream(proc, stream);
    HostSeek(stream, kStreamStart, kFromStart);
    ClearFailure(proc);

    if (fileTypeId == FLT_TYPE_COMPRESS) {
        int16_t header = CheckCompressedHeader(proc);
        if (header != kOpenOk) return header;
        SetCompressed(proc, true);
    } else if (fileTypeId == FLT_TYPE_TAR) {
        SetListingStart(proc, StreamPos{HostTell(stream), 0});
        SetCompressed(proc, false);
    } else {
        return kOpenBadType;
    }

    if (!AllocateStreamBuffers(proc)) return kOpenNoMemory;
    // The row numbering moves with the index.
    RestartRowNumbers(proc);
    if (AllocateRecordBuffers(proc, ListingStart(proc)) != kOk) {
        ReleaseStreamBuffers(proc);
        return kOpenNoMemory;
    }
    bool accepted = false;
    {
        const StreamLock buffers(proc);
        // For compressed input the positioning rewinds to just past the
        // header and resets the decoder.
        accepted = ClassifyFirstBlock(ListingStart(proc), proc) == kOk &&
                   !(!IsCompressed(proc) && ArchiveKindOf(proc) == NotTar);
    }
    if (!accepted) {
        // A refused file leaves no stream on the record, so that a listing
        // or an extraction asked for anyway reports a failure instead of
        // reading the file as one that holds no tar archive.
        ReleaseStreamBuffers(proc);
        ReleaseRecordBuffers(proc);
        return kOpenRefused;
    }

    if (info != nullptr) FillOpenInfo(info, TypeNameFor(ArchiveKindOf(proc)));
    KeepFileName(proc, fileName);
    ForgetListedEntry(proc);
    return kOpenOk;
}

FLT_EXPORT void FLT_CALL FltStreamClose(HostStream *, FilterProc *proc) {
    // The I/O buffer, then the decoder's blocks in the order of blockHandle,
    // then the EntryIndex, the record block and the row table; each
    // handle becomes 0, so a second close finds nothing. The buffers are
    // unlocked between calls already.
    ReleaseStreamBuffers(proc);
    ReleaseRecordBuffers(proc);
}

}  // extern "C"
