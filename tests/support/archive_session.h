// The session driver of the tests, the robustness tests and the fuzz
// targets: one archive in memory driven through host::Session (the driver
// of flthost), with every call and row recorded and the misbehaviour of a
// hostile host as options: an input stream that reads short, fails its
// tell or delivers in pieces; a memory layer that refuses the n-th block of
// the open or every block of an extraction; an output stream that writes
// short; a progress callback that stops; answers, save data and row numbers
// of the host's own. Works with the statically linked entry points
// (support::LinkedPlugin) and with a loaded plug-in alike; the allocation
// faults reach the plug-in's memory layer only when it is linked in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin.h"
#include "recorder.h"
#include "session.h"
#include "streams.h"
#include "listing/state.h"
#include "tarflt.h"

namespace support {

// What a series of listing calls gave.
struct ListOutcome {
    std::vector<host::Row> rows;  // rows completed during these calls
    std::vector<int16_t> results; // the result of each FltStreamRead
    uint32_t failures = 0;        // routine 20 calls during these calls
    bool ended = false;           // routine 5 with code 2 was seen
};

// How a session is driven from its start.
struct SessionOptions {
    host::StreamFaults inputFaults;    // misbehaviour of the input stream
    uint32_t refuseOpenAllocation = 0; // the first open's n-th allocation (from 1) is
                                       //   refused; 0 none
    bool keepCalls = true;             // record every routine call (for Trace); off for speed
    uint8_t openInfoFill = 0;          // the byte OpenFileInfo holds before the open
    // Answers of the host's own to routine 5 from the open on (see
    // host::Session::answers); null: go on, or List's paging.
    std::function<int32_t(uint32_t code)> answers;
};

// How an extraction is driven.
struct ExtractOptions {
    uint32_t stopAtReport = 0;    // the n-th progress report (from 1) answers 1; 0 never
    bool stopAfterReport = false; //   and, with this, every later report as well
    uint32_t maxReports = 0;      // from this report on every one answers 1; 0 no bound
    host::StreamFaults outFaults; // misbehaviour of the output stream
    HostStream *input = nullptr;  // the input stream to pass; null: the session's own
    bool keepBytes = true;        // false: count the written bytes but do not keep them
    bool refuseAllocations = false;  // the memory layer refuses every block during the call
};

// What an extraction gave.
struct ExtractOutcome {
    std::vector<uint8_t> bytes;      // every byte the output stream received
    std::vector<uint32_t> progress;  // the percentages reported, in order
    uint32_t flag = kFlagNotWritten; // the flag at outFailed
    uint32_t failures = 0;           // routine 20 calls during the extraction
    std::vector<uint32_t> pieces;    // the count asked of each write call, in order
    uint64_t written = 0;            // bytes the output stream stored
    uint32_t writes = 0;             // write calls the output stream received
    uint32_t allocations = 0;        // allocations attempted during FltDoSpecial
    uint32_t strayReports = 0;       // progress reports with a host value not given
    static constexpr uint32_t kFlagNotWritten = 0xFFFFFFFFu;
};

class ArchiveSession {
public:
    // Allocates a record, installs a Recorder and opens `bytes` with the
    // file-type id. `openStatus` holds the open's result.
    ArchiveSession(const host::Plugin &plugin, std::vector<uint8_t> bytes, uint16_t fileTypeId,
            const std::string &fileName = "archive", const SessionOptions &options = {});
    ~ArchiveSession();
    ArchiveSession(const ArchiveSession &) = delete;
    ArchiveSession &operator=(const ArchiveSession &) = delete;

    bool opened() const { return openStatus == FLT_OPEN_OK; }

    // FltStreamOpen again on the same record (`openStatus` is updated).
    int16_t Reopen(uint16_t fileTypeId, const std::string &fileName = "archive");
    // FltStreamClose (the destructor then makes none).
    void Close();
    // FltStreamSection; the calls land in `recorder`.
    int16_t Section();
    // One FltStreamRead on the session's input stream.
    int16_t Read();
    // Calls FltStreamRead until the listing ends (routine 5 code 2), a call
    // fails, a call makes no progress, or `maxCalls` calls were made.
    ListOutcome ListAll(size_t maxCalls = 1000000);

    StreamSaveData SaveData() const;
    void Restore(const StreamSaveData &data);
    // The save data as the host keeps them, ten bytes.
    void GetData(uint8_t (&raw)[FLT_SAVE_DATA_SIZE]) const { session.GetSaveData(raw); }
    void SetData(const uint8_t *raw) { session.RestoreSaveData(raw); }

    // Extracts row `row` through FltDoSpecial into a fresh memory stream.
    ExtractOutcome Extract(uint32_t row, const ExtractOptions &options = {});

    host::Plugin plugin;
    std::unique_ptr<host::MemoryStream> input;
    host::Session session;     // the driver; its own answers go through `session.answers`
    host::Recorder &recorder;  // the session's recorder
    FilterProc *proc = nullptr;
    OpenFileInfo info{};       // what the open wrote (the last one)
    int16_t openStatus = 0;
    uint32_t openAllocations = 0;  // allocations the open attempted (the last one)

private:
    uint32_t refuseOpenAllocation_ = 0;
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
