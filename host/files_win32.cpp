// Folders and output files on Win32: folders are reached by path, and a
// reparse point (a symbolic link or junction) on the way is refused. See
// files.h.
#include "files.h"

#include <cerrno>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "os.h"

namespace host {
namespace {

// Paths at least this long are given to Windows in their "\\?\" form, which
// the wide file functions take up to 32767 characters: an archive's member
// paths reach 32767 bytes, beyond the 260 of a plain path. A longer one
// fails with the system's reason.
constexpr size_t kPlainPathMax = MAX_PATH - 12;

// The wide form of `path` for the wide file functions: converted with the
// ANSI code page, as the narrow functions would, and made absolute with the
// "\\?\" prefix when it is long.
std::wstring WidePath(const std::string &path) {
    int n = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    if (wide.size() < kPlainPathMax) return wide;
    DWORD full = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (full == 0) return wide;
    std::wstring absolute(full, L'\0');
    full = ::GetFullPathNameW(wide.c_str(), full, &absolute[0], nullptr);
    absolute.resize(full);
    if (absolute.compare(0, 4, L"\\\\?\\") == 0) return absolute;
    if (absolute.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
    return L"\\\\?\\" + absolute;
}

DWORD Attributes(const std::string &path) { return ::GetFileAttributesW(WidePath(path).c_str()); }

bool IsFolder(const std::string &path, DWORD *attributes) {
    *attributes = Attributes(path);
    return *attributes != INVALID_FILE_ATTRIBUTES && (*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeFolder(const std::string &path) {
    return ::CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0;
}

void RemoveFile(const std::string &path) { ::_wremove(WidePath(path).c_str()); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

void Folder::Close() { fd_ = -1; }

bool Folder::Open(const std::string &path, bool create, std::string *reason) {
    // The first folder of the path that could not be made, and why: that
    // is the cause to name when the path is then not a folder.
    std::string failedFolder, failedReason;
    DWORD attributes = 0;
    if (create && !IsFolder(path, &attributes)) {
        for (size_t i = 1; i <= path.size(); ++i) {
            if (i < path.size() && !IsSeparator(path[i])) continue;
            std::string prefix = path.substr(0, i);
            if (prefix.size() == 2 && prefix[1] == ':') continue;  // a drive
            if (IsFolder(prefix, &attributes)) continue;
            if (!MakeFolder(prefix) &&
                ::GetLastError() != ERROR_ALREADY_EXISTS && failedReason.empty()) {
                failedReason = LastSystemError();
                failedFolder = prefix;
            }
        }
    }
    if (!IsFolder(path, &attributes)) {
        if (!failedReason.empty())
            *reason = "cannot create the folder" +
                      (failedFolder == path ? std::string() : " " + failedFolder) + ": " +
                      failedReason;
        else if (attributes == INVALID_FILE_ATTRIBUTES)
            *reason = "cannot open the folder: " + LastSystemError();
        else
            *reason = "cannot open the folder: it is not a folder";
        return false;
    }
    path_ = path;
    return true;
}

FileStatus Folder::Enter(const std::string &name, Folder *child, std::string *reason) const {
    std::string full = JoinPath(path_, name);
    DWORD attributes = Attributes(full);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!MakeFolder(full) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            *reason = "cannot create the folder " + full + ": " + LastSystemError();
            return FileStatus::Failed;
        }
        attributes = Attributes(full);
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *reason = "the path passes through the symbolic link " + full;
        return FileStatus::Refused;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *reason = "cannot open the folder " + full + ": " + LastSystemError();
        return FileStatus::Failed;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *reason = full + " is not a folder";
        return FileStatus::Refused;
    }
    child->path_ = full;
    return FileStatus::Ok;
}

FileStatus PartialFile::Create(const Folder &folder, const std::string &name, bool refuseLink,
                               std::string *reason) {
    Discard();
    special_ = false;
    std::string full = JoinPath(folder.path(), name);
    DWORD attributes = Attributes(full);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (refuseLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            *reason = full + " is a symbolic link";
            return FileStatus::Refused;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            *reason = full + " is a folder";
            return FileStatus::Refused;
        }
    }
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string temp = TempNameFor(name, attempt);
        int fd = ::_wopen(WidePath(JoinPath(folder.path(), temp)).c_str(),
                          _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            *reason = "cannot create a file in " + folder.path() + ": " + ErrorText(errno);
            return FileStatus::Failed;
        }
        file_ = ::_fdopen(fd, "wb");
        if (!file_) {
            int error = errno;
            ::_close(fd);
            RemoveFile(JoinPath(folder.path(), temp));
            *reason = ErrorText(error);
            return FileStatus::Failed;
        }
        folder_ = &folder;
        name_ = name;
        temp_ = temp;
        SetUpBuffer();
        return FileStatus::Ok;
    }
    *reason = "cannot find a free temporary name in " + folder.path();
    return FileStatus::Failed;
}

bool PartialFile::Commit(std::string *reason) {
    if (!file_) {
        *reason = "no file";
        return false;
    }
    bool ok = CloseFile(reason);
    if (!folder_) return ok;  // a special file: written in place
    std::string temp = JoinPath(folder_->path(), temp_);
    if (ok && !::MoveFileExW(WidePath(temp).c_str(),
                             WidePath(JoinPath(folder_->path(), name_)).c_str(),
                             MOVEFILE_REPLACE_EXISTING)) {
        *reason = "cannot rename the output into place: " + LastSystemError();
        ok = false;
    }
    if (!ok) RemoveFile(temp);
    folder_ = nullptr;
    return ok;
}

void PartialFile::Discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (folder_) RemoveFile(JoinPath(folder_->path(), temp_));
    folder_ = nullptr;
}

}  // namespace host
