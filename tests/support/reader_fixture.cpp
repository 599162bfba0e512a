/*
 * Builds a FilterProc over bytes in memory and drives the positioned reader on it. The constructor
 * allocates the proc, fills in the reader settings and locks the buffers; the destructor undoes
 * this in reverse. A caller positions first, then reads. DecodeLzw runs that whole sequence and
 * gathers the output and the end flags.
 */
#include "reader_fixture.h"

#include "platform/memory.h"

namespace support {
namespace {

constexpr uint8_t kBlockModeFlag = 0x80;
constexpr uint8_t kWidthBits = 0x1F;
constexpr uint32_t kHeaderBytes = 3;

}  // namespace

ReaderFixture::ReaderFixture(std::vector<uint8_t> bytes, bool compressed)
    : stream(std::move(bytes)) {
    proc = FltAllocProc();
    if (proc == nullptr) return;
    proc->reader.inStream = stream.stream();
    proc->reader.compressed = compressed ? 1 : 0;
    if (compressed) {
        // Input too short to hold the flags byte counts as flags 0: no block mode, maxBits 0 and
        // firstFree 256.
        uint8_t flags = stream.data.size() > 2 ? stream.data[2] : 0;
        proc->reader.lzw.blockMode = (flags & kBlockModeFlag) != 0;
        proc->reader.lzw.maxBits = static_cast<int16_t>(flags & kWidthBits);
        proc->reader.lzw.width = 9;
        proc->reader.lzw.firstFree = proc->reader.lzw.blockMode ? 257 : 256;
        proc->saveData.pos = {kHeaderBytes, 0};
    }
    allocated = tarflt::AllocateStreamBuffers(proc);
    if (allocated) tarflt::LockStreamBuffers(proc);
}

ReaderFixture::~ReaderFixture() {
    if (proc == nullptr) return;
    if (allocated) tarflt::UnlockStreamBuffers(proc);
    tarflt::ReleaseStreamBuffers(proc);
    FltFreeProc(proc);
}

StreamPos ReaderFixture::Start() const {
    return proc->reader.compressed != 0 ? StreamPos{kHeaderBytes, 0} : StreamPos{0, 0};
}

tarflt::Status ReaderFixture::Position(StreamPos target, uint16_t chunk) {
    tarflt::PositionReader(target, chunk, proc);
    return proc->reader.failed != 0 ? tarflt::kFail : tarflt::kOk;
}

std::vector<uint8_t> ReaderFixture::Read(uint16_t count) {
    uint16_t got = tarflt::ReadDecoded(count, proc);
    return std::vector<uint8_t>(proc->reader.ioBuffer, proc->reader.ioBuffer + got);
}

Decoded DecodeLzw(const std::vector<uint8_t> &file, uint16_t chunk, size_t limit) {
    Decoded d;
    ReaderFixture f(file, true);
    // `allocated` also stays false when proc is null, so this one test guards the uses of f.proc
    // below.
    if (!f.allocated) return d;
    d.positioned = f.Position(f.Start(), chunk) == tarflt::kOk;
    if (d.positioned) {
        while (d.bytes.size() < limit) {
            uint32_t base = f.proc->reader.readerPos.base;
            uint16_t got = tarflt::ReadDecoded(chunk, f.proc);
            // Adds at most one per read: two moves of the base within one chunk count once, so
            // smaller chunks count more finely.
            if (f.proc->reader.readerPos.base != base) ++d.clearCodes;
            d.bytes.insert(d.bytes.end(), f.proc->reader.ioBuffer, f.proc->reader.ioBuffer + got);
            if (got < chunk) break;
        }
    }
    d.endOfInput = f.proc->reader.endOfInput != 0;
    d.failed = f.proc->reader.failed != 0;
    return d;
}

}  // namespace support
