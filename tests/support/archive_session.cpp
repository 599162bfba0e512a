/*
 * Drives one in-memory archive through a plug-in session and gathers what the plug-in emits, so
 * that listings, saved positions and extractions can be compared as plain values. The constructor
 * binds the input stream and makes the first open; listing calls then append to the session's
 * recorder, and the outcome structs are cut from it as differences between counts taken before and
 * after. Extraction swaps in a wrapped output stream and hands the progress callback a number
 * instead of a pointer, which the callback looks up in a table shared by all sessions under one
 * mutex. The free functions at the end render rows and routine calls as text.
 */
#include "archive_session.h"

#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/memory.h"

namespace support {
namespace {

// Progress logs of running extractions by number; the host value that goes
// back to the callback is the number + 1 (host values are 32-bit).
struct ProgressLog {
    std::vector<uint32_t> reports;
    uint32_t stopAt = 0;
    bool stopAfter = false;
    uint32_t maxReports = 0;
};
// Bounds the extractions that can be registered at one time; one more gets the value 0 from
// Register.
constexpr uint32_t kMaxLogs = 256;
ProgressLog *gLogs[kMaxLogs];
uint32_t gStrayReports = 0;  // reports whose host value names no running extraction
std::mutex gLogsLock;

// Takes the lowest free slot and returns its index plus one, so slot 0 gives 1 and slot 255 gives
// 256. That leaves 0 to mean that the table is full; Progress counts reports carrying 0 as stray
// and never stops on them.
uint32_t Register(ProgressLog *log) {
    std::lock_guard<std::mutex> lock(gLogsLock);
    for (uint32_t i = 0; i < kMaxLogs; ++i) {
        if (gLogs[i] == nullptr) {
            gLogs[i] = log;
            return i + 1;
        }
    }
    return 0;
}

// The table holds a bare pointer to a log on Extract's stack, so the slot has to be cleared before
// that log goes away. The value 0 from a full table is ignored.
void Unregister(uint32_t value) {
    std::lock_guard<std::mutex> lock(gLogsLock);
    if (value != 0 && value <= kMaxLogs) gLogs[value - 1] = nullptr;
}

// The lock covers the lookup and the stray count, not the log itself: the log has to stay
// registered until its last report has returned.
uint16_t FLT_CALL Progress(uint32_t hostValue, uint32_t percent) {
    ProgressLog *log = nullptr;
    {
        std::lock_guard<std::mutex> lock(gLogsLock);
        if (hostValue != 0 && hostValue <= kMaxLogs) log = gLogs[hostValue - 1];
        if (!log) ++gStrayReports;
    }
    if (!log) return 0;
    log->reports.push_back(percent);
    const size_t n = log->reports.size();
    // Reports are numbered from 1, the current one included. With stopAt 3 the third report
    // answers 1 and the fourth 0 again, unless stopAfter is set, which makes the fourth answer 1
    // as well.
    if (log->stopAt != 0 && (n == log->stopAt || (log->stopAfter && n > log->stopAt))) return 1;
    return log->maxReports != 0 && n >= log->maxReports ? 1 : 0;
}

// An output stream that also notes the count of every write it is asked for.
struct PieceStream {
    host::MemoryStream memory;  // first member: the filter sees its HostStream
    HostStreamWrite inner = nullptr;
    std::vector<uint32_t> pieces;
};

int32_t FLT_CALL PieceWrite(HostStream *stream, const void *buffer, uint32_t count,
                            uint32_t *written) {
    // The cast holds only while memory is the first member and its HostStream lies at its start.
    // The count is noted before the inner write runs, so a write that fails or falls short is
    // listed too.
    auto *s = reinterpret_cast<PieceStream *>(stream);
    s->pieces.push_back(count);
    return s->inner(stream, buffer, count, written);
}

bool SameData(const StreamSaveData &a, const StreamSaveData &b) {
    return a.pos.base == b.pos.base && a.pos.offset == b.pos.offset &&
           a.entryNumber == b.entryNumber;
}

}  // namespace

// session is built from the member plugin, not from the parameter, and recorder and proc are taken
// from session. The members therefore have to stay declared in that order in the class.
ArchiveSession::ArchiveSession(const host::Plugin &p, std::vector<uint8_t> bytes, uint16_t fileTypeId,
                 const std::string &fileName, const SessionOptions &options)
    : plugin(p),
      input(std::make_unique<host::MemoryStream>(std::move(bytes))),
      session(plugin),
      recorder(session.recorder()),
      proc(session.proc()),
      refuseOpenAllocation_(options.refuseOpenAllocation) {
    // Every call and row is kept, and the host's calls are made one by one
    // with the save data left where the plug-in put them.
    recorder.keepCalls = options.keepCalls;
    recorder.keepRows = true;
    session.restoreSaveData = false;
    session.openInfoFill = options.openInfoFill;
    session.answers = options.answers;
    session.UseStream(input.get(), input->data.size());
    input->faults = options.inputFaults;  // after the session read the signature
    // Without a record no open is attempted, and info keeps its zeros.
    if (!session.Allocated()) {
        openStatus = FLT_OPEN_NO_MEMORY;
        return;
    }
    Reopen(fileTypeId, fileName);
}

ArchiveSession::~ArchiveSession() = default;  // the session closes and frees

// The refusal is armed just before the open and disarmed right after it, so that it cannot hit
// allocations of later calls. The allocation count is a difference of two readings of a running
// counter.
int16_t ArchiveSession::Reopen(uint16_t fileTypeId, const std::string &fileName) {
    const uint32_t allocationsBefore = tarflt::platform::AllocationCount();
    if (refuseOpenAllocation_ != 0) tarflt::platform::FailAllocationAfter(refuseOpenAllocation_);
    openStatus = session.Open(fileTypeId, fileName);
    if (refuseOpenAllocation_ != 0) tarflt::platform::FailAllocationAfter(0);
    openAllocations = tarflt::platform::AllocationCount() - allocationsBefore;
    refuseOpenAllocation_ = 0;  // the first open only
    info = session.openInfo();
    return openStatus;
}

void ArchiveSession::Close() { session.Close(); }

int16_t ArchiveSession::Section() { return session.Section(); }

int16_t ArchiveSession::Read() { return session.ListPage(0); }

// The recorder outlives a single listing, so its ended mark is cleared first and rows and failures
// are measured from their present counts. With 5 rows already recorded and 3 added here, the
// outcome holds the rows at index 5 to 7. A call that adds no row but moves the save data still
// counts as progress.
ListOutcome ArchiveSession::ListAll(size_t maxCalls) {
    ListOutcome out;
    const size_t rowsBefore = recorder.rows.size();
    const uint32_t failuresBefore = recorder.failures;
    recorder.ended = false;
    for (size_t call = 0; call < maxCalls; ++call) {
        const StreamSaveData before = SaveData();
        const size_t rowsAtCall = recorder.rows.size();
        const int16_t result = Read();
        out.results.push_back(result);
        if (recorder.ended || result != 0 || recorder.failures != failuresBefore) break;
        // A call that emitted nothing and moved nothing would repeat forever.
        if (recorder.rows.size() == rowsAtCall && SameData(before, SaveData())) break;
    }
    out.rows.assign(recorder.rows.begin() + static_cast<std::ptrdiff_t>(rowsBefore),
                    recorder.rows.end());
    out.failures = recorder.failures - failuresBefore;
    out.ended = recorder.ended;
    return out;
}

// Decodes the ten bytes as little-endian: base in 0 to 3, offset in 4 to 7, entry number in 8 and
// 9. Bytes 00 02 00 00 give 512. The top byte is widened to unsigned before its shift, since a
// value from 0x80 up would otherwise reach the sign bit of an int.
StreamSaveData ArchiveSession::SaveData() const {
    uint8_t raw[FLT_SAVE_DATA_SIZE] = {};
    session.GetSaveData(raw);
    StreamSaveData data{};
    data.pos.base = static_cast<uint32_t>(raw[0] | raw[1] << 8 | raw[2] << 16) |
                    static_cast<uint32_t>(raw[3]) << 24;
    data.pos.offset = static_cast<uint32_t>(raw[4] | raw[5] << 8 | raw[6] << 16) |
                      static_cast<uint32_t>(raw[7]) << 24;
    data.entryNumber = static_cast<uint16_t>(raw[8] | raw[9] << 8);
    return data;
}

// The inverse of SaveData, lowest byte first: entry number 0x0102 is stored as 02 01. Both must
// change together if the layout does.
void ArchiveSession::Restore(const StreamSaveData &data) {
    uint8_t raw[FLT_SAVE_DATA_SIZE];
    for (int i = 0; i < 4; ++i) {
        raw[i] = static_cast<uint8_t>(data.pos.base >> (8 * i));
        raw[4 + i] = static_cast<uint8_t>(data.pos.offset >> (8 * i));
    }
    raw[8] = static_cast<uint8_t>(data.entryNumber);
    raw[9] = static_cast<uint8_t>(data.entryNumber >> 8);
    session.RestoreSaveData(raw);
}

ExtractOutcome ArchiveSession::Extract(uint32_t row, const ExtractOptions &options) {
    ExtractOutcome out;
    PieceStream output;
    host::MemoryStream &target = output.memory;
    // The stream's own write is kept before it is replaced, since PieceWrite forwards to it.
    output.inner = target.ops.write;
    target.ops.write = &PieceWrite;
    target.faults = options.outFaults;
    target.discardWrites = !options.keepBytes;
    ProgressLog log;
    log.stopAt = options.stopAtReport;
    log.stopAfter = options.stopAfterReport;
    log.maxReports = options.maxReports;
    const uint32_t hostValue = Register(&log);
    uint32_t strayBefore;
    {
        std::lock_guard<std::mutex> lock(gLogsLock);
        // The stray counter is never reset and is shared, so strays from extractions running at
        // the same time fall into this difference too.
        strayBefore = gStrayReports;
    }
    // Counted, and refused on request, during FltDoSpecial only: the request
    // (an allocation of the host's) is made before and freed after.
    uint32_t allocationsBefore = 0;
    session.aroundExtract = [&](bool starting) {
        if (starting) {
            allocationsBefore = tarflt::platform::AllocationCount();
            if (options.refuseAllocations) tarflt::platform::FailAllocationAfter(1);
        } else {
            tarflt::platform::FailAllocationAfter(0);
                }
    };
    const host::ExtractResult result =
        session.Extract(row, target.stream(), &Progress, hostValue, options.input);
    // The hook captures locals of this call by reference, so it must not stay in the session after
    // the return.
    session.aroundExtract = nullptr;
    Unregister(hostValue);
    {
        std::lock_guard<std::mutex> lock(gLogsLock);
        out.strayReports = gStrayReports - strayBefore;
    }
    out.bytes = std::move(target.written);
    out.progress = std::move(log.reports);
    // The marker keeps a flag that was never written apart from one written as 0.
    out.flag = result.flagWritten ? result.flag : ExtractOutcome::kFlagNotWritten;
    out.failures = result.failures;
    out.pieces = std::move(output.pieces);
    out.written = target.counts.bytesWritten;
    out.writes = target.counts.writes;
    return out;
}

// Answering 1 to the row code makes a call stop after its row, so the save data read next belong
// to that row. Should a call emit several rows, the last one alone is kept, which keeps rows and
// saves the same length. Unlike ListAll, a call without a new row ends the loop even if the save
// data moved.
SavedListing ListSavingEveryRow(ArchiveSession &session, size_t maxCalls) {
    SavedListing out;
    const auto previous = session.session.answers;
    session.session.answers = [](uint32_t code) { return code == FLT_STATUS_ROW ? 1 : 0; };
    session.recorder.ended = false;
    const uint32_t failuresBefore = session.recorder.failures;
    for (size_t call = 0; call < maxCalls; ++call) {
        const size_t rowsAtCall = session.recorder.rows.size();
        const int16_t result = session.Read();
        out.outcome.results.push_back(result);
        if (session.recorder.rows.size() > rowsAtCall) {
            out.rows.push_back(session.recorder.rows.back());
            out.saves.push_back(session.SaveData());
        }
        if (session.recorder.ended || result != 0 ||
            session.recorder.failures != failuresBefore ||
            session.recorder.rows.size() == rowsAtCall)
            break;
    }
    out.outcome.rows = out.rows;
    out.outcome.failures = session.recorder.failures - failuresBefore;
    out.outcome.ended = session.recorder.ended;
    // The caller's answers come back, so later listings on this session page as before.
    session.session.answers = previous;
    return out;
}

host::Row TarRow(const std::string &path, uint32_t size, uint32_t packedTime,
                 const std::string &user, const std::string &group) {
    host::Row row;
    row.texts = {path, user, group};
    row.values = {size, packedTime};
    return row;
}

// Values are printed in hexadecimal, each followed by a space: texts a, u, g with values 512 and 0
// give {"a" "u" "g" 0x200 0x0 }.
std::string Describe(const host::Row &row) {
    std::ostringstream s;
    s << "{";
    for (const std::string &t : row.texts) s << '"' << t << "\" ";
    for (uint32_t v : row.values) s << "0x" << std::hex << v << std::dec << ' ';
    s << "}";
    return s.str();
}

// Text is shown just for the slots that carry one, even when it is empty, so a missing text shows
// up in a comparison. Arguments 1 and 2 with text abc end as (1,2,'abc'), and without arguments as
// ('abc'). A start at or past the end gives an empty list.
std::vector<std::string> Trace(const host::Recorder &recorder, size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < recorder.calls.size(); ++i) {
        const host::RoutineCall &call = recorder.calls[i];
        std::ostringstream s;
        s << call.slot << '(';
        for (size_t a = 0; a < call.args.size(); ++a) s << (a ? "," : "") << call.args[a];
        if (call.slot == FLT_RTN_TEXT_FIRST || call.slot == FLT_RTN_TEXT_MORE ||
            call.slot == FLT_RTN_SECTION_NAME)
            s << (call.args.empty() ? "'" : ",'") << call.text << '\'';
        s << ')';
        out.push_back(s.str());
    }
    return out;
}

std::vector<std::string> DescribeRows(const std::vector<host::Row> &rows) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const host::Row &row : rows) out.push_back(Describe(row));
    return out;
}

}  // namespace support
