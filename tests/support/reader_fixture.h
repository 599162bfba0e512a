// A FilterProc set up for the positioned reader the way the open leaves it:
// input stream, compressed-header settings, buffers allocated and locked.
// For unit tests of the reader and of the layers above it.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/reader.h"
#include "streams.h"

namespace support {

struct ReaderFixture {
    host::MemoryStream stream;
    FilterProc *proc = nullptr;
    bool allocated = false;  // AllocateStreamBuffers succeeded

    // `compressed`: take blockMode/maxBits from bytes[2] (when present), set
    // codeWidth 9 and firstFree as the open does. Allocates and locks the
    // buffers; the reader stands at {0, 0} until positioned.
    ReaderFixture(std::vector<uint8_t> bytes, bool compressed);
    ~ReaderFixture();
    ReaderFixture(const ReaderFixture &) = delete;
    ReaderFixture &operator=(const ReaderFixture &) = delete;

    // The first position of the decoded input: {3, 0} compressed, {0, 0} plain.
    StreamPos Start() const;
    tarflt::Status Position(StreamPos target, uint16_t chunk = 512);
    // ReadDecoded of `count`; the bytes delivered.
    std::vector<uint8_t> Read(uint16_t count);
};

// What a whole decode gives: the bytes, and the flags at the end.
struct Decoded {
    std::vector<uint8_t> bytes;
    bool endOfInput = false;
    bool failed = false;
    bool positioned = false;  // PositionReader at the start returned kOk
    size_t clearCodes = 0;    // times readerPos.base moved on while reading
};

// Decodes a whole compressed file (header included) in reads of `chunk`,
// stopping at the first short read. `limit` bounds the bytes taken.
Decoded DecodeLzw(const std::vector<uint8_t> &file, uint16_t chunk = 8192,
                  size_t limit = SIZE_MAX);

}  // namespace support
