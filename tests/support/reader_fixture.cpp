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
    proc->inStream = stream.stream();
    proc->compressed = compressed ? 1 : 0;
    if (compressed) {
        uint8_t flags = stream.data.size() > 2 ? stream.data[2] : 0;
        proc->lzw.blockMode = (flags & kBlockModeFlag) != 0;
        proc->lzw.maxBits = static_cast<int16_t>(flags & kWidthBits);
        proc->lzw.width = 9;
        proc->lzw.firstFree = proc->lzw.blockMode ? 257 : 256;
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
    return proc->compressed != 0 ? StreamPos{kHeaderBytes, 0} : StreamPos{0, 0};
}

tarflt::Status ReaderFixture::Position(StreamPos target, uint16_t chunk) {
    tarflt::PositionReader(target, chunk, proc);
    return proc->failed != 0 ? tarflt::kFail : tarflt::kOk;
}

std::vector<uint8_t> ReaderFixture::Read(uint16_t count) {
    uint16_t got = tarflt::ReadDecoded(count, proc);
    return std::vector<uint8_t>(proc->ioBuffer, proc->ioBuffer + got);
}

Decoded DecodeLzw(const std::vector<uint8_t> &file, uint16_t chunk, size_t limit) {
    Decoded d;
    ReaderFixture f(file, true);
    if (!f.allocated) return d;
    d.positioned = f.Position(f.Start(), chunk) == tarflt::kOk;
    if (d.positioned) {
        while (d.bytes.size() < limit) {
            uint32_t base = f.proc->readerPos.base;
            uint16_t got = tarflt::ReadDecoded(chunk, f.proc);
            if (f.proc->readerPos.base != base) ++d.clearCodes;
            d.bytes.insert(d.bytes.end(), f.proc->ioBuffer, f.proc->ioBuffer + got);
            if (got < chunk) break;
        }
    }
    d.endOfInput = f.proc->endOfInput != 0;
    d.failed = f.proc->failed != 0;
    return d;
}

}  // namespace support
