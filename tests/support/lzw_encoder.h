// An LZW encoder in the Unix compress format, for fixtures.
//
// Codes are packed as compress packs them: low bit first, a width that
// starts at 9 and grows as the decoder defines entries (in block mode at the
// 257th code after a restart, without it at the 258th), in groups of 8 codes
// (`width` bytes) counted from where the width began; a width change and a
// clear code both pad the group to its end, so the next code starts a new
// group. Every width from 9 to 16 is written correctly (compress's own -b 9
// output is not readable once its table fills).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace support {

struct LzwOptions {
    int maxBits = 16;             // 9..16
    bool blockMode = true;        // flags bit 0x80
    std::vector<size_t> clearAt;  // input offsets (>= 1) before which a clear code is emitted
                                  // (block mode only)
    bool clearWhenFull = false;   // emit a clear code as soon as the table is full
};

// The 3-byte header 0x1F 0x9D flags for these options.
uint8_t LzwFlags(const LzwOptions &o);

// Compresses `input`; the result begins with the 3-byte header.
std::vector<uint8_t> LzwCompress(const std::vector<uint8_t> &input, const LzwOptions &o = {});

// Packs an explicit code sequence after the header 0x1F 0x9D `flags`, with the
// decoder's width rules: the width grows as entries get defined (a code
// above freeEntry + 1 defines nothing), and in block mode a clear code (256,
// not as the first code after a restart) pads to the end of its code group
// and resets the width.
std::vector<uint8_t> LzwFromCodes(const std::vector<uint32_t> &codes, uint8_t flags);

// Where the packed codes fall, for tests of positions: the byte offset
// (from the start of the file) at which each restart point begins. The first
// is always 3, just past the header.
struct LzwLayout {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> restartOffsets;
    std::vector<int> widths;  // the width each code was written with
};
LzwLayout LzwPackCodes(const std::vector<uint32_t> &codes, uint8_t flags);

}  // namespace support

namespace support {

// The codes of a stream of widest width 16 in block mode without a clear
// code, for content of literal bytes and runs of zeros of any length,
// written with the longest strings of zeros the table holds by then (a
// zero-filled image of 4 GiB takes some 130,000 codes). For content too
// large to compress in memory; LzwFromCodes(codes(), kZeroRunFlags) packs it.
class ZeroRunCodes {
public:
    static constexpr uint8_t kZeroRunFlags = 0x90;
    ZeroRunCodes();
    void Literal(const std::vector<uint8_t> &bytes);
    void Zeros(uint64_t count);
    const std::vector<uint32_t> &codes() const { return codes_; }
    uint64_t decodedSize() const { return decoded_; }

private:
    // Puts `code`, whose string is `zeros` zeros (0: not all zeros) and
    // begins with `firstByte`; tracks the entry the decoder defines.
    void Put(uint32_t code, uint32_t zeros, uint8_t firstByte, uint32_t length);
    std::vector<uint32_t> codes_;
    std::vector<uint32_t> zeroCode_;  // index n: the code of n zeros (n from 1)
    uint32_t freeEntry_ = 257;
    uint32_t prevZeros_ = 0;          // the previous string's zeros, 0 when not all zeros
    bool first_ = true;
    uint64_t decoded_ = 0;
};

}  // namespace support
