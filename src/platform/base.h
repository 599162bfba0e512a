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
// Each LZW block is kept at 32 KiB so that no block exceeds what a 16-bit
// offset reaches.
constexpr uint32_t kLzwBlockSize = 32768;
// Prefix entries are 16-bit: 16384 per block; suffix entries are bytes.
constexpr uint32_t kPrefixPerBlock = kLzwBlockSize / 2;
constexpr uint32_t kSuffixPerBlock = kLzwBlockSize;
constexpr int kPrefixBlocks = 4;
constexpr int kSuffixBlocks = 2;
constexpr int kStackBlock = kPrefixBlocks + kSuffixBlocks;  // index in blockPtr
static_assert(kStackBlock + 1 == FLT_LZW_BLOCKS, "four prefix, two suffix, one stack block");
// 16-bit codes: the tables hold 65536 entries.
constexpr uint32_t kMaxCodes = 65536;
static_assert(kPrefixBlocks * kPrefixPerBlock == kMaxCodes, "prefix table covers every code");
static_assert(kSuffixBlocks * kSuffixPerBlock == kMaxCodes, "suffix table covers every code");
// The decode stack fills one block; stackTop counts down from its end.
constexpr uint16_t kStackEmpty = 0x8000;
static_assert(kStackEmpty == kLzwBlockSize, "an empty stack stands at the end of its block");

constexpr uint16_t kMaxChunk = kIoBufferSize;

}  // namespace tarflt
