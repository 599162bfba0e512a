// A host session on one archive, as a viewer drives it: open, section,
// listing calls with save data taken and restored, extraction of listed
// rows with progress recorded. Works with the statically linked entry points
// (support::LinkedPlugin) and with a loaded plug-in alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin.h"
#include "recorder.h"
#include "streams.h"
#include "tarflt.h"

namespace support {

// What a series of listing calls gave.
struct ListOutcome {
    std::vector<host::Row> rows;  // rows completed during these calls
    std::vector<int16_t> results; // the result of each FltStreamRead
    uint32_t failures = 0;        // routine 20 calls during these calls
    bool ended = false;           // routine 5 with code 2 was seen
};

// How an extraction is driven.
struct ExtractOptions {
    uint32_t stopAtReport = 0;    // the n-th progress report (from 1) answers 1; 0 never
    host::StreamFaults outFaults; // misbehaviour of the output stream
    HostStream *input = nullptr;  // the input stream to pass; null: the session's own
    bool keepBytes = true;        // false: count the written bytes but do not keep them
};

// What an extraction gave.
struct ExtractOutcome {
    std::vector<uint8_t> bytes;      // every byte the output stream received
    std::vector<uint32_t> progress;  // the percentages reported, in order
    uint32_t flag = kFlagNotWritten; // the flag at outFailed
    uint32_t failures = 0;           // routine 20 calls during the extraction
    std::vector<uint32_t> pieces;    // the count asked of each write call, in order
    uint64_t written = 0;            // bytes the output stream stored
    static constexpr uint32_t kFlagNotWritten = 0xFFFFFFFFu;
};

class ArchiveSession {
public:
    // Allocates a record, installs a Recorder and opens `bytes` with the
    // file-type id. `openStatus` holds the open's result.
    ArchiveSession(const host::Plugin &plugin, std::vector<uint8_t> bytes, uint16_t fileTypeId,
            const std::string &fileName = "archive");
    ~ArchiveSession();
    ArchiveSession(const ArchiveSession &) = delete;
    ArchiveSession &operator=(const ArchiveSession &) = delete;

    bool opened() const { return openStatus == FLT_OPEN_OK; }

    // FltStreamSection; the calls land in `recorder`.
    int16_t Section();
    // One FltStreamRead on the session's input stream.
    int16_t Read();
    // Calls FltStreamRead until the listing ends (routine 5 code 2), a call
    // fails, a call makes no progress, or `maxCalls` calls were made.
    ListOutcome ListAll(size_t maxCalls = 1000000);

    StreamSaveData SaveData() const;
    void Restore(const StreamSaveData &data);

    // Extracts row `row` through FltDoSpecial into a fresh memory stream.
    ExtractOutcome Extract(uint32_t row, const ExtractOptions &options = {});

    host::Plugin plugin;
    FilterProc *proc = nullptr;
    std::unique_ptr<host::MemoryStream> input;
    host::Recorder recorder;
    OpenFileInfo info{};
    int16_t openStatus = 0;
};

// The rows of a listing whose save data were taken after every row: the
// data after row n at index n.
struct SavedListing {
    std::vector<host::Row> rows;
    std::vector<StreamSaveData> saves;
    ListOutcome outcome;
};
// Lists the whole archive one row per call (the host answers 1 to code 5)
// and keeps the save data after each row.
SavedListing ListSavingEveryRow(ArchiveSession &session, size_t maxCalls = 1000000);

// A row as the listing sends it for a tar member: texts path, user, group;
// values size, packed time.
host::Row TarRow(const std::string &path, uint32_t size, uint32_t packedTime,
                 const std::string &user, const std::string &group);

// Renders routine calls as "slot(arg,arg,'text')" from call `from` on, for
// comparing call series.
std::vector<std::string> Trace(const host::Recorder &recorder, size_t from = 0);

// Renders a row, or rows, for comparisons with readable failure messages.
std::string Describe(const host::Row &row);
std::vector<std::string> DescribeRows(const std::vector<host::Row> &rows);

}  // namespace support
