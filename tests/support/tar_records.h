// Records of today's tar writers, for fixtures made at test time: GNU long
// names ('L', 'K'), pax extended and global headers ('x', 'g'), base-256
// numeric fields, and sparse members in the old GNU form and in pax 0.0,
// 0.1 and 1.0, laid out as GNU tar 1.34 writes them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tar_writer.h"

namespace support {

// "<length> <keyword>=<value>\n", the length counting the whole record.
std::string PaxRecord(const std::string &keyword, const std::string &value);
// A member whose data are a record of type `flag` ('x', 'g', 'L' or 'K'),
// named as GNU tar names it.
TarMember RecordMember(char flag, const std::string &data,
                       TarMember::Format format = TarMember::Ustar);
// A GNU long name record: `name` and its NUL.
TarMember LongName(const std::string &name, char flag = 'L');
// Writes `value` in base-256 over a numeric field: 0x80 and the value
// big-endian, or for a negative value its two's complement led by 0xFF.
void PutBase256(uint8_t *field, size_t width, int64_t value);

// A sparse file: its real size and its extents (offset, length).
struct SparseFile {
    uint64_t realSize = 0;
    std::vector<std::pair<uint64_t, uint64_t>> extents;
};
// A file of `count` extents of `length` bytes with `gap` bytes of hole
// before each, and `tail` bytes of hole after the last.
SparseFile EvenSparse(size_t count, uint64_t length, uint64_t gap, uint64_t tail = 0);
// The extents' data, one after the other (what the member stores), and the
// file they stand for, holes as zero bytes.
std::vector<uint8_t> PackedData(const SparseFile &f, uint32_t seed);
std::vector<uint8_t> ExpandedFile(const SparseFile &f, uint32_t seed);

// The forms of a sparse member.
enum class SparseForm { Gnu, Pax00, Pax01, Pax10 };
// The members that store `f` as GNU tar does in `form`: a GNU 'S' header
// with its extension blocks, or an 'x' record and a member. `packed` are
// the extents' data (for pax 1.0 the map lines are put before them).
std::vector<TarMember> SparseMembers(SparseForm form, const std::string &name, const SparseFile &f,
                                     const std::vector<uint8_t> &packed);
// The map of pax 1.0: decimal lines, the count first, padded to a block.
std::vector<uint8_t> Pax10Map(const SparseFile &f);

}  // namespace support
