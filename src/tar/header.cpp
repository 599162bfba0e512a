// The 512-byte tar header block: octal fields, the header test and the
// archive kind of the decoded input's first block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/little_endian.h"
#include "reader/reader.h"
#include "tar.h"

namespace tarflt {

namespace {

constexpr uint8_t kSpace = 0x20;
// The checksum field, and the bytes around it that the sums add up. It
// counts as eight spaces in both sums.
constexpr int kChecksumAt = offsetof(TarHeader, chksum);
constexpr int kChecksumEnd = kChecksumAt + sizeof(TarHeader::chksum);
constexpr uint32_t kChecksumFieldAsSpaces = sizeof(TarHeader::chksum) * kSpace;
// A byte of 128 or more counts 256 less as a signed byte.
constexpr int kHighBitShift = 7;
constexpr uint32_t kSignedByteOffset = 256;
#if defined(__SSE2__)
constexpr int kVectorBytes = 16;  // the checksum is summed a vector at a time
#else
// The checksum is summed a 64-bit word at a time: the bytes in four 16-bit
// lanes, two to a lane per word (64 x 510 at most), and the bytes of 128 or
// more in eight 8-bit lanes (64 at most).
constexpr int kWordBytes = 8;
constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
constexpr uint64_t kLowBitOfEachByte = 0x0101010101010101ull;
constexpr int kPairLanes = 4, kPairLaneBits = 16;
constexpr uint64_t kPairLaneMask = 0xFFFFu;
constexpr uint64_t kByteMask = 0xFFu;
#endif
// The header test's last resort adds up the block as 256 byte pairs.
constexpr int kPairs = kBlockSize / 2;
constexpr int32_t kPairHighWeight = 256;  // the first byte of a pair is its high byte
// "ustar" and its NUL: the POSIX magic, compared without regard to case.
constexpr char kUstarMagic[] = "ustar";
constexpr int kUstarMagicBytes = sizeof(kUstarMagic);  // with the NUL: 257..262
static_assert(kUstarMagicBytes == sizeof(TarHeader::magic), "the magic fills its field");
// GNU tar's own magic and version, "ustar  " and a NUL, compared exactly.
constexpr char kGnuMagic[] = "ustar  ";
static_assert(sizeof(kGnuMagic) == sizeof(TarHeader::magic) + sizeof(TarHeader::version),
              "the GNU magic fills the magic and version fields");

// Numeric fields in base-256: a first byte of 0x80 marks a positive number
// in the bytes after it, 0xFF a negative one over the whole field.
constexpr uint8_t kBase256Positive = 0x80;
constexpr uint8_t kBase256Negative = 0xFF;
constexpr uint64_t kLargestSigned = 0x7FFFFFFFFFFFFFFFull;
constexpr int kBitsPerByte = 8;
constexpr int kSignBit = 63;

// Maps the letters A to Z to lower case and leaves every other byte.
uint8_t LowerAscii(uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}

// Answers true when the magic field, up to its first NUL, is "ustar" in any
// case. Stops at the first difference, so no byte past the field is read.
bool HasUstarMagic(const uint8_t *block) {
    const TarHeader &h = HeaderAt(block);
    for (int i = 0; i < kUstarMagicBytes; ++i) {
        uint8_t expected = static_cast<uint8_t>(kUstarMagic[i]);
        if (LowerAscii(h.magic[i]) != expected) return false;
        if (expected == 0) return true;
    }
    return false;  // not reached: the magic's NUL ends the loop
}

// Answers true when the magic and version fields hold "ustar  " and a NUL.
bool HasGnuMagic(const uint8_t *block) {
    static_assert(offsetof(TarHeader, version) == offsetof(TarHeader, magic) + sizeof(TarHeader::magic),
                  "the version follows the magic");
    return std::memcmp(block + offsetof(TarHeader, magic), kGnuMagic, sizeof kGnuMagic) == 0;
}

// The sum of a block's bytes, and how many of them are 128 or more. This
// runs for every header listed, so it takes the block 16 bytes at a time
// where the processor has the vector instructions every x86-64 has, and a
// 64-bit word at a time in lanes elsewhere.
struct BlockSums {
    uint32_t bytes;
    uint32_t highBytes;
};

#if defined(__SSE2__)
BlockSums SumBlock(const uint8_t *block) {
    const __m128i zero = _mm_setzero_si128();
    __m128i bytes = zero, highs = zero;
#pragma GCC unroll 4
    for (int i = 0; i < kBlockSize; i += kVectorBytes) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + i));
        // Two 64-bit sums of eight bytes each.
        bytes = _mm_add_epi64(bytes, _mm_sad_epu8(v, zero));
        // 0xFF (-1) in each lane whose byte reads as negative: at most 32
        // per lane over the block, so the 8-bit counts cannot wrap.
        highs = _mm_sub_epi8(highs, _mm_cmplt_epi8(v, zero));
    }
    highs = _mm_sad_epu8(highs, zero);
    const auto low = [](__m128i v) { return static_cast<uint32_t>(_mm_cvtsi128_si32(v)); };
    return BlockSums{low(bytes) + low(_mm_srli_si128(bytes, kVectorBytes / 2)),
                     low(highs) + low(_mm_srli_si128(highs, kVectorBytes / 2))};
}
#else
BlockSums SumBlock(const uint8_t *block) {
    uint64_t pairs = 0, highs = 0;
    for (int i = 0; i < kBlockSize; i += kWordBytes) {
        uint64_t w;
        std::memcpy(&w, block + i, sizeof w);
        pairs += (w & kEvenBytes) + ((w >> kBitsPerByte) & kEvenBytes);
        highs += (w >> kHighBitShift) & kLowBitOfEachByte;
    }
    BlockSums sums{0, 0};
    for (int lane = 0; lane < kPairLanes; ++lane)
        sums.bytes += static_cast<uint32_t>((pairs >> (kPairLaneBits * lane)) & kPairLaneMask);
    for (int lane = 0; lane < kWordBytes; ++lane)
        sums.highBytes += static_cast<uint32_t>((highs >> (kBitsPerByte * lane)) & kByteMask);
    return sums;
}
#endif

// The same two sums over the eight bytes of the checksum field, from one
// 64-bit word: the bytes added in pairs, the pairs by a multiplication.
BlockSums SumChecksumField(const uint8_t *block) {
    static_assert(kChecksumEnd - kChecksumAt == sizeof(uint64_t), "the field is one word");
    constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull, kLowBits = 0x0101010101010101ull;
    constexpr uint64_t kAddLanes = 0x0001000100010001ull;
    constexpr int kTopLane = 48, kTopByte = 56;
    const uint64_t w = platform::LoadLittle<uint64_t>(block + kChecksumAt);
    const uint64_t pairs = (w & kLowBytes) + ((w >> 8) & kLowBytes);  // four lanes of at most 510
    const uint64_t highs = (w >> kHighBitShift) & kLowBits;
    return BlockSums{static_cast<uint32_t>((pairs * kAddLanes) >> kTopLane),
                     static_cast<uint32_t>((highs * kLowBits) >> kTopByte)};
}

// Runs the zero-sum test: true when the 256 pairs, each its first byte
// unsigned times 256 plus its second byte signed, total 0 modulo 65536.
bool PairTotalIsZero(const uint8_t *block) {
    uint32_t total = 0;
    for (int i = 0; i < kPairs; ++i) {
        int32_t pair = static_cast<int32_t>(block[2 * i]) * kPairHighWeight +
                       static_cast<int8_t>(block[2 * i + 1]);
        total += static_cast<uint32_t>(pair);
    }
    return (total & 0xFFFFu) == 0;
}

// True when the `n` bytes at `bytes` are all zero.
bool AllZero(const uint8_t *bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// An empty archive as tar writes it: zero blocks up to the end of its first
// record of 10,240 bytes, or up to the end of the content when that comes
// first. A compressed file whose content only begins with a zero block (a
// disk image, say) holds no tar archive.
constexpr uint32_t kEmptyArchiveBytes = 10240;
static_assert(kEmptyArchiveBytes % kBlockSize == 0, "a record is whole blocks");

// Reads on after a first block of zeros (the reader stands past it): true
// when the rest of the first record, or the content up to its end, is zeros
// as well. A read that fails answers false, with failed set.
bool EmptyArchiveFollows(FilterProc *proc) {
    uint32_t rest = kEmptyArchiveBytes - kBlockSize;
    while (rest > 0 && !InputEnded(proc)) {
        const auto want = static_cast<uint16_t>(rest < kIoBufferSize ? rest : kIoBufferSize);
        const uint16_t got = ReadDecoded(want, proc);
        if (ReadFailed(proc) || !AllZero(IoBuffer(proc), got)) return false;
        rest -= got;
        if (got < want) break;  // the content ended: zeros to its end
    }
    return true;
}

// The numeric fields as today's tools write them, read eight digits at a
// time: an 8-byte field of seven digits and a NUL or space, or of six and
// two such bytes (the checksum), and a 12-byte field of eleven digits and
// one. Each header has six such fields. Other forms answer false and take
// the byte loop, which gives the same value for these.
constexpr uint64_t kEachByte = 0x0101010101010101ull;
constexpr uint64_t kDigitZeros = kEachByte * '0';
constexpr uint64_t kOctalDigitMask = kEachByte * 0xF8;  // '0'..'7' differ only in the low 3 bits
constexpr int kByteBits = 8;

bool IsFieldEnd(uint64_t byte) { return byte == 0 || byte == kSpace; }

// True when each of the eight bytes of `w` is an octal digit.
bool EightOctalDigits(uint64_t w) { return (w & kOctalDigitMask) == kDigitZeros; }

// The value of the eight octal digits of `w`, its first (lowest) byte the
// most significant: pairs of digits, then fours, then the eight.
uint64_t OctalValue(uint64_t w) {
    uint64_t d = w - kDigitZeros;
    d = (d * 8 + (d >> 8)) & 0x00FF00FF00FF00FFull;
    d = (d * 64 + (d >> 16)) & 0x0000FFFF0000FFFFull;
    return (d * 4096 + (d >> 32)) & 0xFFFFFFull;
}

inline bool ParseStandardOctal(const uint8_t *text, int32_t width, uint64_t *value) {
    using platform::LoadLittle;
    if (width == 8) {
        const uint64_t w = LoadLittle<uint64_t>(text);
        const uint64_t last = w >> (7 * kByteBits);
        if (!IsFieldEnd(last)) return false;
        // The digits moved up one byte, a '0' before them.
        uint64_t digits = (w << kByteBits) | '0';
        if (!EightOctalDigits(digits)) {
            const uint64_t before = (w >> (6 * kByteBits)) & 0xFF;
            if (!IsFieldEnd(before)) return false;
            digits = (w << (2 * kByteBits)) | (kDigitZeros & 0xFFFF);
            if (!EightOctalDigits(digits)) return false;
        }
        *value = OctalValue(digits);
        return true;
    }
    if (width == 12) {
        const uint64_t high = LoadLittle<uint64_t>(text);
        const uint32_t tail = LoadLittle<uint32_t>(text + 8);
        if (!IsFieldEnd(tail >> (3 * kByteBits))) return false;
        // The last three digits after five '0's.
        const uint64_t low = (uint64_t{tail & 0xFFFFFFu} << (5 * kByteBits)) | (kDigitZeros >> (3 * kByteBits));
        if (!EightOctalDigits(high) || !EightOctalDigits(low)) return false;
        *value = OctalValue(high) << 9 | OctalValue(low);
        return true;
    }
    return false;
}

}  // namespace

Status ParseOctalField(const uint8_t *text, int32_t width, uint64_t *value) {
    if (ParseStandardOctal(text, width, value)) return kOk;
    // Spaces and NULs before the digits and after them; a digit after the
    // digits have ended ("1 2") makes the field no number, since no reading
    // of it is the one its writer meant.
    uint64_t v = 0;
    bool digits = false, ended = false;
    *value = 0;
    for (int32_t i = 0; i < width; ++i) {
        uint8_t c = text[i];
        if (c >= '0' && c <= '7' && !ended) {
            v = v * 8u + static_cast<uint64_t>(c - '0');
            digits = true;
        } else if (c == kSpace || c == 0) {
            ended = digits;
        } else {
            *value = v;
            return kFail;
        }
    }
    *value = v;
    return kOk;
}

Status ParseNumericField(const uint8_t *field, int32_t width, int64_t *value) {
    if (width <= 0 || (field[0] != kBase256Positive && field[0] != kBase256Negative)) {
        uint64_t octal = 0;
        // At most eleven digits: no clamp to apply.
        if (ParseStandardOctal(field, width, &octal)) {
            *value = static_cast<int64_t>(octal);
            return kOk;
        }
        const Status status = ParseOctalField(field, width, &octal);
        *value = octal > kLargestSigned ? static_cast<int64_t>(kLargestSigned)
                                        : static_cast<int64_t>(octal);
        return status;
    }
    if (field[0] == kBase256Positive) {
        // The bytes after the marker, big-endian; clamped once past 63 bits.
        uint64_t v = 0;
        for (int32_t i = 1; i < width; ++i) {
            if (v > (kLargestSigned >> kBitsPerByte)) {
                *value = static_cast<int64_t>(kLargestSigned);
                return kOk;
            }
            v = (v << kBitsPerByte) | field[i];
        }
        *value = static_cast<int64_t>(v);
        return kOk;
    }
    // Negative: two's complement over the whole field, so every byte beyond
    // the last eight must be 0xFF and the eight must read as negative for
    // the value to fit; otherwise it is clamped.
    uint64_t v = ~uint64_t{0};
    bool fits = true;
    for (int32_t i = 0; i < width; ++i) {
        if (width - i > static_cast<int32_t>(sizeof(uint64_t)) && field[i] != kBase256Negative)
            fits = false;
        v = (v << kBitsPerByte) | field[i];
    }
    if (!fits || (v >> kSignBit) == 0) {
        *value = INT64_MIN;
        return kOk;
    }
    *value = static_cast<int64_t>(v);
    return kOk;
}

Status CheckHeaderBlock(const uint8_t *block, HeaderFields *fields) {
    const TarHeader &h = HeaderAt(block);
    *fields = HeaderFields{};
    if (ParseNumericField(h.mode, &fields->mode) != kOk || ParseNumericField(h.uid, &fields->uid) != kOk ||
        ParseNumericField(h.gid, &fields->gid) != kOk || ParseNumericField(h.size, &fields->size) != kOk ||
        ParseNumericField(h.mtime, &fields->mtime) != kOk)
        return kFail;
    uint64_t checksum = 0;
    if (ParseOctalField(h.chksum, &checksum) == kOk) {
        // The sums of the whole block, then the checksum field's own bytes
        // taken out. The signed sum is the unsigned one less 256 for each
        // byte >= 128.
        BlockSums sums = SumBlock(block);
        uint32_t unsignedSum = kChecksumFieldAsSpaces + sums.bytes;
        uint32_t highBytes = sums.highBytes;
        const BlockSums field = SumChecksumField(block);
        unsignedSum -= field.bytes;
        highBytes -= field.highBytes;
        const uint32_t signedSum = unsignedSum - kSignedByteOffset * highBytes;
        if (checksum == unsignedSum || checksum == signedSum) return kOk;
    }
    return PairTotalIsZero(block) ? kOk : kFail;
}

Status ClassifyFirstBlock(StreamPos start, FilterProc *proc) {
    PositionReader(start, kBlockSize, proc);
    if (ReadFailed(proc)) return kFail;
    uint16_t got = ReadDecoded(kBlockSize, proc);
    ArchiveKind kind;
    if (got < kBlockSize || InputEnded(proc) || CheckHeaderBlock(IoBuffer(proc)) != kOk) {
        kind = NotTar;
    } else if (HasUstarMagic(IoBuffer(proc))) {
        kind = Ustar;
    } else if (HasGnuMagic(IoBuffer(proc))) {
        kind = GnuTar;
    } else if (IsCompressed(proc) && AllZero(IoBuffer(proc), kBlockSize) &&
               !EmptyArchiveFollows(proc)) {
        kind = NotTar;
    } else {
        kind = OldTar;
    }
    proc->tar.archiveKind = kind;
    return ReadFailed(proc) ? kFail : kOk;
}

}  // namespace tarflt
