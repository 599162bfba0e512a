// One archive as a viewer host works on it: the plug-in's FilterProc with
// the recorder's routines installed, the host's input stream, the open, the
// section declaration, a paged listing and extractions of listed rows.
//
// The call order is the viewer's: an input (a file, an ArchiveInput, or a
// stream of the caller's), Open, Section, then List (or single ListPage
// calls) for the rows, with the save data fetched after each call and given
// back before the next, Extract for rows already listed, and the destructor
// closes the stream and frees the record.
//
// flthost drives its archives with it, and the tests, the robustness tests
// and the fuzz targets through support::ArchiveSession, which adds the
// misbehaviour a hostile host shows: the hooks below (answers of its own,
// save data handed over, a second open or close) serve those.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "input.h"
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

// What a column holds, from its title id.
enum class ColumnRole { Path, Size, Modified, User, Group, Other };

// A column as the section declared it.
struct ColumnInfo {
    ColumnRole role = ColumnRole::Other;
    bool text = true;      // fed by text fields (routines 10, 11), else by values (routine 9)
    uint32_t titleId = 0;  // the declared title id
    uint32_t width = 0;    // the declared width
};

// A listed row, its fields put in their columns. The views point into the
// recorder's row and hold until the row callback returns.
struct ListedRow {
    uint32_t number = 0;                  // the row number, from 0: what Extract takes
    std::vector<std::string_view> text;   // per column: the text of a text column
    std::vector<uint32_t> value;          // per column: the value of a value column
    std::vector<uint8_t> present;         // per column: 1 when the row gave it a field
    std::string_view path;                // the Path column's text ("" without one)
    bool haveTime = false;                // the Modified column's packed date and
    uint32_t packedTime = 0;              //   time (UTC), when the row has one
};

// A row callback's answer.
enum class RowAnswer { GoOn, Stop };

// How List drives the listing.
struct ListRequest {
    uint32_t pageSize = 0;  // rows per FltStreamRead call; 0: no limit
    // Called for every row as it completes; Stop makes it the last one.
    std::function<RowAnswer(const ListedRow &row)> onRow;
    // Called after every FltStreamRead call, with its status.
    std::function<void(int16_t status)> afterCall;
};

// How a listing ended.
enum class ListEnd {
    Ended,        // the plug-in reported the end of the listing, with success
    Stopped,      // the row callback answered Stop
    Failed,       // a call reported a failure (a damaged or truncated archive, a full index)
    Interrupted,  // `interrupted` said so; the plug-in stopped at the next question
    Stalled,      // a call neither ended the listing nor gave a row
};
const char *ListEndName(ListEnd end);  // "ended", "stopped", "failed", "interrupted", "stalled"

struct ListResult {
    ListEnd end = ListEnd::Ended;
    uint32_t rows = 0;      // rows received by this List
    uint32_t calls = 0;     // FltStreamRead calls it made
    uint32_t failures = 0;  // output routine 20 calls during them
    int16_t lastStatus = 0; // the status of the last call
};

// How an extraction ended.
enum class ExtractEnd {
    Done,        // the plug-in reported success
    Failed,      // it reported a failure (the input, the output, or the progress callback's stop)
    NotReached,  // it could not start: output routine 20 (an unknown row, an unreachable member,
                 // a hard link whose target is no earlier member), or no request could be made
};

struct ExtractResult {
    ExtractEnd end = ExtractEnd::Failed;
    uint16_t flag = 1;      // what the plug-in wrote to its outcome flag (1 when it wrote none)
    bool flagWritten = false;  // the plug-in wrote its outcome flag
    uint32_t failures = 0;  // output routine 20 calls during the extraction
};

class Session {
public:
    explicit Session(const Plugin &plugin);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // False when FltAllocProc refused.
    bool Allocated() const { return proc_ != nullptr; }

    // The input, one of three. Opens `path` for reading into the session's
    // file stream; false with the system's reason.
    bool OpenFile(const std::string &path, std::string *error);
    // Reads an opened archive input (its file now belongs to the session).
    // False with a reason when its length cannot be read.
    bool UseInput(ArchiveInput *input, std::string *error);
    // Reads a stream of the caller's (a memory stream with faults in tests);
    // it must outlive the session.
    void UseStream(StreamBase *stream, uint64_t size);
    // The first three bytes of the input (fewer for a short one).
    const FileSignature &signature() const { return signature_; }
    // The size of the input, and how far into it the plug-in has read.
    uint64_t inputSize() const { return inputSize_; }
    uint64_t inputPosition() const;
    StreamBase &input() { return *input_; }

    // FltStreamOpen with `typeId` and `name`; returns its status. On success
    // typeName holds the name the open reported.
    // A new open on the same record is allowed (the plug-in starts afresh);
    // the save data of an earlier listing are then forgotten.
    int16_t Open(uint16_t typeId, const std::string &name);
    std::string typeName;
    // What the open wrote to its OpenFileInfo, filled with `openInfoFill`
    // before the call.
    const OpenFileInfo &openInfo() const { return openInfo_; }
    uint8_t openInfoFill = 0;
    // FltStreamClose, whether a stream is open or not; the destructor then
    // makes no other.
    void Close();

    // FltStreamSection; afterwards the columns and the kind are known.
    // Returns the plug-in's status.
    int16_t Section();
    SectionKind kind() const { return kind_; }
    const std::vector<ColumnInfo> &columns() const { return columns_; }

    // Asked at every row and at every "go on?" question of the plug-in
    // (routine 5 with code 5 or 9): true stops the call (Ctrl-C).
    std::function<bool()> interrupted;
    // When set, answers every routine 5 call (codes 2, 5 and 9) in place of
    // List's paging and stops: a host that answers each question itself.
    std::function<int32_t(uint32_t code)> answers;

    // Lists with FltStreamRead calls until the listing ends, the row
    // callback stops it, a call fails or makes no progress, or
    // `interrupted` says so.
    ListResult List(const ListRequest &request);
    // One FltStreamRead call of at most `pageSize` rows (0: no limit),
    // after restoring the save data of the previous call with FltSetData
    // and followed by FltGetData. Returns the plug-in's status (0 or 1).
    int16_t ListPage(uint32_t pageSize);
    // Whether ListPage gives the save data of the previous call back before
    // the next, as a viewer does. Off for a host that hands save data over
    // itself, or calls the plug-in between the session's calls.
    bool restoreSaveData = true;
    // FltGetData now; and save data handed to the plug-in with FltSetData
    // (kept as the data to give back before the next call).
    void GetSaveData(uint8_t (&raw)[FLT_SAVE_DATA_SIZE]) const;
    void RestoreSaveData(const uint8_t *raw);
    bool ended() const { return recorder_.ended; }          // routine 5 code 2 seen
    uint32_t rowsListed() const { return rowsListed_; }      // rows received so far
    uint32_t failures() const { return recorder_.failures; } // routine 20 calls so far
    // The row number in the save data: where a resumed listing goes on,
    // modulo 65536 (the save data keep 16 bits of it).
    uint32_t savedRow() const { return saveData_[8] | uint32_t{saveData_[9]} << 8; }

    // FltDoSpecial for row `row` into `out`, with `progress` receiving the
    // percentages (its result: non-zero stops). `from` replaces the input
    // stream for this call when not null.
    ExtractResult Extract(uint32_t row, OutputStream *out, ProgressCallback progress,
                          uint32_t progressValue, HostStream *from = nullptr);

    // When set, called just before FltDoSpecial (true) and just after it
    // (false): a test host injects its faults there.
    std::function<void(bool starting)> aroundExtract;

    const Plugin &plugin() const { return plugin_; }
    FilterProc *proc() const { return proc_; }

    Recorder &recorder() { return recorder_; }
    const Recorder &recorder() const { return recorder_; }

private:
    const Plugin &plugin_;
    FilterProc *proc_ = nullptr;
    Recorder recorder_;
    FileStream file_;                 // the input, unless UseStream gave another
    StreamBase *input_ = &file_;
    uint64_t inputSize_ = 0;
    FileSignature signature_;
    bool opened_ = false;
    OpenFileInfo openInfo_;
    SectionKind kind_ = SectionKind::Unknown;
    std::vector<ColumnInfo> columns_;
    // Per column, the field of a row that it shows: the fieldOf_[c]-th text
    // of a text column, the fieldOf_[c]-th value of a value column.
    std::vector<uint32_t> fieldOf_;
    size_t pathColumn_ = 0, timeColumn_ = 0;  // columns_.size() when there is none
    uint8_t saveData_[FLT_SAVE_DATA_SIZE] = {};
    bool haveSaveData_ = false;
    uint32_t rowsListed_ = 0;
    uint32_t pageRows_ = 0, pageSize_ = 0;
    bool stopRequested_ = false;      // the row callback answered Stop
    bool interruptSeen_ = false;      // a question was answered with a stop for `interrupted`
    const ListRequest *request_ = nullptr;  // the List in progress
    ListedRow listed_;

    void ReadSignature();
    void DeliverRow(const RowFields &row);
};

}  // namespace host
