#include "input.h"

#include <cerrno>
#include <vector>

#include "os.h"

namespace host {
namespace {

// Bytes moved per read of a pipe: a pipe delivers at most 64 KiB at once
// on Linux; larger pieces only cost memory.
constexpr size_t kCopyPieceBytes = 64 * 1024;

// Why a file of 4 GiB or more is refused, and what still works.
constexpr const char *kTooLarge =
    "too large: the plug-in's positions in a file are 32-bit, so it reads files of less than "
    "4 GiB (4294967296 bytes); a .tar.Z below that size may hold more once decompressed";

// Copies `from` to a fresh unnamed temporary file and leaves *in reading it.
void CopyToTemporary(std::FILE *from, ArchiveInput *in) {
    std::string folder, reason;
    std::FILE *temp = CreateUnnamedTemp(&folder, &reason);
    if (!temp) {
        in->status = InputStatus::CopyFailed;
        in->reason = "cannot copy to a temporary file in " + folder + ": " + reason;
        return;
    }
    // A write to the copy that failed, by the errno it left.
    auto copyFailed = [&] {
        const int error = errno != 0 ? errno : EIO;
        std::fclose(temp);
        in->status = InputStatus::CopyFailed;
        in->reason = "cannot copy to a temporary file in " + folder + ": " + ErrorText(error);
    };
    std::vector<unsigned char> piece(kCopyPieceBytes);
    uint64_t copied = 0;
    for (;;) {
        int error = 0;
        long n = ReadInput(from, piece.data(), piece.size(), &error);
        if (n == 0) break;
        if (n < 0) {
            std::fclose(temp);
            if (error == 0) {
                in->status = InputStatus::Interrupted;
                in->reason = "interrupted";
            } else {
                in->status = InputStatus::CannotOpen;
                in->reason = "cannot read: " + ErrorText(error);
            }
            return;
        }
        copied += static_cast<uint64_t>(n);
        if (copied > kMaxInputBytes) {
            std::fclose(temp);
            in->status = InputStatus::TooLarge;
            in->reason = kTooLarge;
            return;
        }
        errno = 0;
        if (std::fwrite(piece.data(), 1, static_cast<size_t>(n), temp) != static_cast<size_t>(n))
            return copyFailed();
    }
    errno = 0;
    if (std::fflush(temp) != 0) return copyFailed();
    // Read straight from the system from now on, as a file is.
    std::setvbuf(temp, nullptr, _IONBF, 0);
    in->status = InputStatus::Ok;
    in->file = temp;
    in->size = copied;
    in->copied = true;
}

}  // namespace

ArchiveInput OpenArchiveInput(const std::string &name) {
    ArchiveInput in;
    if (name == kStandardInputName && IsTerminal(stdin)) {
        // What a terminal gives is typed text, never an archive: refused at
        // once rather than waited for.
        in.reason = "refusing to read an archive from a terminal";
        return in;
    }
    InputHandle handle;
    std::string reason;
    if (!OpenInputFile(name == kStandardInputName ? std::string() : name, &handle, &reason)) {
        in.status = InputStatus::CannotOpen;
        in.reason = "cannot open: " + reason;
        return in;
    }
    if (handle.kind == InputKind::Regular) {
        int64_t length = FileLength(handle.file);
        if (length < 0 || !SeekFile(handle.file, 0)) {
            in.reason = "cannot open: " + LastSystemError();
            std::fclose(handle.file);
            return in;
        }
        if (static_cast<uint64_t>(length) > kMaxInputBytes) {
            in.status = InputStatus::TooLarge;
            in.reason = kTooLarge;
            std::fclose(handle.file);
            return in;
        }
        in.status = InputStatus::Ok;
        in.file = handle.file;
        in.size = static_cast<uint64_t>(length);
        in.haveTime = handle.haveTime;
        in.mtime = handle.mtime;
        return in;
    }
    CopyToTemporary(handle.file, &in);
    std::fclose(handle.file);
    return in;
}

}  // namespace host
