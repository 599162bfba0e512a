// Records set up for tests of the tar layer: a FilterProc reading bytes in
// memory, either opened through FltStreamOpen or with its plain reader
// buffers made by hand, and a loop that decodes an archive entry by entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base.h"
#include "streams.h"
#include "tarflt.h"

namespace support {

// A record opened on `bytes` with FltStreamOpen (see `status`). Its buffers
// are unlocked, as the open leaves them; Lock() locks them for calls of the
// tar layer. The destructor unlocks, closes and frees the record.
struct OpenedStream {
    std::unique_ptr<host::MemoryStream> stream;
    FilterProc *proc = nullptr;
    OpenFileInfo info{};
    int16_t status = 0;
    bool locked = false;

    OpenedStream(std::vector<uint8_t> bytes, uint16_t fileTypeId, const char *name = "file");
    ~OpenedStream();
    OpenedStream(const OpenedStream &) = delete;
    OpenedStream &operator=(const OpenedStream &) = delete;

    void Lock();
    void Unlock();
};

// A record reading `bytes` as plain input with its buffers (the record
// buffers too) allocated and locked but nothing read yet: the reader stands
// at {0, 0}.
struct PlainRecord {
    std::unique_ptr<host::MemoryStream> stream;
    FilterProc *proc = nullptr;

    explicit PlainRecord(std::vector<uint8_t> bytes);
    ~PlainRecord();
    PlainRecord(const PlainRecord &) = delete;
    PlainRecord &operator=(const PlainRecord &) = delete;
};

// An entry as DecodeEntry gives it, with the path and link target it left
// in the record block.
struct DecodedEntry : EntryRecord {
    std::string path;
    std::string link;
};

// The entries of an archive as DecodeEntry gives them, and the status that
// ended the walk (2 at the all-zero block, 1 on a failure).
struct DecodedArchive {
    std::vector<DecodedEntry> entries;
    std::vector<std::vector<uint8_t>> data;  // each entry's `size` bytes of member data
    tarflt::Status endStatus = tarflt::kOk;
};

// Decodes the archive of a record whose buffers are locked, from
// saveData.pos on: each member, then its data read through the reader (and
// kept when `keepData`; padding to whole blocks is dropped). Stops after
// `maxEntries` entries at the latest.
DecodedArchive DecodeAllEntries(FilterProc *proc, size_t maxEntries = 100000,
                                bool keepData = false);

}  // namespace support
