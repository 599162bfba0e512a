// Tar reading: the 512-byte header block, the archive kind, entry decoding
// and the index of listed members' header positions.
//
// Every byte of a block comes from the archive and is untrusted: texts are
// copied up to their field's end or first NUL and cut to their destination,
// numbers are parsed digit by digit with no overflow test (low 32 bits kept).
//
// EntryIndex invariant: indexCount <= indexCapacity <= 32768; slots below
// indexCount that were never written (a restored entry number that jumped
// ahead) hold {0xFFFFFFFF, 0xFFFFFFFF}, a position no header can have, and
// are never answered.
#pragma once

#include <cstdint>

#include "../platform/base.h"

namespace tarflt {

// Header field offsets and widths.
namespace hdr {
constexpr int kName = 0, kNameLen = 100;
constexpr int kMode = 100, kUid = 108, kGid = 116, kIdLen = 8;
constexpr int kSize = 124, kMtime = 136, kNumLen = 12;
constexpr int kChecksum = 148, kChecksumLen = 8;
constexpr int kTypeFlag = 156;
constexpr int kMagic = 257;
constexpr int kUname = 265, kGname = 297, kOwnerLen = 32;
constexpr int kPrefix = 345, kPrefixLen = 155;
}  // namespace hdr

// Parses `width` bytes of octal digits, skipping spaces and NULs anywhere.
// Any other byte fails. width <= 0 gives 0 and success.
Status ParseOctalField(const uint8_t *text, int32_t width, uint32_t *value);
// kOk when the 512-byte `block` counts as a header: numeric fields parse
// and the checksum matches the signed or unsigned sum, or else the byte-pair
// total is 0 modulo 65536.
Status CheckHeaderBlock(const uint8_t *block);
// Positions the reader at `start` (chunk 512), reads the first block and
// decides archiveKind. kFail when the positioning fails or failed is set.
Status ClassifyFirstBlock(StreamPos start, FilterProc *proc);

// Reads the next header block through the reader into `record`.
// kOk decoded, kFail (read failed, input ended, not a header: record
// unchanged), kEndOfArchive (512 zero bytes: record unchanged).
Status DecodeEntry(EntryRecord *record, FilterProc *proc);

// The index holds at most 32768 slots: a 16-bit capacity doubling from 64.
constexpr uint16_t kIndexInitialSlots = 64;
constexpr uint32_t kIndexMaxSlots = 32768;
constexpr uint32_t kIndexSlotBytes = 8;

// Records headerPos for row saveData.entryNumber (or only counts a row
// recorded before) and advances saveData.entryNumber. kFail when the block
// cannot grow; the index is then as it was.
Status AppendEntryPos(StreamPos headerPos, FilterProc *proc);
// Answers slot `number` when it holds a recorded position; locks the index
// block on success (the caller unlocks it with UnlockEntryIndex).
bool FindEntryPos(uint32_t number, StreamPos *pos, FilterProc *proc);
void UnlockEntryIndex(FilterProc *proc);

}  // namespace tarflt
