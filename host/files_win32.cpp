// Folders and output files on Win32: folders are reached by path, and a
// reparse point (a symbolic link or junction) on the way is refused. See
// files.h.
#include "files.h"

#include <cerrno>

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "os.h"

namespace host {
namespace {

bool IsFolder(const std::string &path, DWORD *attributes) {
    *attributes = ::GetFileAttributesA(path.c_str());
    return *attributes != INVALID_FILE_ATTRIBUTES && (*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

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
            if (!::CreateDirectoryA(prefix.c_str(), nullptr) &&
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
    DWORD attributes = ::GetFileAttributesA(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!::CreateDirectoryA(full.c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
            *reason = "cannot create the folder " + full + ": " + LastSystemError();
            return FileStatus::Failed;
        }
        attributes = ::GetFileAttributesA(full.c_str());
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
    DWORD attributes = ::GetFileAttributesA(full.c_str());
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
        int fd = ::_open(JoinPath(folder.path(), temp).c_str(),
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
            ::remove(JoinPath(folder.path(), temp).c_str());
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
    if (ok && !::MoveFileExA(temp.c_str(), JoinPath(folder_->path(), name_).c_str(),
                             MOVEFILE_REPLACE_EXISTING)) {
        *reason = "cannot rename the output into place: " + LastSystemError();
        ok = false;
    }
    if (!ok) ::remove(temp.c_str());
    folder_ = nullptr;
    return ok;
}

void PartialFile::Discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (folder_) ::remove(JoinPath(folder_->path(), temp_).c_str());
    folder_ = nullptr;
}

}  // namespace host
