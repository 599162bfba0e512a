// Host stream objects: the form the filter reads from and writes to.
//
// A stream begins with the five operation slots of HostStream, so the
// filter can call it; the host's state follows. MemoryStream serves bytes
// held in memory (and collects written bytes), FileStream a file on disk.
// Both can be told to misbehave the way a real host may: short reads at the
// n-th read, a failing tell, short writes at the n-th write. They count
// every operation the filter makes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tarflt.h"

namespace host {

// Misbehaviour to inject. Call numbers count from 1; 0 means never.
struct StreamFaults {
    uint32_t shortReadAt = 0;     // this read (and, with shortReadsFrom, every later one)
    uint32_t shortReadBytes = 0;  //   delivers at most this many bytes
    bool shortReadsFrom = false;  //   true: from shortReadAt on, not only at it
    uint32_t failTellAt = 0;      // this tell, and every later one, fails
    uint32_t shortWriteAt = 0;    // this write (and every later one) stores only
    uint32_t shortWriteBytes = 0; //   this many bytes
    uint32_t maxReadBytes = 0;    // when not 0: no read delivers more than this
};

// Counts of the operations made on a stream.
struct StreamCounts {
    uint32_t reads = 0, writes = 0, seeks = 0, tells = 0;
    uint64_t bytesRead = 0, bytesWritten = 0;
};

// The common part of the host's streams. `ops` must stay the first member:
// the filter sees the object as a HostStream.
struct StreamBase {
    HostStream ops;
    StreamFaults faults;
    StreamCounts counts;
    uint64_t pos = 0;              // the position the filter sees (input streams)
    std::vector<uint8_t> written;  // every byte written, unless discardWrites
    bool discardWrites = false;

    HostStream *stream() { return &ops; }
};

// A stream over bytes in memory.
struct MemoryStream : StreamBase {
    std::vector<uint8_t> data;

    MemoryStream();
    explicit MemoryStream(std::vector<uint8_t> bytes);
};

// A stream over a file. Reads are served from a buffer of its own.
struct FileStream : StreamBase {
    std::FILE *file = nullptr;
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> buffer;  // kFileBufferSize bytes
    uint64_t bufferStart = 0;
    size_t bufferLength = 0;
    uint64_t lastEnd = 0;  // where the last read ended
    uint64_t refillEnd = 0;  // where the last refill's bytes ended (0: it gave none)
    size_t refill = 0;     // what the last refill asked for
    uint32_t refills = 0;  // read calls of the file, and the bytes they gave
    uint64_t fetched = 0;

    FileStream();
    ~FileStream();
    FileStream(const FileStream &) = delete;
    FileStream &operator=(const FileStream &) = delete;
    // Opens `path` for reading; false when it cannot be opened.
    bool Open(const std::string &path);
    // Reads the open, seekable `f` from its start instead; the stream owns
    // it from now on (and closes it). False when its length is unknown.
    bool Adopt(std::FILE *f);
};

class PartialFile;

// An output stream that writes to a FILE (standard output), or to a
// PartialFile (an output file, which leaves runs of zeros as holes).
struct FileOutputStream : StreamBase {
    std::FILE *file = nullptr;
    PartialFile *partial = nullptr;
    int error = 0;        // errno of the first write to `file` that fell short, 0 while all went well
    std::string failure;  // the system's reason for the first write that fell short, "" while all went well
    FileOutputStream();
    explicit FileOutputStream(std::FILE *f);
    explicit FileOutputStream(PartialFile *f);
};

// Reads a whole file into memory; false when it cannot be read.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *out);

}  // namespace host
