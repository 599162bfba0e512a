/*
 * Takes one archive through the plug-in: pick an input, open it, declare the columns, list rows in
 * pages, extract rows. While StreamRead runs, the plug-in calls the recorder's routines; each
 * completed row comes back through onFields into DeliverRow, and the question that follows it is
 * answered by the answerStatus lambda, which is where paging, stops and interrupts take effect.
 * Section has to run before List, because it sizes the row that DeliverRow fills. Row and failure
 * counters run on for the life of the session, so List and Extract report differences.
 */
#include "session.h"

#include <cerrno>
#include <cstring>

#include "os.h"

namespace host {
namespace {

// The low half of a column format's third word for a text column; any
// other value is fed by routine 9.
constexpr uint32_t kTextFormat = 12;

// Name and id titles share one role here; Section looks at the title id itself where the
// difference matters.
ColumnRole RoleOf(uint32_t titleId) {
    switch (titleId) {
    case FLT_TITLE_PATH: return ColumnRole::Path;
    case FLT_TITLE_SIZE: return ColumnRole::Size;
    case FLT_TITLE_MODIFIED: return ColumnRole::Modified;
    case FLT_TITLE_USER_NAME:
    case FLT_TITLE_USER_ID: return ColumnRole::User;
    case FLT_TITLE_GROUP_NAME:
    case FLT_TITLE_GROUP_ID: return ColumnRole::Group;
    default: return ColumnRole::Other;
    }
}

}  // namespace

const char *SectionKindName(SectionKind kind) {
    switch (kind) {
    case SectionKind::NotTar: return "notar";
    case SectionKind::OldTar: return "oldtar";
    case SectionKind::Ustar: return "ustar";
    default: return "unknown";
    }
}

const char *ListEndName(ListEnd end) {
    switch (end) {
    case ListEnd::Ended: return "ended";
    case ListEnd::Stopped: return "stopped";
    case ListEnd::Failed: return "failed";
    case ListEnd::Interrupted: return "interrupted";
    case ListEnd::Stalled: return "stalled";
    }
    // Every enumerator has a case above, so only a value outside the enum gets here.
    return "unknown";
}

uint16_t RecogniseType(const FileSignature &signature) {
    return signature.IsCompress() ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR;
}

// The order of the tests decides the wording: gzip is looked for before the type id, so a gzip
// file is named as such even when it was opened as a compress file.
std::string ExplainRefusal(int16_t status, uint16_t typeId, const FileSignature &signature) {
    if (status == FLT_OPEN_NO_MEMORY) return "the plug-in could not allocate its buffers";
    if (status == FLT_OPEN_BAD_TYPE) return "the plug-in does not take file type " + std::to_string(typeId);
    if (status != FLT_OPEN_REFUSED) return "unknown status " + std::to_string(status);
    if (signature.IsGzip()) return "not a tar archive: it is gzip-compressed";
    if (typeId == FLT_TYPE_COMPRESS) {
        if (!signature.IsCompress()) return "not a compress file (no 0x1F 0x9D signature)";
        // With two bytes the third would still hold its initial 0, and the user would be told of a
        // code width of 0 instead of a truncated header.
        if (signature.length < 3) return "truncated compress header";
        // The flags byte: bits 0 to 4 the widest code width, 9 to 16.
        const unsigned width = signature.bytes[2] & 0x1Fu;
        // A flags byte of 0x91 gives 0x11, that is 17, and is reported here; 0x90 gives 16 and
        // passes on to the last reason, reached by elimination.
        if (width < 9 || width > 16)
            return "widest code width " + std::to_string(width) + " is not supported";
        return "damaged first codes";
    }
    if (signature.length == 0) return "not a tar archive (empty file)";
    if (signature.IsCompress()) return "not a tar archive (it is compress-compressed)";
    return "not a tar archive";
}

Session::Session(const Plugin &plugin) : plugin_(plugin) {
    proc_ = plugin_.AllocProc();
    // Without a record nothing is installed, and the destructor returns early too; callers check
    // Allocated() first.
    if (!proc_) return;
    recorder_.keepCalls = false;
    // Together with leaving the recorder's onRow unset, this makes it stream: field bytes go into
    // one reused buffer, so the views DeliverRow gets do not outlast the callback.
    recorder_.keepRows = false;
    recorder_.Install(plugin_, proc_);
    recorder_.onFields = [this](const RowFields &row) { DeliverRow(row); };
    recorder_.answerStatus = [this](uint32_t code) -> int32_t {
        if (interrupted && interrupted()) {
            interruptSeen_ = true;
            return 1;
        }
        // An interrupt is tested before this, so it also overrides a host that answers for itself.
        if (answers) return answers(code);
        // Only the question after a row can end a page. With pageSize_ 2, the first row leaves
        // pageRows_ at 1 and gets 0; the second makes it 2 and gets 1.
        if (code != FLT_STATUS_ROW) return 0;
        // The row has been handed to the callback already (FinishRow runs first).
        return stopRequested_ || (pageSize_ != 0 && pageRows_ >= pageSize_) ? 1 : 0;
    };
}

Session::~Session() {
    if (!proc_) return;
    // The close needs the record, so it comes before FreeProc.
    if (opened_) plugin_.StreamClose(input_->stream(), proc_);
    plugin_.FreeProc(proc_);
}

void Session::ReadSignature() {
    signature_ = FileSignature();
    uint32_t got = 0;
    input_->ops.read(input_->stream(), signature_.bytes, sizeof signature_.bytes, &got);
    signature_.length = got;
    // Back to the start, since the plug-in has to see the signature bytes as well.
    input_->ops.seek(input_->stream(), 0, 0);
    // Zeroed so that the read and seek made here do not shift the call numbers that a stream's
    // faults are compared with later.
    input_->counts = StreamCounts();
}

bool Session::OpenFile(const std::string &path, std::string *error) {
    // A failure that sets no errno would otherwise be explained by a leftover value from some
    // earlier call.
    errno = 0;
    if (!file_.Open(path)) {
        *error = errno != 0 ? ErrorText(errno) : "cannot be read";
        return false;
    }
    input_ = &file_;
    inputSize_ = file_.size;
    ReadSignature();
    return true;
}

bool Session::UseInput(ArchiveInput *input, std::string *error) {
    std::FILE *file = input->file;
    // The handle is taken from the input before Adopt, which keeps it even when it fails; left in
    // both places it would have two owners.
    input->file = nullptr;
    if (!file_.Adopt(file)) {
        *error = LastSystemError();
        return false;
    }
    input_ = &file_;
    inputSize_ = file_.size;
    ReadSignature();
    return true;
}

void Session::UseStream(StreamBase *stream, uint64_t size) {
    input_ = stream;
    inputSize_ = size;
    ReadSignature();
}

uint64_t Session::inputPosition() const { return input_->pos; }

int16_t Session::Open(uint16_t typeId, const std::string &name) {
    OpenFileInfo &info = openInfo_;
    std::memset(&info, openInfoFill, sizeof info);
    haveSaveData_ = false;
    int16_t status = plugin_.StreamOpen(input_->stream(), typeId, name.c_str(), &info, proc_);
    // A refused open may still hold buffers (until the close), so the close
    // is always made.
    opened_ = true;
    // The name may fill its array without a terminating zero, so the scan is bounded by the array.
    // After a refusal typeName keeps its earlier value.
    if (status == FLT_OPEN_OK)
        typeName.assign(info.typeName, strnlen(info.typeName, sizeof info.typeName));
    return status;
}

void Session::Close() {
    plugin_.StreamClose(input_->stream(), proc_);
    opened_ = false;
}

int16_t Session::Section() {
    const int16_t status = plugin_.StreamSection(input_->stream(), proc_);
    const std::vector<Column> &declared = recorder_.columns;
    kind_ = SectionKind::Unknown;
    // The kind is inferred from the declaration alone: a single column means no tar, and otherwise
    // the fourth column's title separates ustar (user name) from old tar (user id).
    if (declared.size() == 1) {
        kind_ = SectionKind::NotTar;
    } else if (declared.size() >= 4) {
        if (declared[3].titleId == FLT_TITLE_USER_NAME) kind_ = SectionKind::Ustar;
        else if (declared[3].titleId == FLT_TITLE_USER_ID) kind_ = SectionKind::OldTar;
    }
    columns_.clear();
    for (const Column &c : declared) {
        ColumnInfo info;
        info.role = RoleOf(c.titleId);
        info.text = (c.format[2] & 0xFFFFu) == kTextFormat;
        info.titleId = c.titleId;
        info.width = c.width;
        columns_.push_back(info);
    }
    // Texts and values are taken in column order.
    fieldOf_.clear();
    // Texts and values are numbered separately: columns text, value, value, text get fields 0, 0,
    // 1, 1.
    uint32_t texts = 0, values = 0;
    for (const ColumnInfo &c : columns_) fieldOf_.push_back(c.text ? texts++ : values++);
    listed_.text.assign(columns_.size(), std::string_view());
    listed_.value.assign(columns_.size(), 0);
    listed_.present.assign(columns_.size(), 0);
    pathColumn_ = timeColumn_ = columns_.size();
    // Walking from the last column down lets the first match win; with none, the index stays at
    // columns_.size(), which DeliverRow tests for.
    for (size_t i = columns_.size(); i > 0; --i) {
        if (columns_[i - 1].role == ColumnRole::Path && columns_[i - 1].text) pathColumn_ = i - 1;
        if (columns_[i - 1].role == ColumnRole::Modified && !columns_[i - 1].text) timeColumn_ = i - 1;
    }
    return status;
}

// Puts a completed row's fields in their columns and hands it to the List
// callback. listed_ was sized for the columns by Section; a text column's
// value and a value column's text stay empty.
void Session::DeliverRow(const RowFields &row) {
    // Counted before the callback test, so paging and rowsListed() also work for single ListPage
    // calls, where request_ is null.
    const uint32_t number = rowsListed_++;
    ++pageRows_;
    if (!request_ || !request_->onRow) return;
    ListedRow &r = listed_;
    r.number = number;
    // Through locals: the stores to `present` (bytes) would otherwise make
    // the compiler load every vector's data again.
    const size_t n = columns_.size();
    const ColumnInfo *columns = columns_.data();
    const uint32_t *fieldOf = fieldOf_.data();
    std::string_view *text = r.text.data();
    uint32_t *value = r.value.data();
    uint8_t *present = r.present.data();
    for (size_t c = 0; c < n; ++c) {
        const uint32_t field = fieldOf[c];
        if (columns[c].text) {
            // A row may have fewer fields than there are columns. Since listed_ is reused, the
            // missing ones are overwritten with empty or 0 rather than left from the row before.
            const bool given = field < row.textCount;
            text[c] = given ? row.texts[field] : std::string_view();
            present[c] = given;
        } else {
            const bool given = field < row.valueCount;
            value[c] = given ? row.values[field] : 0;
            present[c] = given;
        }
    }
    r.path = pathColumn_ < n ? text[pathColumn_] : std::string_view();
    r.haveTime = timeColumn_ < n && present[timeColumn_] != 0;
    r.packedTime = r.haveTime ? value[timeColumn_] : 0;
    // Only noted here; the plug-in learns of it from the answer to its question after this row.
    if (request_->onRow(r) == RowAnswer::Stop) stopRequested_ = true;
}

ListResult Session::List(const ListRequest &request) {
    ListResult result;
    // Points at the caller's request, so it is cleared before returning.
    request_ = &request;
    stopRequested_ = false;
    interruptSeen_ = false;
    const uint32_t rowsBefore = rowsListed_, failuresBefore = recorder_.failures;
    for (;;) {
        // Compared after the call: a successful call that adds no row and does not end the listing
        // would be repeated without end.
        const uint32_t before = rowsListed_;
        const int16_t status = ListPage(request.pageSize);
        ++result.calls;
        result.lastStatus = status;
        if (request.afterCall) request.afterCall(status);
        // In this order: a stop the host asked for explains whatever the
        // call did after it; a Ctrl-C after the last call leaves its end.
        if (interruptSeen_) result.end = ListEnd::Interrupted;
        else if (stopRequested_) result.end = ListEnd::Stopped;
        else if (status != 0) result.end = ListEnd::Failed;
        else if (ended()) result.end = ListEnd::Ended;
        else if (interrupted && interrupted()) result.end = ListEnd::Interrupted;
        else if (rowsListed_ == before) result.end = ListEnd::Stalled;  // would repeat forever
        else continue;
        break;
    }
    request_ = nullptr;
    result.rows = rowsListed_ - rowsBefore;
    result.failures = recorder_.failures - failuresBefore;
    return result;
}

int16_t Session::ListPage(uint32_t pageSize) {
    // Skipped on the first call after an open, when there is no save data yet.
    if (haveSaveData_ && restoreSaveData) plugin_.SetData(saveData_, proc_);
    pageRows_ = 0;
    pageSize_ = pageSize;
    int16_t status = plugin_.StreamRead(input_->stream(), proc_);
    // Fetched whatever the status, so savedRow() reflects the latest call even if it failed.
    plugin_.GetData(saveData_, proc_);
    haveSaveData_ = true;
    return status;
}

void Session::GetSaveData(uint8_t (&raw)[FLT_SAVE_DATA_SIZE]) const { plugin_.GetData(raw, proc_); }

void Session::RestoreSaveData(const uint8_t *raw) {
    // Copies the full FLT_SAVE_DATA_SIZE bytes, so `raw` must hold at least that many.
    std::memcpy(saveData_, raw, sizeof saveData_);
    haveSaveData_ = true;
    plugin_.SetData(saveData_, proc_);
}

ExtractResult Session::Extract(uint32_t row, OutputStream *out, ProgressCallback progress,
                               uint32_t progressValue, HostStream *from) {
    ExtractResult result;
    const uint32_t failuresBefore = recorder_.failures;
    FltMemHandle request = NewExtractRequest(out, row);
    if (!request) {
        result.end = ExtractEnd::NotReached;
        return result;
    }
    // A value the plug-in never writes, to tell whether it wrote the flag.
    constexpr uint16_t kUnwritten = 0xBEEF;
    uint16_t outFailed = kUnwritten;
    if (aroundExtract) aroundExtract(true);
    plugin_.DoSpecial(from ? from : input_->stream(), request, progress, progressValue,
                      &outFailed, 0, proc_);
    if (aroundExtract) aroundExtract(false);
    FreeExtractRequest(request);
    result.flagWritten = outFailed != kUnwritten;
    // No flag written counts as a failure, so the marker value never reaches the caller.
    if (!result.flagWritten) outFailed = 1;
    result.flag = outFailed;
    result.failures = recorder_.failures - failuresBefore;
    // A routine 20 call outranks the flag: one such call with a flag of 0 is still NotReached, not
    // Done.
    result.end = result.failures != 0 ? ExtractEnd::NotReached
                 : outFailed == 0     ? ExtractEnd::Done
                                      : ExtractEnd::Failed;
    return result;
}

}  // namespace host
