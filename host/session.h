// One archive as a viewer host works on it: the plug-in's FilterProc with
// the recorder's routines installed, the host's file stream, the open, the
// section declaration, a paged listing and extractions of listed rows.
//
// The call order is the viewer's: Open, Section, then ListPage as often as
// rows are wanted (the save data fetched after each call and given back
// before the next), Extract for rows already listed, and the destructor
// closes the stream and frees the record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "plugin.h"
#include "recorder.h"
#include "streams.h"
#include "tarflt.h"

namespace host {

// What the section declaration says the archive is.
enum class SectionKind { Unknown, NotTar, OldTar, Ustar };
const char *SectionKindName(SectionKind kind);  // "notar", "oldtar", "ustar", "unknown"

// The first bytes of a file, as the host reads them to pick a type id.
struct FileSignature {
    uint8_t bytes[3] = {0, 0, 0};
    size_t length = 0;  // how many of them the file has (0 to 3)
    bool IsCompress() const { return length >= 2 && bytes[0] == 0x1F && bytes[1] == 0x9D; }
    bool IsGzip() const { return length >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B; }
};

// The type id a viewer gives a file with this signature: 1806 for 0x1F 0x9D,
// otherwise 1807.
uint16_t RecogniseType(const FileSignature &signature);

// A plain-words reason for a refusal of the open with `status`, given the
// type id passed and the file's signature: e.g. "not a tar archive", "it is
// gzip-compressed", "widest code width 13 is not supported".
std::string ExplainRefusal(int16_t status, uint16_t typeId, const FileSignature &signature);

class Session {
public:
    explicit Session(const Plugin &plugin);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // False when FltAllocProc refused.
    bool Allocated() const { return proc_ != nullptr; }

    // Opens `path` for reading into the host stream. False with a message
    // (errno text) when it cannot be read.
    bool OpenFile(const std::string &path, std::string *error);
    // Its first three bytes (fewer for a short file).
    const FileSignature &signature() const { return signature_; }

    // FltStreamOpen with `typeId` and `name`; returns its status. On success
    // typeName holds the name the open reported.
    int16_t Open(uint16_t typeId, const std::string &name);
    std::string typeName;

    // FltStreamSection; afterwards columns and kind are known.
    void Section();
    SectionKind kind() const { return kind_; }

    // Called for every row as it completes, with its row number.
    std::function<void(uint32_t number, const Row &row)> onRow;
    // Asked at every row and at every "go on?" question of the filter:
    // true stops the call (Ctrl-C).
    std::function<bool()> interrupted;

    // One FltStreamRead call listing at most `pageSize` rows (0: no limit),
    // after restoring the save data of the previous call with FltSetData
    // and followed by FltGetData. Also stops after row `stopAfterRow` when
    // that is not kNoRow. Returns the filter's status (0 or 1).
    static constexpr uint32_t kNoRow = 0xFFFFFFFFu;
    int16_t ListPage(uint32_t pageSize, uint32_t stopAfterRow = kNoRow);
    bool ended() const { return recorder_.ended; }          // routine 5 code 2 seen
    uint32_t rowsListed() const { return rowsListed_; }      // rows received so far
    uint32_t failures() const { return recorder_.failures; } // routine 20 calls
    // The row number in the save data: where a resumed listing goes on.
    uint32_t savedRow() const { return saveData_[8] | uint32_t{saveData_[9]} << 8; }
    bool stoppedByHost() const { return stoppedByHost_; }    // the last page ended on our stop
    // Makes the row being handed to onRow the last of this call.
    void StopAfterThisRow() { stopRequested_ = true; }

    // FltDoSpecial for row `row` into `out`, with `progress` receiving the
    // percentages (its result: non-zero stops). Returns true when the filter
    // reported success; *startFailed is set when it could not even start
    // (routine 20).
    bool Extract(uint32_t row, OutputStream *out, ProgressCallback progress,
                 uint32_t progressValue, bool *startFailed);

    const Recorder &recorder() const { return recorder_; }
    FileStream &stream() { return stream_; }

private:
    const Plugin &plugin_;
    FilterProc *proc_ = nullptr;
    Recorder recorder_;
    FileStream stream_;
    FileSignature signature_;
    bool opened_ = false;
    SectionKind kind_ = SectionKind::Unknown;
    uint8_t saveData_[FLT_SAVE_DATA_SIZE] = {};
    bool haveSaveData_ = false;
    uint32_t rowsListed_ = 0;
    uint32_t pageRows_ = 0, pageSize_ = 0, stopAfterRow_ = kNoRow;
    bool stoppedByHost_ = false;
    bool stopRequested_ = false;
};

}  // namespace host
