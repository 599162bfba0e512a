#include "lzw_encoder.h"

#include <algorithm>
#include <cstring>

namespace support {
namespace {

constexpr uint8_t kMagic0 = 0x1F, kMagic1 = 0x9D;
constexpr uint8_t kBlockModeFlag = 0x80;
constexpr uint8_t kWidthBits = 0x1F;
constexpr uint32_t kClear = 256;
constexpr size_t kHeaderBytes = 3;

// Writes codes as the decoder reads them, tracking its width and its
// entries, so that a clear code and a width change pad to the end of the
// group as compress does.
class CodeWriter {
public:
    explicit CodeWriter(uint8_t flags)
        : blockMode_((flags & kBlockModeFlag) != 0),
          maxBits_(std::clamp(flags & kWidthBits, 9, 16)),
          firstFree_(blockMode_ ? 257u : 256u) {
        layout_.bytes = {kMagic0, kMagic1, flags};
        Restart();
    }

    void Put(uint32_t code) {
        WriteBits(code, width_);
        layout_.widths.push_back(width_);
        if (first_) {
            first_ = false;  // taken as a byte; defines nothing
            return;
        }
        if (code > freeEntry_ + 1) return;  // the decoder fails here
        if (blockMode_ && code == kClear) {
            PadGroup();
            layout_.bytes.resize(runStart_ + bitsWritten_ / 8, 0);
            Restart();
            return;
        }
        if (freeEntry_ < maxMaxCode_) {
            ++freeEntry_;
            if (freeEntry_ > maxCode_) {
                PadGroup();
                sectionStart_ = bitsWritten_;
                ++width_;
                maxCode_ = width_ == maxBits_ ? maxMaxCode_ : (1u << width_) - 1;
            }
        }
    }

    // The decoder will next read a code of this width.
    int width() const { return width_; }
    // Entries the decoder has defined: the next code it defines.
    uint32_t freeEntry() const { return freeEntry_; }
    bool atRestart() const { return first_; }

    LzwLayout Finish() {
        layout_.bytes.resize(runStart_ + (bitsWritten_ + 7) / 8, 0);
        return std::move(layout_);
    }

private:
    void Restart() {
        runStart_ = layout_.bytes.size();
        layout_.restartOffsets.push_back(static_cast<uint32_t>(runStart_));
        bitsWritten_ = 0;
        sectionStart_ = 0;
        width_ = 9;
        freeEntry_ = firstFree_;
        maxMaxCode_ = 1u << maxBits_;
        maxCode_ = width_ == maxBits_ ? maxMaxCode_ : 511;
        first_ = true;
    }

    // Pads to the end of the current group of 8 codes of the width, counted
    // from where the width began (nothing when a group has just ended).
    void PadGroup() {
        const size_t group = 8 * static_cast<size_t>(width_);
        const size_t into = (bitsWritten_ - sectionStart_) % group;
        if (into != 0) bitsWritten_ += group - into;
    }

    // Appends `width` bits LSB first.
    void WriteBits(uint32_t code, int width) {
        std::vector<uint8_t> &b = layout_.bytes;
        for (int i = 0; i < width; ++i) {
            size_t bit = bitsWritten_ + static_cast<size_t>(i);
            size_t at = runStart_ + bit / 8;
            if (at >= b.size()) b.resize(at + 1, 0);
            if ((code >> i) & 1u) b[at] = static_cast<uint8_t>(b[at] | (1u << (bit % 8)));
        }
        bitsWritten_ += static_cast<size_t>(width);
    }

    LzwLayout layout_;
    bool blockMode_;
    int maxBits_;
    uint32_t firstFree_;
    size_t runStart_ = 0;      // file offset of the current restart point
    size_t bitsWritten_ = 0;   // bits of codes (and padding) since the restart point
    size_t sectionStart_ = 0;  // where the current width began, in those bits
    int width_ = 9;
    uint32_t maxCode_ = 511;
    uint32_t freeEntry_ = 257;
    uint32_t maxMaxCode_ = 65536;
    bool first_ = true;
};

// The encoder's string table: (prefix code, byte) -> code, open addressing.
class StringTable {
public:
    StringTable() : keys_(kSlots, 0), codes_(kSlots, 0) {}
    void Clear() { std::fill(keys_.begin(), keys_.end(), 0u); }
    // The code of prefix+byte, or -1.
    int64_t Find(uint32_t prefix, uint8_t byte) const {
        uint32_t key = Key(prefix, byte);
        for (uint32_t i = Hash(key);; i = (i + 1) & (kSlots - 1)) {
            if (keys_[i] == 0) return -1;
            if (keys_[i] == key) return codes_[i];
        }
    }
    void Add(uint32_t prefix, uint8_t byte, uint32_t code) {
        uint32_t key = Key(prefix, byte);
        uint32_t i = Hash(key);
        while (keys_[i] != 0) i = (i + 1) & (kSlots - 1);
        keys_[i] = key;
        codes_[i] = code;
    }

private:
    static constexpr uint32_t kSlots = 1u << 18;  // 65536 codes at most: load <= 1/4
    static uint32_t Key(uint32_t prefix, uint8_t byte) { return ((prefix << 8) | byte) + 1; }
    static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> 14; }
    std::vector<uint32_t> keys_;
    std::vector<uint32_t> codes_;
};

}  // namespace

uint8_t LzwFlags(const LzwOptions &o) {
    return static_cast<uint8_t>((o.blockMode ? kBlockModeFlag : 0) |
                                (std::clamp(o.maxBits, 9, 16) & kWidthBits));
}

LzwLayout LzwPackCodes(const std::vector<uint32_t> &codes, uint8_t flags) {
    CodeWriter w(flags);
    for (uint32_t c : codes) w.Put(c);
    return w.Finish();
}

std::vector<uint8_t> LzwFromCodes(const std::vector<uint32_t> &codes, uint8_t flags) {
    return LzwPackCodes(codes, flags).bytes;
}

std::vector<uint8_t> LzwCompress(const std::vector<uint8_t> &input, const LzwOptions &o) {
    const uint8_t flags = LzwFlags(o);
    CodeWriter writer(flags);
    if (input.empty()) return writer.Finish().bytes;

    const uint32_t firstFree = o.blockMode ? 257u : 256u;
    const uint32_t maxMaxCode = 1u << std::clamp(o.maxBits, 9, 16);
    std::vector<size_t> clears = o.clearAt;
    std::sort(clears.begin(), clears.end());
    size_t nextClear = 0;

    StringTable table;
    uint32_t freeEntry = firstFree;
    uint32_t current = input[0];
    for (size_t i = 1; i < input.size(); ++i) {
        const uint8_t c = input[i];
        bool clearHere = false;
        if (o.blockMode) {
            while (nextClear < clears.size() && clears[nextClear] < i) ++nextClear;
            if (nextClear < clears.size() && clears[nextClear] == i) clearHere = true;
            if (o.clearWhenFull && freeEntry >= maxMaxCode) clearHere = true;
        }
        if (clearHere) {
            writer.Put(current);
            writer.Put(kClear);
            table.Clear();
            freeEntry = firstFree;
            current = c;
            continue;
        }
        int64_t found = table.Find(current, c);
        if (found >= 0) {
            current = static_cast<uint32_t>(found);
            continue;
        }
        writer.Put(current);
        if (freeEntry < maxMaxCode) table.Add(current, c, freeEntry++);
        current = c;
    }
    writer.Put(current);
    return writer.Finish().bytes;
}

}  // namespace support

namespace support {

ZeroRunCodes::ZeroRunCodes() : zeroCode_{0, 0} {}

void ZeroRunCodes::Put(uint32_t code, uint32_t zeros, uint8_t firstByte, uint32_t length) {
    codes_.push_back(code);
    decoded_ += length;
    if (!first_ && freeEntry_ < 65536) {
        // The entry is the previous string followed by this one's first byte.
        if (prevZeros_ != 0 && firstByte == 0 && prevZeros_ + 1 == zeroCode_.size())
            zeroCode_.push_back(freeEntry_);
        ++freeEntry_;
    }
    first_ = false;
    prevZeros_ = zeros;
}

void ZeroRunCodes::Literal(const std::vector<uint8_t> &bytes) {
    for (uint8_t b : bytes) Put(b, b == 0 ? 1 : 0, b, 1);
}

void ZeroRunCodes::Zeros(uint64_t count) {
    while (count > 0) {
        const uint32_t longest = static_cast<uint32_t>(zeroCode_.size() - 1);
        if (!first_ && freeEntry_ < 65536 && prevZeros_ == longest && longest + 1 <= count) {
            // The code of the next entry: the previous string and its first
            // byte, one zero longer than any so far.
            Put(freeEntry_, longest + 1, 0, longest + 1);
            count -= longest + 1;
        } else {
            const uint32_t n = count < longest ? static_cast<uint32_t>(count) : longest;
            Put(zeroCode_[n], n, 0, n);
            count -= n;
        }
    }
}

}  // namespace support
