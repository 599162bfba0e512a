// The rows of the "Archive Section": one per regular-file member, resumable
// from the save data after any row.
//
// A call walks from saveData.pos, decodes one header after another, passes
// over each member's data (plain input: one host seek; compressed input:
// decoding it 512 bytes at a time) and emits a row for every regular file
// (sparse ones at their real size) and every hard link (at the size of its
// target, when the target is a row listed before it and no member that is
// no row took its path since).
// After each row saveData.pos names the next header, the member is recorded
// in the EntryIndex, and the host's answer to routine 5 decides whether the
// call goes on.
//
// Row numbers are 32-bit (rowNumber); the save data hold them modulo 65536.
// Save data the host hands back are matched with the index before the next
// walk (ResolveSavedRow): the frontier (where the walk past the last
// recorded row begins), or a recorded row whose header is the first at or
// after the saved position and whose number has the saved low 16 bits. A
// position past the frontier (save data of an earlier open) is first
// reached by walking there without rows shown, recording every row on the
// way, so that its number is exact. Save data that match nothing fail the
// call. A walk that lists a recorded row again checks that its header is
// the one recorded under its number: no row number ever names another
// member.
//
// lastHeaderPos / lastHeaderPosValid / entry spare the decoding of a header
// that an earlier call decoded and passed over: they are trusted only while
// lastHeaderPosValid is set, which holds exactly from a member's completed data
// pass until the next decoding begins.
#include <cstring>

#include "platform/base.h"
#include "platform/host.h"
#include "reader/reader.h"
#include "tar/tar.h"
#include "listing.h"

namespace tarflt {
namespace {

// The host takes a text in pieces of at most this many bytes.
constexpr uint32_t kTextPiece = 128;
// Compressed input: once a call has decoded more than this many blocks, the
// host is asked (routine 5, code 9) after every further row whether to go on.
constexpr uint32_t kBlocksBeforeQuestion = 150;
// ... but never after the first two rows of a call.
constexpr int16_t kRowsBeforeQuestion = 2;
// The listing reads one header block per read.
constexpr uint16_t kListingChunk = kBlockSize;
// The most blocks of member data that one read passes over.
constexpr uint64_t kPassBlocks = kIoBufferSize / kBlockSize;
// Plain input passes over member data with one seek of a 32-bit offset.
constexpr uint64_t kLargestSeek = 0xFFFFFFFFu;
// Typeflags of the members that get a row.
constexpr char kRegular = '0', kHardLink = '1';

// The length of the NUL-terminated text in a field of `capacity` bytes; the
// whole field when it holds no NUL, so no byte outside it is read.
uint32_t FieldLength(const char *text, uint32_t capacity) {
    uint32_t length = 0;
    while (length < capacity && text[length] != '\0') ++length;
    return length;
}

// A row's size field is 32 bits: larger sizes show as the largest value.
constexpr uint64_t kLargestShownSize = 0xFFFFFFFFu;

// The number of 512-byte blocks that `size` bytes of member data occupy.
uint64_t DataBlocks(uint64_t size) { return size / kBlockSize + (size % kBlockSize != 0 ? 1 : 0); }

uint32_t ShownSize(uint64_t size) {
    return static_cast<uint32_t>(size > kLargestShownSize ? kLargestShownSize : size);
}

// Adds to a block count without wrapping: only "above 150" matters.
uint32_t AddBlocks(uint32_t count, uint64_t more) {
    const uint64_t sum = count + more;
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
}

// Reports a failed operation (routine 20).
int16_t Fail(FilterProc *proc) {
    CallFailed(proc);
    return ToHostResult(kFail);
}

// The save data's row number: the whole number's low 16 bits.
uint16_t SavedRowNumber(uint32_t row) { return static_cast<uint16_t>(row & 0xFFFFu); }

// Moves the row number, and the save data's with it.
void SetRowNumber(FilterProc *proc, uint32_t row) {
    proc->listing.rowNumber = row;
    proc->saveData.entryNumber = SavedRowNumber(row);
}

// Ends the listing with a failure where no StreamPos names the reader's
// place: 4 GiB or more of decoded data past the last restart point, beyond
// the 32-bit offset, or a place whose tell failed. No position is recorded
// there. When this call
// delivered a row, the save data go back to where that row's entry begins
// (`lastRow`), its index entry kept: a resumed listing lists that row again
// (with the same number, recorded once) and ends at the same place. So the
// save data's row number stays one behind the rows delivered, which tells a
// host this end from damage (after which it equals them: a row is delivered
// only once the save data pass it). Without a row in this call the save
// data stay as they are.
int16_t FailUnnamed(FilterProc *proc, const StreamPos *lastRow) {
    if (lastRow != nullptr && proc->listing.rowNumber > 0) {
        proc->saveData.pos = *lastRow;
        SetRowNumber(proc, proc->listing.rowNumber - 1);
        // A walk past the last recorded row begins at that row again.
        if (proc->listing.rowNumber + 1 == RowCount(proc)) SetFrontier(*lastRow, proc->listing.rowNumber, proc);
    }
    // The reader stands where nothing can name it: never resumed from there.
    proc->listing.lastHeaderPosValid = false;
    return Fail(proc);
}

// Ends the listing at a member whose path, link name or owner name is longer
// than the record block keeps: it cannot be shown whole, and nothing after
// it can be reached by its rows. Routine 20 and then routine 5 with code 2
// tell a host this end from damage (code 2 alone) and from a failed read
// (routine 20 alone). The save data stay after the last row.
int16_t FailTooLong(FilterProc *proc) {
    CallFailed(proc);
    CallStatus(proc, FLT_STATUS_END);
    return ToHostResult(kFail);
}

// Reports the end of the listing (routine 5, code 2) and returns `result`.
int16_t End(FilterProc *proc, Status result) {
    CallStatus(proc, FLT_STATUS_END);
    return ToHostResult(result);
}

// What passing over a member's data came to.
enum class [[nodiscard]] Pass { Done, ReadFailed, TooLarge };

// Passes over the data of the member in proc->listing.entry, which the reader stands
// in front of. Compressed input decodes it up to kPassBlocks blocks per read
// and counts the blocks as reads of one block each would (every such read
// counts, whatever it delivered); it adds them, plus the header's blocks, to
// *blocksRead. Plain input seeks the input stream over it.
// `size` is untrusted: a plain member whose end, and so the next header,
// lies past the 32-bit positions of the file is reported as TooLarge instead
// of a wrapped position. Compressed input counts decoded bytes in 64 bits;
// the caller tests whether a StreamPos still names the place reached.
Pass PassOverData(FilterProc *proc, uint32_t *blocksRead) {
    const uint64_t blocks = DataBlocks(proc->listing.entry.size);
    if (IsCompressed(proc)) {
        uint64_t reads = 0;
        // Reads after the end of the input deliver nothing more: stop there.
        // Up to a buffer's worth of blocks is decoded in one read: the
        // decoder reads the same codes and the host sees the same calls as
        // for one block at a time, and a read that comes short counts as the
        // blocks it filled and the one it ended in, as single reads would.
        while (reads < blocks && !InputEnded(proc)) {
            const uint64_t n = blocks - reads < kPassBlocks ? blocks - reads : kPassBlocks;
            const uint16_t want = static_cast<uint16_t>(n * kBlockSize);
            const uint16_t got = ReadDecoded(want, proc);
            if (ReadFailed(proc)) return Pass::ReadFailed;
            reads += got == want ? n : got / kBlockSize + 1;
        }
        *blocksRead = AddBlocks(*blocksRead, reads + proc->listing.entry.headerBlocks);
        return Pass::Done;
    }
    const uint64_t skip = blocks * kBlockSize;
    const uint32_t at = ReaderPos(proc).base;
    // The next header must lie below 0xFFFFFFFF, the value of a failed tell;
    // after a failed tell the reader's position says nothing, and the seek
    // is made as it comes.
    if (blocks > kLargestSeek / kBlockSize ||
        (at != kTellFailed && skip > uint64_t{kTellFailed} - 1 - at))
        return Pass::TooLarge;
    SkipPlain(static_cast<uint32_t>(skip), proc);
    return Pass::Done;
}

// What the row of the member in proc->listing.entry records, numbered `number`: the
// size it shows and the row whose data it extracts. A regular file shows
// its real size, from its own first record, and extracts itself. A hard
// link shows what its target's row showed and extracts the target's data;
// a link whose target is no earlier row shows 0 and extracts itself, where
// the extraction then finds no data. A row listed before (the host went
// back) shows what it showed then. kFail when a link's target cannot be
// looked up safely (the open got no key for the path hash) or the link
// table finds no memory.
Status RowOfEntry(FilterProc *proc, uint32_t number, RowRecord *row) {
    const EntryRecord &entry = proc->listing.entry;
    const bool link = entry.typeFlag == kHardLink;
    row->pos = proc->listing.lastHeaderPos;
    row->target = number;
    row->pathHash = 0;
    row->shownSize = link ? 0 : ShownSize(entry.realSize);
    if (number < RowCount(proc)) {
        if (link && !RecordedRowSize(number, &row->shownSize, proc)) return kFail;
        return kOk;
    }
    // A row to record: a later link may name its path.
    row->pathHash = PathHash(proc, EntryPath(proc), entry.pathLength);
    if (!link) return kOk;
    uint32_t target = 0, targetSize = 0;
    const Lookup found = FindRowByPath(PathHash(proc, EntryLink(proc), entry.linkLength), &target,
                                       &targetSize, proc);
    if (found == Lookup::kNoKey || found == Lookup::kNoRoom) return kFail;
    if (found == Lookup::kFound) {
        row->shownSize = targetSize;
        row->target = target;
    }
    return kOk;
}

// Whether row `number` of a walk is the member recorded under that number:
// a walk that lists a recorded row again must stand at its header.
bool IsRecordedRow(FilterProc *proc, uint32_t number) {
    StreamPos recorded{0, 0};
    return RowPosition(number, &recorded, proc) && recorded.base == proc->listing.lastHeaderPos.base &&
           recorded.offset == proc->listing.lastHeaderPos.offset;
}

// Lists the single row of a compressed file that holds no tar archive: its
// own file name, with the start of the content as its index position. Each
// call sends it again under the next row number, recorded there as well
// (hosts have seen it so).
int16_t ListNotTar(FilterProc *proc) {
    EmitText(proc->listing.fileName, FieldLength(proc->listing.fileName, sizeof proc->listing.fileName), proc);
    CallStatus(proc, FLT_STATUS_END);
    const uint32_t number = proc->listing.rowNumber;
    if (number == RowCount(proc) && AppendEntryPos(proc->saveData.pos, proc) != kOk)
        return ToHostResult(kFail);
    SetRowNumber(proc, number + 1);
    if (number + 1 == RowCount(proc)) SetFrontier(proc->saveData.pos, number + 1, proc);
    return ToHostResult(kOk);
}

// Makes the reader stand where this call's walk begins: after the data of
// the member at saveData.pos when an earlier call decoded it and passed over
// them (*resume becomes true: that member need not be decoded again), else
// at saveData.pos. `stream`, when given and not the input, becomes the input.
Status StartWalk(HostStream *stream, bool *resume, FilterProc *proc) {
    // The decoded entry belongs to the input; it says nothing of another
    // stream object, which must be positioned from its start.
    if (stream != nullptr && AdoptStream(proc, stream)) proc->listing.lastHeaderPosValid = false;
    // A failed tell's position is never taken for the member passed over.
    *resume = proc->listing.lastHeaderPosValid && proc->saveData.pos.base != kTellFailed &&
              proc->listing.lastHeaderPos.base == proc->saveData.pos.base &&
              proc->listing.lastHeaderPos.offset == proc->saveData.pos.offset;
    const StreamPos start = *resume ? ReaderPos(proc) : proc->saveData.pos;
    // A walk that does not go on from the member just passed over sees the
    // global records of its start position, or does not start.
    if (!*resume && PrepareGlobalRecords(start, proc) != kOk) return kFail;
    PositionReader(start, kListingChunk, proc);
    return ReadFailed(proc) ? kFail : kOk;
}

// How a walk treats the members it meets: a listing shows each row and
// asks the host after it whether to go on; a catch-up walk (to a position
// past the frontier) only records the rows, shows none and asks nothing,
// and stops once it stands at or past `until`.
enum class WalkMode { kList, kCatchUp };
struct Walk {
    WalkMode mode;
    StreamPos until;
};

// Walks from saveData.pos: decodes one header after another, passes over
// each member's data and records (and for a listing, shows) the row of
// every regular file and hard link, moving the save data past it. Returns
// the call's result: 0 when the host asked to stop, the archive ended
// (routine 5 code 2 for a listing; a catch-up walk leaves that to the
// listing after it) or a catch-up walk reached its position; 1 on a failure
// (after routine 20) or an archive that ends short (after routine 5 code 2).
int16_t RunWalk(HostStream *stream, Walk *walk, FilterProc *proc) {
    const bool listing = walk->mode == WalkMode::kList;
    int16_t rowsChecked = 0;
    uint32_t blocksRead = 0;
    // Where the entry of the last row this call delivered begins.
    StreamPos lastRowStart{0, 0};
    bool rowDelivered = false;
    // A catch-up walk reports no end of the listing: the listing that
    // follows it does.
    auto ended = [&](Status result) -> int16_t {
        if (!listing && result == kOk) return 0;
        return End(proc, result);
    };

    bool skipDecoding = false;
    if (StartWalk(stream, &skipDecoding, proc) != kOk) return Fail(proc);

    for (;;) {
        if (!skipDecoding) {
            // A header 4 GiB or more of decoded data past the last restart
            // point, or where the host's tell failed, has no StreamPos: the
            // listing cannot go on.
            if (!ReaderPlaceNamed(proc)) return FailUnnamed(proc, rowDelivered ? &lastRowStart : nullptr);
            if (!listing && !PositionBefore(ReaderPos(proc), walk->until)) return 0;
            proc->listing.lastHeaderPos = ReaderPos(proc);
            // entry is about to change: until its data are passed over it
            // does not belong to lastHeaderPos.
            proc->listing.lastHeaderPosValid = false;
            const Status decoded = DecodeEntry(&proc->listing.entry, proc);
            if (decoded == kEndOfArchive) return ended(kOk);
            if (decoded == kTextTooLong) return FailTooLong(proc);
            if (decoded != kOk) {
                if (ReadFailed(proc)) return Fail(proc);
                return ended(kFail);
            }
            const Pass pass = PassOverData(proc, &blocksRead);
            if (pass == Pass::ReadFailed) return Fail(proc);
            // A member that cannot end inside the file: nothing follows it.
            if (pass == Pass::TooLarge) return ended(kFail);
            NoteMemberPassed(proc);
            proc->listing.lastHeaderPosValid = true;
        } else {
            // Nothing is read: the reader already stands after the data.
            blocksRead = AddBlocks(blocksRead, DataBlocks(proc->listing.entry.size) + proc->listing.entry.headerBlocks);
            skipDecoding = false;
        }

        const EntryRecord &entry = proc->listing.entry;
        if (entry.pathLength == 0 || (entry.typeFlag != kRegular && entry.typeFlag != kHardLink)) {
            // No row, but it replaces the earlier rows of its path for the
            // hard links after it.
            if (entry.pathLength != 0 &&
                NoteMemberWithoutRow(proc->listing.lastHeaderPos, EntryPath(proc), entry.pathLength, proc) != kOk)
                return Fail(proc);
            continue;
        }

        // The member's data ran past the end of the input: the archive is
        // truncated, so the listing is reported as ended short (1), no row.
        if (InputEnded(proc)) return ended(kFail);

        // The row's number: a recorded row again (it must be the member
        // recorded under it) or the next one to record.
        const uint32_t number = proc->listing.rowNumber;
        if (number > RowCount(proc) || (number < RowCount(proc) && !IsRecordedRow(proc, number)))
            return Fail(proc);
        RowRecord row{};
        if (RowOfEntry(proc, number, &row) != kOk) return Fail(proc);
        if (listing) EmitRow(&entry, row.shownSize, proc);
        // The save data move past the member only once its row is recorded:
        // a row the index could not take is listed again, with the same
        // number, when the listing resumes.
        if (number == RowCount(proc) && AppendRow(row, proc) != kOk) return Fail(proc);
        SetRowNumber(proc, number + 1);
        const bool named = ReaderPlaceNamed(proc);
        if (named) {
            proc->saveData.pos = ReaderPos(proc);
            if (number + 1 == RowCount(proc)) SetFrontier(ReaderPos(proc), number + 1, proc);
        }
        lastRowStart = proc->listing.lastHeaderPos;
        rowDelivered = true;

        // No StreamPos names the place after the member: its row is
        // delivered and recorded (it can be extracted), but the listing
        // ends there.
        if (!listing) {
            if (!named) return FailUnnamed(proc, &lastRowStart);
            continue;
        }
        auto stop = static_cast<uint16_t>(CallStatus(proc, FLT_STATUS_ROW));
        if (!named) return FailUnnamed(proc, &lastRowStart);
        if (stop == 0 && IsCompressed(proc)) {
            const bool ask = rowsChecked >= kRowsBeforeQuestion && blocksRead > kBlocksBeforeQuestion;
            // Only "two or more" matters: stop counting there, so it cannot wrap.
            if (rowsChecked < kRowsBeforeQuestion) ++rowsChecked;
            if (ask) stop = static_cast<uint16_t>(CallStatus(proc, FLT_STATUS_CONTINUE));
        }
        if (stop != 0) return 0;
    }
}

// The whole number that save data with position `pos` and row number `low`
// (the low 16 bits) name within this open, when the index knows it: the
// frontier, or the first recorded row at or after `pos` when its number
// matches.
bool KnownSavedRow(FilterProc *proc, StreamPos pos, uint16_t low, uint32_t *row) {
    const StreamPos frontier = FrontierPos(proc);
    if (pos.base == frontier.base && pos.offset == frontier.offset &&
        low == SavedRowNumber(FrontierRow(proc))) {
        *row = FrontierRow(proc);
        return true;
    }
    const uint32_t first = FirstRowAtOrAfter(pos, proc);
    if (first < RowCount(proc) && SavedRowNumber(first) == low) {
        *row = first;
        return true;
    }
    return false;
}

// Works out the whole number of save data the host handed back. Save data
// past the frontier (taken in an earlier open) are first caught up with:
// a walk from the frontier records the rows up to their position, the
// host's save data kept as they are. kFail when they match no row boundary
// of this archive (routine 20), or when the walk there fails (with its own
// report); *result is then the call's result. A compressed file that holds
// no tar archive has its rows at the start of the content, every number
// up to the next one there.
Status ResolveSavedRow(HostStream *stream, FilterProc *proc, int16_t *result) {
    const StreamSaveData saved = proc->saveData;
    uint32_t row = 0;
    bool known = false;
    if (ArchiveKindOf(proc) == NotTar) {
        // Every row is the content, from the same start: a number the
        // listing has reached, counted by its low 16 bits from the newest.
        const uint32_t next = FrontierRow(proc);
        const uint32_t back = static_cast<uint16_t>(SavedRowNumber(next) - saved.entryNumber);
        known = saved.pos.base == FrontierPos(proc).base &&
                saved.pos.offset == FrontierPos(proc).offset && back <= next;
        row = next - back;
    } else {
        known = KnownSavedRow(proc, saved.pos, saved.entryNumber, &row);
        if (!known && PositionBefore(FrontierPos(proc), saved.pos) &&
            FirstRowAtOrAfter(saved.pos, proc) == RowCount(proc)) {
            proc->saveData.pos = FrontierPos(proc);
            proc->listing.rowNumber = FrontierRow(proc);
            Walk walk{WalkMode::kCatchUp, saved.pos};
            const int16_t walked = RunWalk(stream, &walk, proc);
            proc->saveData = saved;
            if (walked != 0) {
                *result = walked;
                return kFail;
            }
            known = KnownSavedRow(proc, saved.pos, saved.entryNumber, &row);
        }
    }
    if (!known) {
        *result = Fail(proc);
        return kFail;
    }
    proc->listing.rowNumber = row;
    proc->listing.saveRestored = false;
    return kOk;
}

}  // namespace

void ForgetListedEntry(FilterProc *proc) {
    proc->listing.lastHeaderPos = StreamPos{0, 0};
    proc->listing.lastHeaderPosValid = false;
}

void SetListingStart(FilterProc *proc, StreamPos start) { proc->saveData.pos = start; }

void RestartRowNumbers(FilterProc *proc) {
    proc->listing.rowNumber = 0;
    proc->listing.saveRestored = false;
    proc->saveData.entryNumber = 0;
}

void RestoreSaveData(FilterProc *proc, const StreamSaveData &data) {
    proc->saveData = data;
    proc->listing.saveRestored = true;
}

void KeepFileName(FilterProc *proc, const char *name) {
    constexpr size_t kFileNameMax = sizeof(proc->listing.fileName) - 1;
    size_t length = 0;
    if (name != nullptr) {
        while (length < kFileNameMax && name[length] != '\0') ++length;
        std::memcpy(proc->listing.fileName, name, length);
    }
    proc->listing.fileName[length] = '\0';
}

// Sends `length` bytes of `text` as pieces of at most 128 bytes: routine 10
// for the first, routine 11 for the rest, each flagged 1 while more follows.
// The caller guarantees `length` bytes are readable; an empty text is one
// call of routine 10 with length 0.
void EmitText(const char *text, uint32_t length, FilterProc *proc) {
    if (length <= kTextPiece) {
        CallText(proc, FLT_RTN_TEXT_FIRST, text, length, 0);
        return;
    }
    CallText(proc, FLT_RTN_TEXT_FIRST, text, kTextPiece, 1);
    uint32_t remaining = length;
    const char *piece = text;
    while (remaining > kTextPiece) {
        remaining -= kTextPiece;
        piece += kTextPiece;
        const bool more = remaining > kTextPiece;
        CallText(proc, FLT_RTN_TEXT_MORE, piece, more ? kTextPiece : remaining, more ? 1 : 0);
    }
}

// Sends one row: the path (of the last decoded member, in the record block),
// `shownSize`, the packed modification time, user, group. Owner lengths stop
// at the field's end even when the record holds no NUL.
void EmitRow(const EntryRecord *record, uint32_t shownSize, FilterProc *proc) {
    const uint32_t pathLength = record->pathLength < FLT_PATH_CHARS ? record->pathLength : 0;
    EmitText(EntryPath(proc), pathLength, proc);
    CallValue(proc, &shownSize);
    const uint32_t packed = TarTimeToDosTime(ClampTarTime(record->mtime));
    CallValue(proc, &packed);
    EmitText(record->user, FieldLength(record->user, FLT_OWNER_CHARS), proc);
    EmitText(record->group, FieldLength(record->group, FLT_OWNER_CHARS), proc);
}

}  // namespace tarflt

using namespace tarflt;

extern "C" {

// Lists rows from saveData.pos until the host asks to stop (0), the archive
// or the input ends (0 for the all-zero block or an input that ends right
// after a whole member, 1 when it ends otherwise), a member whose texts are
// too long to keep (1, with routine 20 and then the end), or a failure (1,
// with routine 20). Every read and seek goes to one stream
// object: `stream` when given, which a stream object other than the input
// becomes, read afresh from saveData.pos; null keeps the input. Archive
// bytes are untrusted and reach this code only as decoded EntryRecords.
// Save data the host handed back are matched with the index first.
FLT_EXPORT int16_t FLT_CALL FltStreamRead(HostStream *stream, FilterProc *proc) {
    ClearFailure(proc);
    // No stream is open on the record (the open refused it before its
    // buffers existed, or it was closed): report a failure, read nothing.
    if (!HasStreamBuffers(proc) || !HasRecordBuffers(proc)) {
        CallFailed(proc);
        return ToHostResult(kFail);
    }
    const ReadingLock buffers(proc);
    if (proc->listing.saveRestored) {
        int16_t result = 0;
        if (ResolveSavedRow(stream, proc, &result) != kOk) return result;
    }
    if (ArchiveKindOf(proc) == NotTar) return ListNotTar(proc);
    Walk walk{WalkMode::kList, StreamPos{0, 0}};
    return RunWalk(stream, &walk, proc);
}

}  // extern "C"
