// Constants and small types that every layer of the filter shares.
#pragma once

#include <cstdint>

#include "record.h"
#include "tarflt.h"

namespace tarflt {

// Results of the operations of the layers above the reader (tar, listing,
// extraction, open), which only the entry points turn into host routine
// calls and return codes (ToHostResult). The reader reports what its reads
// and its positioning came to through its sticky flags, as a stream does
// (ReadDecoded answers a count, PositionReader and OpenCodeStream nothing,
// AllocateStreamBuffers whether it got its blocks): "the input ended" is
// InputEnded, a failure ReadFailed (reader.h). A result cannot be dropped
// unseen.
enum class [[nodiscard]] Status : uint16_t {
    kOk = 0,
    kFail = 1,
    kEndOfArchive = 2,  // DecodeEntry: the all-zero block, or the input's end where a
                        // member would begin
    kTextTooLong = 3,   // DecodeEntry: a path or link name longer than FLT_PATH_CHARS - 1
                        // bytes, or an owner name longer than FLT_OWNER_CHARS - 1
};
constexpr Status kOk = Status::kOk;
constexpr Status kFail = Status::kFail;
constexpr Status kEndOfArchive = Status::kEndOfArchive;
constexpr Status kTextTooLong = Status::kTextTooLong;
// What a listing entry point answers the host for a result: 0 for kOk, 1
// for a failure of any kind.
constexpr int16_t ToHostResult(Status status) { return status == kOk ? 0 : 1; }

// What the decoded input holds, decided at open from its first block:
// OldTar has no magic (or one of neither kind below), Ustar the POSIX magic
// "ustar" and a NUL, GnuTar GNU tar's own "ustar  " and a NUL (its headers
// carry user and group names at the ustar offsets, but times and sparse
// data where ustar keeps the path's prefix).
enum ArchiveKind : int16_t { NotTar = 0, OldTar = 1, Ustar = 2, GnuTar = 3 };

// True for the kinds whose headers carry user and group names (the listing
// shows them under the name titles); old tar shows the numeric ids.
constexpr bool ShowsOwnerNames(int16_t kind) { return kind == Ustar || kind == GnuTar; }

// A tar archive is made of 512-byte blocks.
constexpr uint16_t kBlockSize = 512;
// The I/O buffer holds the largest read: one extraction piece.
constexpr uint16_t kIoBufferSize = 8192;
constexpr uint16_t kMaxChunk = kIoBufferSize;

}  // namespace tarflt
