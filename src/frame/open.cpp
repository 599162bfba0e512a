// Stream open, identification and close.
//
// The open rewinds the host stream, checks the three-byte header and the
// first codes of a compressed file, allocates the stream buffers, decides
// the archive kind from the first decoded block and reports a type name.
// The close releases the buffers. A second open on the same record starts
// clean: it releases what an earlier stream left and resets the reader and
// code-reader state that the open relies on.
#include <cstring>

#include "../platform/base.h"
#include "../platform/host.h"
#include "../platform/little_endian.h"
#include "../reader/reader.h"
#include "../tar/tar.h"

namespace tarflt {

namespace {

// The compressed header: two magic bytes and the flags.
constexpr uint8_t kCompressMagic0 = 0x1F, kCompressMagic1 = 0x9D;
constexpr uint16_t kCompressMagicBytes = 2;
constexpr uint8_t kFlagBlockMode = 0x80;
constexpr uint8_t kFlagMaxBits = 0x1F;
constexpr uint8_t kFlagOddWidth = 0x01;
constexpr int16_t kMinBits = 9, kMaxBits = 16;
constexpr int16_t kFirstCodeWidth = 9;
constexpr uint16_t kFirstFreePlain = 256;      // codes 0..255 are the bytes
constexpr uint16_t kFirstFreeBlockMode = 257;  // 256 is the clear code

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

// The host's file name is kept as 255 characters and a NUL.
constexpr size_t kFileNameMax = sizeof(FilterProc::fileName) - 1;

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

// Copies the host's NUL-terminated name into fileName, cut to 255
// characters; reads no byte past the host's NUL. A null name is kept empty.
void CopyFileName(FilterProc *proc, const char *name) {
    size_t length = 0;
    if (name != nullptr) {
        while (length < kFileNameMax && name[length] != '\0') ++length;
        std::memcpy(proc->fileName, name, length);
    }
    proc->fileName[length] = '\0';
}

// Releases the buffers of a stream still open on the record and resets the
// state the open relies on: the reader at {0, 0} with its input not ended,
// no code group and an empty bit reader, no header decoded.
void StartClean(FilterProc *proc) {
    ReleaseStreamBuffers(proc);
    ReleaseRecordBuffers(proc);
    proc->readerPos = StreamPos{0, 0};
    proc->endOfInput = 0;
    proc->codeGroupLeft = 0;
    proc->codeGroupNext = proc->codeGroup;
    proc->bitBuffer = 0;
    proc->bitCount = 0;
    proc->lastHeaderPosValid = 0;
}

// Checks the compressed header at the stream's start and the first codes,
// and sets up the decoder's settings. kOpenOk or kOpenRefused.
int16_t CheckCompressedHeader(FilterProc *proc) {
    uint8_t magic[kCompressMagicBytes] = {0, 0};
    uint8_t flags = 0;
    uint16_t gotMagic = 0, gotFlags = 0;
    HostRead(proc->inStream, magic, kCompressMagicBytes, &gotMagic);
    HostRead(proc->inStream, &flags, 1, &gotFlags);
    // Kept even after a refusal: the header's settings as the file gives them.
    proc->blockMode = static_cast<int16_t>(flags & kFlagBlockMode);
    proc->maxBits = static_cast<int16_t>(flags & kFlagMaxBits);
    // Odd widest widths (9, 11, 13, 15) are refused on purpose. The code
    // reader fetches codes two bytes at a time, so at an odd width the first
    // byte of the next code group may already be fetched when a clear code
    // arrives; dropping "the rest of the group" would then skip a whole group
    // and decode the rest of the file wrongly.
    bool valid = gotMagic == kCompressMagicBytes && gotFlags == 1 &&
                 magic[0] == kCompressMagic0 && magic[1] == kCompressMagic1 &&
                 proc->maxBits >= kMinBits && proc->maxBits <= kMaxBits &&
                 (flags & kFlagOddWidth) == 0;
    if (!valid) return kOpenRefused;
    proc->saveData.pos = StreamPos{HostTell(proc->inStream), 0};
    proc->codeWidth = kFirstCodeWidth;
    proc->firstFree = proc->blockMode != 0 ? kFirstFreeBlockMode : kFirstFreePlain;
    // Reads codes straight from the host stream, before any buffer exists,
    // so the position just past the header has been taken first.
    if (CheckFirstCodes(proc) != kOk) return kOpenRefused;
    return kOpenOk;
}

}  // namespace

}  // namespace tarflt

using namespace tarflt;

extern "C" {

FLT_EXPORT int16_t FLT_CALL FltStreamOpen(HostStream *stream, uint16_t fileTypeId,
                                          const char *fileName, OpenFileInfo *info,
                                          FilterProc *proc) {
    StartClean(proc);
    proc->inStream = stream;
    HostSeek(stream, kStreamStart, kFromStart);
    proc->failed = 0;

    if (fileTypeId == FLT_TYPE_COMPRESS) {
        int16_t header = CheckCompressedHeader(proc);
        if (header != kOpenOk) return header;
        proc->compressed = 1;
    } else if (fileTypeId == FLT_TYPE_TAR) {
        proc->saveData.pos = StreamPos{HostTell(stream), 0};
        proc->compressed = 0;
    } else {
        return kOpenBadType;
    }

    if (AllocateStreamBuffers(proc) != kOk) return kOpenNoMemory;
    if (AllocateRecordBuffers(proc) != kOk) {
        ReleaseStreamBuffers(proc);
        return kOpenNoMemory;
    }
    LockStreamBuffers(proc);
    // For compressed input the positioning rewinds to just past the header
    // and resets the decoder.
    if (ClassifyFirstBlock(proc->saveData.pos, proc) != kOk ||
        (proc->compressed == 0 && proc->archiveKind == NotTar)) {
        UnlockStreamBuffers(proc);
        return kOpenRefused;
    }

    if (info != nullptr) FillOpenInfo(info, TypeNameFor(proc->archiveKind));
    CopyFileName(proc, fileName);
    proc->lastHeaderPos = StreamPos{0, 0};
    proc->lastHeaderPosValid = 0;
    UnlockStreamBuffers(proc);
    return kOpenOk;
}

FLT_EXPORT void FLT_CALL FltStreamClose(HostStream *, FilterProc *proc) {
    // The EntryIndex, then the I/O buffer, then the seven LZW blocks in the
    // order of blockHandle, then the record block and the row table; each
    // handle becomes 0, so a second close finds nothing. The buffers are
    // unlocked between calls already.
    ReleaseStreamBuffers(proc);
    ReleaseRecordBuffers(proc);
}

}  // extern "C"
