// Folders and output files on Win32: folders are reached by path, and a
// reparse point (a symbolic link or junction) on the way is refused. See
// files.h.
#include "files.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

// Marks the open file `h` to be deleted when its last handle closes, or
// clears the mark. False where the file system refuses.
bool SetDeleteOnClose(HANDLE h, bool remove) {
    FILE_DISPOSITION_INFO info;
    info.DeleteFile = remove ? TRUE : FALSE;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// Gives the open file `h` the name `path`, replacing a file of that name.
bool RenameOpenFile(HANDLE h, const std::string &path) {
    // The name is taken as a full path: a bare one would be looked up in
    // the current folder, not the file's own.
    std::wstring name = WidePath(path);
    DWORD full = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (full == 0) return false;
    std::wstring absolute(full, L'\0');
    full = ::GetFullPathNameW(name.c_str(), full, &absolute[0], nullptr);
    if (full == 0 || full >= absolute.size()) return false;
    absolute.resize(full);
    const size_t bytes = absolute.size() * sizeof(wchar_t);
    std::vector<unsigned char> block(sizeof(FILE_RENAME_INFO) + bytes);
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(block.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, absolute.data(), bytes);
    return ::SetFileInformationByHandle(h, FileRenameInfo, info,
                                        static_cast<DWORD>(block.size())) != 0;
}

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
        // DELETE access, for the mark below and the rename by handle.
        HANDLE h = ::CreateFileW(WidePath(JoinPath(folder.path(), temp)).c_str(),
                                 GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD code = ::GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
            *reason = "cannot create a file in " + folder.path() + ": " + LastSystemError();
            return FileStatus::Failed;
        }
        // Deleted when its handle closes, however the process ends; the
        // commit clears the mark. A file system that refuses the mark
        // leaves the temporary name to the program's own clean-up.
        const bool doomed = SetDeleteOnClose(h, true);
        int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd < 0 || (file_ = ::_fdopen(fd, "wb")) == nullptr) {
            int error = errno;
            if (fd >= 0) ::_close(fd);
            else ::CloseHandle(h);
            if (!doomed) RemoveFile(JoinPath(folder.path(), temp));
            *reason = ErrorText(error);
            return FileStatus::Failed;
        }
        folder_ = &folder;
        name_ = name;
        temp_ = temp;
        doomed_ = doomed;
        SetUp(true);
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
    if (!Complete(reason)) {
        *reason = "cannot write: " + *reason;
        Discard();
        return false;
    }
    if (!folder_) return CloseFile(reason);  // a special file: written in place
    const std::string temp = JoinPath(folder_->path(), temp_);
    const std::string target = JoinPath(folder_->path(), name_);
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_)) {
        *reason = "cannot write: " + ErrorText(errno != 0 ? errno : EIO);
        Discard();
        return false;
    }
    bool ok = true;
    if (doomed_) {
        // Kept from now on, and renamed while still open, so that only a
        // kill between the two steps leaves the temporary name behind.
        HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file_)));
        if (!SetDeleteOnClose(h, false)) {
            *reason = "cannot keep the output: " + LastSystemError();
            Discard();
            return false;
        }
        doomed_ = false;
        ok = RenameOpenFile(h, target);
        if (!ok) *reason = "cannot rename the output into place: " + LastSystemError();
        if (ok) {
            ok = CloseFile(reason);
            if (!ok) RemoveFile(target);
            folder_ = nullptr;
            return ok;
        }
    } else {
        ok = CloseFile(reason);
        if (ok && !::MoveFileExW(WidePath(temp).c_str(), WidePath(target).c_str(),
                                 MOVEFILE_REPLACE_EXISTING)) {
            *reason = "cannot rename the output into place: " + LastSystemError();
            ok = false;
        }
    }
    if (!ok) {
        DropFile();
        RemoveFile(temp);
    }
    folder_ = nullptr;
    return ok;
}

void PartialFile::Discard() {
    DropFile();  // a file marked for deletion goes with its handle
    if (folder_ && !doomed_) RemoveFile(JoinPath(folder_->path(), temp_));
    folder_ = nullptr;
    doomed_ = false;
}

}  // namespace host
