// Fuzz target: the whole host path, as a hostile host and a hostile file
// would drive it.
//
// The first kControlBytes bytes of the input choose what the host does:
// the file-type id, its answers to routine 5, when it takes and restores
// save data and which arbitrary save data it hands over, which rows it asks
// to extract (listed ones, numbers past the end, huge numbers), when its
// progress callback stops, and how its input and output streams misbehave.
// The rest of the input is the file. The host is the tests' session driver
// (support::ArchiveSession over host::Session), these choices its options.
//
// Checked on every input: no crash or sanitizer report, no block of the
// memory layer left behind, every output-routine text within its bounds,
// the buffers unlocked between calls, the entry index within its limits,
// percentages never above 100, the outcome flag of an extraction 0 or 1,
// after a clean listing of every row, that the first and the last row
// extract exactly as they do after a listing that stopped right after them,
// and with a well-behaved host, that rows extracted again in a random order
// give the bytes they gave in order.
#include <algorithm>
#include <string>
#include <vector>

#include "archive_session.h"
#include "fuzz_common.h"
#include "linked.h"
#include "platform/memory.h"
#include "reader/reader.h"
#include "tar/tar.h"
#include "recorder.h"
#include "tarflt.h"

namespace {

// Control bytes at the front of every input.
constexpr size_t kControlBytes = 32;
// Bounds that keep one input fast: a compressed file of a few KiB can
// still expand to megabytes, so compressed inputs are kept smaller.
constexpr size_t kMaxPlainFile = 64 * 1024;
constexpr size_t kMaxCompressedFile = 6 * 1024;
// The host's listing calls and extraction requests per input.
constexpr int kMaxReadCalls = 48;
constexpr size_t kMaxListedExtractions = 6;
constexpr int kMaxExtraRequests = 4;
// An extraction of a compressed non-tar content is stopped by the host
// after this many progress reports (8192 bytes each) at the latest.
constexpr uint32_t kMaxProgressCalls = 256;
// The largest member that can be extracted within those reports.
constexpr uint32_t kMaxWholeExtraction = (kMaxProgressCalls - 1) * 8192u;
// Text bounds of the rows, NUL not included.
constexpr size_t kMaxPathChars = FLT_PATH_CHARS - 1;
constexpr size_t kMaxOwnerChars = FLT_OWNER_CHARS - 1;
constexpr size_t kMaxFileNameChars = sizeof(tarflt::ListingState::fileName) - 1;

// The file-type id chosen by the first control byte: mostly the two ids the
// filter reads, sometimes another one.
uint16_t ChooseTypeId(uint8_t selector, uint8_t other) {
    switch (selector % 8) {
        case 0: case 1: case 2: return FLT_TYPE_TAR;
        case 3: case 4: case 5: case 6: return FLT_TYPE_COMPRESS;
        default: return static_cast<uint16_t>(1800 + other);
    }
}

// The row number of an extra request: small numbers, numbers just past the
// rows recorded, and numbers far outside the index.
uint32_t ChooseRow(uint8_t selector, uint32_t indexCount) {
    if (selector < 128) return selector;
    if (selector < 252) return indexCount + (selector - 128u);
    static constexpr uint32_t kFar[] = {65535u, 65536u, 0x80000000u, 0xFFFFFFFFu};
    return kFar[selector - 252];
}

// Checks what must hold between two entry points.
void CheckBetweenCalls(const FilterProc *proc) {
    FUZZ_CHECK(proc->reader.ioBuffer == nullptr, "I/O buffer left locked");
    FUZZ_CHECK(proc->reader.restarts.points == nullptr, "restart points left locked");
    FUZZ_CHECK(proc->tar.index.directoryHeld == nullptr && proc->tar.index.bucketsHeld == nullptr &&
                   proc->tar.index.runsHeld == nullptr,
               "entry index left held");
    FUZZ_CHECK(proc->reader.restarts.count <= proc->reader.restarts.capacity || proc->reader.restarts.handle == nullptr,
               "%u restart points in room for %u",
               proc->reader.restarts.count, proc->reader.restarts.capacity);
    for (int i = 0; i < tarflt::kLzwBlocks; ++i)
        FUZZ_CHECK(proc->reader.blockPtr[i] == nullptr, "LZW block %d left locked", i);
    FUZZ_CHECK(proc->tar.index.count <= proc->tar.index.capacity || proc->tar.index.directory == nullptr,
               "index count %u above capacity %u", proc->tar.index.count, proc->tar.index.capacity);
    FUZZ_CHECK(proc->tar.index.frontierRow <= proc->tar.index.count || proc->tar.index.directory == nullptr,
               "frontier row %u past the %u rows", proc->tar.index.frontierRow, proc->tar.index.count);
    FUZZ_CHECK(proc->reader.failed == 0 || proc->reader.failed == 1, "failed is %d", proc->reader.failed);
}

// Checks one listed row against the column layout and the text bounds.
void CheckRow(const host::Row &row, bool tar) {
    if (tar) {
        FUZZ_CHECK(row.texts.size() == 3 && row.values.size() == 2,
                   "tar row with %zu texts and %zu values", row.texts.size(),
                   row.values.size());
        FUZZ_CHECK(row.texts[0].size() <= kMaxPathChars && !row.texts[0].empty(),
                   "path of %zu chars", row.texts[0].size());
        FUZZ_CHECK(row.texts[1].size() <= kMaxOwnerChars, "user of %zu chars",
                   row.texts[1].size());
        FUZZ_CHECK(row.texts[2].size() <= kMaxOwnerChars, "group of %zu chars",
                   row.texts[2].size());
        for (const std::string &text : row.texts)
            FUZZ_CHECK(text.find('\0') == std::string::npos, "NUL inside a row text");
    } else {
        FUZZ_CHECK(row.texts.size() == 1 && row.values.empty(), "one-column row with %zu texts",
                   row.texts.size());
        FUZZ_CHECK(row.texts[0].size() <= kMaxFileNameChars, "file name of %zu chars",
                   row.texts[0].size());
    }
}

struct HostChoices {
    uint16_t typeId = 0;
    uint32_t answerMask = 0;   // bit n % 32: the answer to the n-th routine 5 call
    uint8_t takeAfter = 0;     // take save data after this listing call (1-based)
    uint8_t restoreBefore = 0; // restore them before this call
    uint8_t arbitraryBefore = 0;  // hand over arbitrary save data before this call
    uint8_t arbitrary[FLT_SAVE_DATA_SIZE] = {};
    uint8_t listedExtractions = 0;
    bool extractBeforeListing = false;
    bool reopen = false;       // open the stream a second time on the same record
    uint8_t extraRows[kMaxExtraRequests] = {};
    uint8_t progressStopAt = 0;
    uint8_t shortWriteAt = 0, shortWriteBytes = 0;
    host::StreamFaults inputFaults;
    uint8_t readCalls = 0;
    uint8_t nameLength = 0;
};

HostChoices ReadChoices(fuzz::ByteReader *in) {
    HostChoices c;
    uint8_t selector = in->Byte();
    uint8_t other = in->Byte();
    c.typeId = ChooseTypeId(selector, other);
    c.answerMask = in->Long();
    uint8_t save = in->Byte();
    c.takeAfter = save & 0x0F;
    c.restoreBefore = static_cast<uint8_t>(save >> 4);
    c.arbitraryBefore = in->Byte() & 0x1F;
    for (uint8_t &b : c.arbitrary) b = in->Byte();
    uint8_t extract = in->Byte();
    c.listedExtractions = extract & 0x07;
    c.extractBeforeListing = (extract & 0x08) != 0;
    c.reopen = (extract & 0x80) != 0;
    for (uint8_t &b : c.extraRows) b = in->Byte();
    c.progressStopAt = in->Byte();
    c.shortWriteAt = in->Byte() & 0x0F;
    c.shortWriteBytes = in->Byte();
    uint8_t readFault = in->Byte();
    c.inputFaults.shortReadAt = readFault & 0x3F;
    c.inputFaults.shortReadsFrom = (readFault & 0x40) != 0;
    c.inputFaults.shortReadBytes = in->Byte();
    c.inputFaults.failTellAt = in->Byte() & 0x3F;
    uint8_t maxRead = in->Byte();
    c.inputFaults.maxReadBytes = maxRead < 0xF0 ? 0 : (maxRead & 0x0Fu) * 37u + 1u;
    c.readCalls = static_cast<uint8_t>(in->Byte() % kMaxReadCalls + 1);
    c.nameLength = in->Byte();
    return c;
}

// Rows that a listing shows and that still cannot be extracted, by design:
// a hard link whose target is no earlier row (refused: no data), and a
// sparse member whose map does not hold (overlapping, out of order, past the
// real size or past the member's data: the extraction fails). Decodes the
// member at the row's index position with the global records of that
// position.
enum class ByDesign { kNone, kNoData, kFails };

ByDesign RowByDesign(FilterProc *proc, uint32_t row) {
    ByDesign byDesign = ByDesign::kNone;
    tarflt::LockReadingBuffers(proc);
    StreamPos pos{0, 0};
    if (tarflt::FindEntryPos(row, &pos, proc)) {
        proc->reader.failed = 0;
        EntryRecord e{};
        tarflt::SparseMapView view{};
        if (tarflt::PrepareGlobalRecords(pos, proc) == tarflt::kOk) {
            tarflt::PositionReader(pos, 512, proc);
            if (proc->reader.failed == 0 && tarflt::DecodeEntry(&e, proc) == tarflt::kOk) {
                if (e.typeFlag == '1')
                    byDesign = ByDesign::kNoData;
                else if (e.sparseForm != FLT_SPARSE_NONE &&
                         tarflt::OpenSparseMap(&e, &view, proc) != tarflt::kOk)
                    byDesign = ByDesign::kFails;
            }
        }
    }
    tarflt::UnlockReadingBuffers(proc);
    return byDesign;
}

// Asks the filter to extract `row` and checks the outcome. `listedSize`,
// when not null, is the size the row was listed with: an extraction that
// reports success must have written exactly that many bytes. `expectSize`,
// when not null, is that size for a row whose extraction must succeed whole
// (unless it is a row that may fail by design, see RowByDesign).
// `bytes`, when not null, receives what the extraction wrote.
void Extract(support::ArchiveSession *session, const HostChoices &c, uint32_t row,
             const uint32_t *listedSize = nullptr, const uint32_t *expectSize = nullptr,
             std::vector<uint8_t> *bytes = nullptr) {
    support::ExtractOptions options;
    options.keepBytes = bytes != nullptr;
    options.outFaults.shortWriteAt = c.shortWriteAt;
    options.outFaults.shortWriteBytes = c.shortWriteBytes;
    // The host's progress callback stops from the chosen report on, and at
    // the latest at report kMaxProgressCalls.
    options.stopAtReport = c.progressStopAt;
    options.stopAfterReport = true;
    options.maxReports = kMaxProgressCalls;
    const support::ExtractOutcome out = session->Extract(row, options);
    FUZZ_CHECK(out.strayReports == 0, "%u progress reports with a host value not given",
               out.strayReports);
    for (uint32_t percent : out.progress)
        FUZZ_CHECK(percent <= 100, "progress percentage %u", percent);
    FUZZ_CHECK(out.flag == 0 || out.flag == 1, "outcome flag %u", out.flag);
    const bool refused = out.failures != 0;
    if (refused) {
        FUZZ_CHECK(out.flag == 0, "refused request with outcome flag 1");
        FUZZ_CHECK(out.writes == 0, "refused request wrote %u times", out.writes);
    }
    // A completed extraction always ends with the report of 100.
    if (out.flag == 0 && !refused)
        FUZZ_CHECK(!out.progress.empty() && out.progress.back() == 100,
                   "extraction succeeded with last report %u of %zu",
                   out.progress.empty() ? 0u : out.progress.back(), out.progress.size());
    if (listedSize != nullptr && out.flag == 0 && !refused)
        FUZZ_CHECK(out.written == *listedSize,
                   "row %u listed with %u bytes extracted as success with %llu", row, *listedSize,
                   static_cast<unsigned long long>(out.written));
    if (expectSize != nullptr) {
        const ByDesign byDesign = refused || out.flag != 0 ? RowByDesign(session->proc, row)
                                                           : ByDesign::kNone;
        FUZZ_CHECK(!refused || byDesign == ByDesign::kNoData, "listed row %u refused", row);
        FUZZ_CHECK(refused || out.flag == 0 || byDesign == ByDesign::kFails,
                   "listed row %u failed to extract", row);
    }
    if (expectSize != nullptr && out.flag == 0) {
        FUZZ_CHECK(out.written == *expectSize, "row %u listed with %u bytes gave %llu", row,
                   *expectSize, static_cast<unsigned long long>(out.written));
    }
    if (bytes != nullptr) *bytes = out.bytes;
    CheckBetweenCalls(session->proc);
}

// What an extraction gave, for comparing two of the same row.
struct Extraction {
    uint32_t flag = 0;
    uint32_t failures = 0;
    std::vector<uint8_t> bytes;
};

Extraction CleanExtraction(support::ArchiveSession *session, uint32_t row) {
    support::ExtractOptions options;
    options.maxReports = kMaxProgressCalls;
    options.stopAfterReport = true;
    const support::ExtractOutcome out = session->Extract(row, options);
    return Extraction{out.flag, out.failures, out.bytes};
}

// The same row extracts the same whatever the open has read since: after
// the full listing in `session`, and in a new open whose listing stopped
// right after the row. (An extraction that used the state of the furthest
// point read, such as the global records of a later 'g' header, differs.)
void CheckSameAfterAShorterListing(support::ArchiveSession *session, const std::vector<uint8_t> &file,
                                   uint16_t typeId, const std::string &name, uint32_t row) {
    const Extraction full = CleanExtraction(session, row);
    CheckBetweenCalls(session->proc);
    uint32_t rows = 0;
    support::SessionOptions options;
    options.keepCalls = false;
    options.answers = [&rows, row](uint32_t code) -> int32_t {
        return code == FLT_STATUS_ROW && rows++ == row ? 1 : 0;
    };
    support::ArchiveSession shorter(support::LinkedPlugin(), file, typeId, name, options);
    FUZZ_CHECK(shorter.opened(), "the second open of the same bytes failed");
    shorter.Section();
    for (int call = 0; call < kMaxReadCalls && rows <= row; ++call) {
        shorter.recorder.ended = false;
        if (shorter.Read() != 0 || shorter.recorder.ended) break;
    }
    FUZZ_CHECK(shorter.proc->tar.index.count == row + 1, "the listing stopped with %u rows, not %u",
               shorter.proc->tar.index.count, row + 1);
    const Extraction partial = CleanExtraction(&shorter, row);
    FUZZ_CHECK(full.flag == partial.flag && full.failures == partial.failures,
               "row %u: flag %u and %u refusals after the full listing, %u and %u after one "
               "that stopped there",
               row, full.flag, full.failures, partial.flag, partial.failures);
    FUZZ_CHECK(full.bytes == partial.bytes,
               "row %u: %zu bytes after the full listing, %zu after one that stopped there", row,
               full.bytes.size(), partial.bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kControlBytes) return 0;
    fuzz::ByteReader control{data, kControlBytes};
    const HostChoices c = ReadChoices(&control);
    const uint8_t *file = data + kControlBytes;
    const size_t fileSize = size - kControlBytes;
    if (fileSize > (c.typeId == FLT_TYPE_COMPRESS ? kMaxCompressedFile : kMaxPlainFile))
        return 0;

    const int32_t liveAtStart = tarflt::platform::LiveBlockCount();
    {
        uint32_t statusCalls = 0;
        support::SessionOptions options;
        options.inputFaults = c.inputFaults;
        options.keepCalls = false;
        options.openInfoFill = 0xA5;
        options.answers = [&](uint32_t) -> int32_t {
            return static_cast<int32_t>((c.answerMask >> (statusCalls++ % 32)) & 1u);
        };
        const std::string name(c.nameLength, 'n');
        support::ArchiveSession session(support::LinkedPlugin(),
                                        std::vector<uint8_t>(file, file + fileSize), c.typeId,
                                        name, options);
        FilterProc *proc = session.proc;
        host::Recorder &recorder = session.recorder;
        FUZZ_CHECK(proc != nullptr, "no FilterProc");

        const int16_t opened = session.openStatus;
        FUZZ_CHECK(opened == FLT_OPEN_OK || opened == FLT_OPEN_REFUSED ||
                       opened == FLT_OPEN_NO_MEMORY || opened == FLT_OPEN_BAD_TYPE,
                   "open answered %d", opened);
        if (c.typeId != FLT_TYPE_TAR && c.typeId != FLT_TYPE_COMPRESS)
            FUZZ_CHECK(opened == FLT_OPEN_BAD_TYPE, "unknown id opened with %d", opened);
        CheckBetweenCalls(proc);

        if (opened == FLT_OPEN_OK) {
            FUZZ_CHECK(session.info.magic[0] == FLT_OPEN_INFO_MAGIC, "open info not filled");
            const bool tar = proc->tar.archiveKind != 0;
            session.Section();

            if (c.extractBeforeListing) Extract(&session, c, 0);

            uint8_t saved[FLT_SAVE_DATA_SIZE] = {};
            bool haveSaved = false;
            bool restored = false;  // save data were handed back: rows may repeat
            for (int call = 1; call <= c.readCalls; ++call) {
                if (call == c.restoreBefore && haveSaved) {
                    session.SetData(saved);
                    restored = true;
                }
                if (call == c.arbitraryBefore) {
                    session.SetData(c.arbitrary);
                    restored = true;
                }
                recorder.ended = false;
                int16_t result = session.Read();
                FUZZ_CHECK(result == 0 || result == 1, "read answered %d", result);
                CheckBetweenCalls(proc);
                if (call == c.takeAfter) {
                    session.GetData(saved);
                    haveSaved = true;
                }
                // The host stops once the listing has ended, unless it still
                // means to go back to saved data.
                if ((recorder.ended || result != 0) && call >= c.restoreBefore &&
                    call >= c.arbitraryBefore)
                    break;
            }
            for (const host::Row &row : recorder.rows) CheckRow(row, tar);

            const size_t listed = std::min<size_t>(
                std::min<size_t>(recorder.rows.size(), c.listedExtractions),
                kMaxListedExtractions);
            // A compressed tar lists a member only once its data have been
            // decoded in full, so with a well-behaved host every row listed
            // once, in order, extracts whole.
            const bool wellBehaved = tar && proc->reader.compressed == 1 && !restored &&
                                     c.inputFaults.shortReadAt == 0 &&
                                     c.inputFaults.failTellAt == 0 &&
                                     c.inputFaults.maxReadBytes == 0 && c.shortWriteAt == 0 &&
                                     c.progressStopAt == 0 && !c.extractBeforeListing;
            std::vector<std::vector<uint8_t>> inOrder(listed);
            for (size_t row = 0; row < listed; ++row) {
                // Rows listed once, in order, sit in the slots of their
                // numbers; after restored save data that is no longer known.
                const uint32_t *listedSize = nullptr;
                if (tar && !restored && row < proc->tar.index.count)
                    listedSize = &recorder.rows[row].values[0];
                const uint32_t *expectSize = nullptr;
                if (wellBehaved && listedSize != nullptr && *listedSize <= kMaxWholeExtraction)
                    expectSize = listedSize;
                Extract(&session, c, static_cast<uint32_t>(row), listedSize, expectSize,
                        wellBehaved ? &inOrder[row] : nullptr);
            }
            // The same rows again in another order: each is reached from
            // where another extraction left the reader (a restart point
            // before it or behind it), and gives the same bytes.
            if (wellBehaved && listed > 1) {
                std::vector<size_t> order(listed);
                for (size_t i = 0; i < listed; ++i) order[i] = i;
                uint32_t x = c.answerMask ^ c.nameLength;
                for (size_t i = listed - 1; i > 0; --i) {
                    x = x * 1103515245u + 12345u;
                    std::swap(order[i], order[(x >> 8) % (i + 1)]);
                }
                for (size_t row : order) {
                    std::vector<uint8_t> again;
                    Extract(&session, c, static_cast<uint32_t>(row), nullptr, nullptr, &again);
                    FUZZ_CHECK(again == inOrder[row], "row %zu extracted out of order gave %zu bytes, "
                               "in order %zu", row, again.size(), inOrder[row].size());
                }
            }
            for (uint8_t selector : c.extraRows) {
                if (selector == 0) continue;
                Extract(&session, c, ChooseRow(selector, proc->tar.index.count));
            }
            // After a listing of every row, in order, from input that reads
            // cleanly: the first and the last row extract as they do after a
            // listing that stopped right after them.
            const bool cleanInput = c.inputFaults.shortReadAt == 0 &&
                                    c.inputFaults.failTellAt == 0 &&
                                    c.inputFaults.maxReadBytes == 0;
            if (tar && !restored && cleanInput && recorder.ended &&
                recorder.rows.size() == proc->tar.index.count && proc->tar.index.count > 0) {
                const std::vector<uint8_t> bytes(file, file + fileSize);
                CheckSameAfterAShorterListing(&session, bytes, c.typeId, name, 0);
                if (proc->tar.index.count > 1)
                    CheckSameAfterAShorterListing(&session, bytes, c.typeId, name,
                                                  proc->tar.index.count - 1u);
            }
            // Listing again after extractions resumes from the save data.
            if (c.readCalls % 2 == 0) {
                session.Read();
                CheckBetweenCalls(proc);
            }
        }
        if (c.reopen) {
            // A second open on the record starts clean, whatever the first
            // left behind.
            recorder.rows.clear();
            recorder.current = host::Row{};
            const int16_t again = session.Reopen(c.typeId, name);
            CheckBetweenCalls(proc);
            const bool faultless = c.inputFaults.shortReadAt == 0 &&
                                   c.inputFaults.failTellAt == 0 &&
                                   c.inputFaults.maxReadBytes == 0;
            FUZZ_CHECK(!faultless || again == opened,
                       "the second open of the same bytes gave %d, the first %d", again, opened);
            if (again == FLT_OPEN_OK) {
                session.Section();
                for (int call = 0; call < 4; ++call) {
                    recorder.ended = false;
                    int16_t result = session.Read();
                    CheckBetweenCalls(proc);
                    if (recorder.ended || result != 0) break;
                }
            }
        }
        session.Close();
        FUZZ_CHECK(proc->reader.ioBufferHandle == nullptr && proc->tar.index.directory == nullptr,
                   "buffers kept after close");
        for (int i = 0; i < tarflt::kLzwBlocks; ++i)
            FUZZ_CHECK(proc->reader.blockHandle[i] == nullptr, "LZW block %d kept after close", i);
        session.Close();  // a second close is harmless
    }
    FUZZ_CHECK(tarflt::platform::LiveBlockCount() == liveAtStart, "%d blocks leaked",
               tarflt::platform::LiveBlockCount() - liveAtStart);
    return 0;
}
