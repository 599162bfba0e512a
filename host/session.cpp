#include "session.h"

#include <cerrno>
#include <cstring>

namespace host {

const char *SectionKindName(SectionKind kind) {
    switch (kind) {
    case SectionKind::NotTar: return "notar";
    case SectionKind::OldTar: return "oldtar";
    case SectionKind::Ustar: return "ustar";
    default: return "unknown";
    }
}

uint16_t RecogniseType(const FileSignature &signature) {
    return signature.IsCompress() ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR;
}

std::string ExplainRefusal(int16_t status, uint16_t typeId, const FileSignature &signature) {
    if (status == FLT_OPEN_NO_MEMORY) return "the plug-in could not allocate its buffers";
    if (status == FLT_OPEN_BAD_TYPE) return "the plug-in does not take file type " + std::to_string(typeId);
    if (status != FLT_OPEN_REFUSED) return "unknown status " + std::to_string(status);
    if (signature.IsGzip()) return "not a tar archive: it is gzip-compressed";
    if (typeId == FLT_TYPE_COMPRESS) {
        if (!signature.IsCompress()) return "not a compress file (no 0x1F 0x9D signature)";
        if (signature.length < 3) return "truncated compress header";
        // The flags byte: bits 0 to 4 the widest code width, 9 to 16.
        const unsigned width = signature.bytes[2] & 0x1Fu;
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
    if (!proc_) return;
    recorder_.keepCalls = false;
    recorder_.keepRows = false;
    recorder_.Install(plugin_, proc_);
    recorder_.onRow = [this](const Row &row) {
        uint32_t number = rowsListed_++;
        ++pageRows_;
        if (onRow) onRow(number, row);
    };
    recorder_.answerStatus = [this](uint32_t code) -> int32_t {
        if (interrupted && interrupted()) {
            stoppedByHost_ = true;
            return 1;
        }
        if (code != FLT_STATUS_ROW) return 0;
        // The row has been handed to onRow already (FinishRow runs first).
        if (stopRequested_ || (pageSize_ != 0 && pageRows_ >= pageSize_) ||
            (stopAfterRow_ != kNoRow && rowsListed_ > stopAfterRow_)) {
            stoppedByHost_ = true;
            return 1;
        }
        return 0;
    };
}

Session::~Session() {
    if (!proc_) return;
    if (opened_) plugin_.StreamClose(stream_.stream(), proc_);
    plugin_.FreeProc(proc_);
}

bool Session::OpenFile(const std::string &path, std::string *error) {
    errno = 0;
    if (!stream_.Open(path)) {
        *error = errno != 0 ? std::strerror(errno) : "cannot be read";
        return false;
    }
    signature_ = FileSignature();
    uint32_t got = 0;
    stream_.ops.read(stream_.stream(), signature_.bytes, sizeof signature_.bytes, &got);
    signature_.length = got;
    stream_.ops.seek(stream_.stream(), 0, 0);
    stream_.counts = StreamCounts();
    return true;
}

int16_t Session::Open(uint16_t typeId, const std::string &name) {
    OpenFileInfo info;
    std::memset(&info, 0, sizeof info);
    int16_t status = plugin_.StreamOpen(stream_.stream(), typeId, name.c_str(), &info, proc_);
    // A refused open may still hold buffers (until the close), so the close
    // is always made.
    opened_ = true;
    if (status == FLT_OPEN_OK)
        typeName.assign(info.typeName, strnlen(info.typeName, sizeof info.typeName));
    return status;
}

void Session::Section() {
    plugin_.StreamSection(stream_.stream(), proc_);
    const std::vector<Column> &columns = recorder_.columns;
    if (columns.size() == 1) {
        kind_ = SectionKind::NotTar;
    } else if (columns.size() >= 4) {
        if (columns[3].titleId == FLT_TITLE_USER_NAME) kind_ = SectionKind::Ustar;
        else if (columns[3].titleId == FLT_TITLE_USER_ID) kind_ = SectionKind::OldTar;
    }
}

int16_t Session::ListPage(uint32_t pageSize, uint32_t stopAfterRow) {
    if (haveSaveData_) plugin_.SetData(saveData_, proc_);
    pageRows_ = 0;
    pageSize_ = pageSize;
    stopAfterRow_ = stopAfterRow;
    stoppedByHost_ = false;
    stopRequested_ = false;
    int16_t status = plugin_.StreamRead(stream_.stream(), proc_);
    plugin_.GetData(saveData_, proc_);
    haveSaveData_ = true;
    return status;
}

bool Session::Extract(uint32_t row, OutputStream *out, ProgressCallback progress,
                      uint32_t progressValue, bool *startFailed) {
    const uint32_t failuresBefore = recorder_.failures;
    FltMemHandle request = NewExtractRequest(out, row);
    if (!request) {
        *startFailed = true;
        return false;
    }
    uint16_t outFailed = 1;
    plugin_.DoSpecial(stream_.stream(), request, progress, progressValue, &outFailed, 0, proc_);
    FreeExtractRequest(request);
    *startFailed = recorder_.failures != failuresBefore;
    return !*startFailed && outFailed == 0;
}

}  // namespace host
