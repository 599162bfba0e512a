// Constants and small types that every layer of the filter shares.
#pragma once

#include <cstdint>

#include "tarflt.h"

namespace tarflt {

// 16-bit results of internal operations. "The input ended" is not a status
// of its own: it is told by proc->endOfInput, apart from proc->failed.
using Status = uint16_t;
constexpr Status kOk = 0;
constexpr Status kFail = 1;
constexpr Status kEndOfArchive = 2;  // DecodeEntry: the all-zero block

// What the decoded input holds, decided at open from its first block.
enum ArchiveKind : int16_t { NotTar = 0, OldTar = 1, Ustar = 2 };

// A tar archive is made of 512-byte blocks.
constexpr uint16_t kBlockSize = 512;
// The I/O buffer holds the largest read: one extraction piece.
constexpr uint16_t kIoBufferSize = 8192;
constexpr uint16_t kMaxChunk = kIoBufferSize;

}  // namespace tarflt
