/*
 * Builds tar archives in memory, byte by byte, so a fixture can hold headers that are valid or
 * deliberately bent. MakeTar takes each member in order and has TarHeader lay out its block, which
 * fills the fields, runs the member's tweak and seals the block with SetChecksum.
 */
#include "tar_writer.h"

#include <algorithm>
#include <cstring>

namespace support {

namespace {

// Copies at most `width` bytes of `text` into the field; shorter texts are
// NUL-padded (the block starts zeroed), a text of exactly `width` bytes has
// no NUL.
void PutText(uint8_t *field, size_t width, const std::string &text) {
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

}  // namespace

void PutOctal(uint8_t *field, size_t width, uint64_t value) {
    // Without this, width - 1 would wrap and the NUL would land far outside the field.
    if (width == 0) return;
    field[width - 1] = 0;
    // Fills from the right, so 0644 in a width of 8 becomes "0000644" and a NUL.
    for (size_t i = width - 1; i-- > 0;) {
        field[i] = static_cast<uint8_t>('0' + (value & 7));
        value >>= 3;
    }
}

void SetChecksum(uint8_t *block) {
    std::memset(block + 148, ' ', 8);
    uint32_t sum = 0;
    for (size_t i = 0; i < kTarBlock; ++i) sum += block[i];
    // Six digits suffice: 504 bytes of 255 and eight spaces sum to 128776, octal 373410.
    PutOctal(block + 148, 7, sum);  // six digits and a NUL
    block[155] = ' ';
}

std::vector<uint8_t> TarHeader(const TarMember &m) {
    std::vector<uint8_t> block(kTarBlock, 0);
    uint8_t *b = block.data();
    PutText(b + 0, 100, m.name);
    PutOctal(b + 100, 8, m.mode);
    PutOctal(b + 108, 8, m.uid);
    PutOctal(b + 116, 8, m.gid);
    // Only the header shows sizeField; MakeTar still writes and pads by data.size().
    PutOctal(b + 124, 12, m.sizeField.value_or(m.data.size()));
    PutOctal(b + 136, 12, m.mtime);
    b[156] = static_cast<uint8_t>(m.typeflag);
    switch (m.format) {
    case TarMember::Ustar:
        std::memcpy(b + 257, "ustar", 6);  // with its NUL
        std::memcpy(b + 263, "00", 2);
        break;
    case TarMember::OldGnu:
        std::memcpy(b + 257, "ustar  ", 8);  // two spaces and a NUL
        break;
    case TarMember::V7:
        break;
    }
    if (m.format != TarMember::V7) {
        PutText(b + 265, 32, m.uname);
        PutText(b + 297, 32, m.gname);
    }
    PutText(b + 345, 155, m.prefix);
    // Runs after every field is set, so its edits win, and before the sum, which then covers them.
    if (m.tweak) m.tweak(b);
    if (!m.keepChecksum) SetChecksum(b);
    return block;
}

std::vector<uint8_t> MakeTar(const std::vector<TarMember> &members, int zeroBlocks) {
    std::vector<uint8_t> out;
    for (const TarMember &m : members) {
        std::vector<uint8_t> header = TarHeader(m);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), m.afterHeader.begin(), m.afterHeader.end());
        out.insert(out.end(), m.data.begin(), m.data.end());
        // The outer modulo turns 512 into 0 for data that end on a block; 513 bytes get 511.
        size_t pad = (kTarBlock - m.data.size() % kTarBlock) % kTarBlock;
        out.insert(out.end(), pad, 0);
    }
    if (zeroBlocks > 0) out.insert(out.end(), static_cast<size_t>(zeroBlocks) * kTarBlock, 0);
    return out;
}

std::vector<uint8_t> Bytes(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps at 2^32 by definition, which keeps the sequence repeatable.
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>(x >> 16);
    }
    return data;
}

}  // namespace support
