// Folders, and the primitives of output files, on POSIX systems: each
// folder is held open and entered with openat, so that every name is looked
// up in the folder the checks were made in, and no symbolic link is
// followed below a target folder. An output file has no name until its
// commit where the system allows (O_TMPFILE, then linkat). See files.h.
#include "files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os.h"

namespace host {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The name under which the process reaches its open descriptor `fd`.
std::string ProcessFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

void Folder::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Folder::Open(const std::string &path, bool create, std::string *reason) {
    // The first folder of the path that could not be made, and why: when
    // the path then cannot be opened, that is the cause to name (the open
    // itself would only say that the folder does not exist).
    std::string failedFolder;
    int failedError = 0;
    if (create) {
        for (size_t i = 1; i <= path.size(); ++i) {
            if (i < path.size() && path[i] != '/') continue;
            std::string prefix = path.substr(0, i);
            if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST && failedError == 0) {
                failedError = errno;
                failedFolder = prefix;
            }
        }
    }
    int fd = ::open(path.c_str(), kFolderFlags);
    if (fd < 0) {
        int error = errno;
        if (failedError != 0 && (error == ENOENT || error == ENOTDIR))
            *reason = "cannot create the folder" +
                      (failedFolder == path ? std::string() : " " + failedFolder) + ": " +
                      ErrorText(failedError);
        else
            *reason = "cannot open the folder: " + ErrorText(error);
        return false;
    }
    Close();
    fd_ = fd;
    path_ = path;
    return true;
}

FileStatus Folder::Enter(const std::string &name, Folder *child, std::string *reason) const {
    std::string full = JoinPath(path_, name);
    int fd = ::openat(fd_, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
            *reason = "cannot create the folder " + full + ": " + ErrorText(errno);
            return FileStatus::Failed;
        }
        fd = ::openat(fd_, name.c_str(), kFolderFlags | O_NOFOLLOW);
    }
    if (fd < 0) {
        int error = errno;
        struct stat st;
        bool there = ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (there && S_ISLNK(st.st_mode)) {
            *reason = "the path passes through the symbolic link " + full;
            return FileStatus::Refused;
        }
        if (there && !S_ISDIR(st.st_mode)) {
            *reason = full + " is not a folder";
            return FileStatus::Refused;
        }
        *reason = "cannot open the folder " + full + ": " + ErrorText(error);
        return FileStatus::Failed;
    }
    child->Close();
    child->fd_ = fd;
    child->path_ = full;
    return FileStatus::Ok;
}

bool Folder::MakeMissing(std::string *) const { return true; }

bool PartialFile::LookUp(const Folder &folder, const std::string &name, Existing *found,
                         std::string *reason) {
    *found = Existing();
    struct stat st;
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        found->exists = true;
        found->link = S_ISLNK(st.st_mode);
        found->folder = S_ISDIR(st.st_mode);
        found->haveId = true;
        found->id.volume = static_cast<uint64_t>(st.st_dev);
        found->id.index = static_cast<uint64_t>(st.st_ino);
    } else if (errno == ENAMETOOLONG) {
        // A name the system cannot hold: said before any byte is written
        // (the temporary name, shorter, could be made).
        *reason = "cannot create the file: " + ErrorText(errno);
        return false;
    }
    return true;
}

bool PartialFile::OpenUnnamed([[maybe_unused]] const Folder &folder) {
#ifdef O_TMPFILE
    // Linked into place at the commit, through /proc, which must be there;
    // any refusal (a file system without unnamed files, an old kernel)
    // leaves the named way.
    int fd = ::openat(folder.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0 && ::access(ProcessFdPath(fd).c_str(), F_OK) == 0 &&
        (file_ = ::fdopen(fd, "wb")) != nullptr)
        return true;
    if (fd >= 0) ::close(fd);
#endif
    return false;
}

PartialFile::Opened PartialFile::OpenNamed(const Folder &folder, const std::string &temp,
                                           std::string *reason) {
    int fd = ::openat(folder.fd(), temp.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return Opened::NameTaken;
        *reason = ErrorText(errno);
        return Opened::NotCreated;
    }
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        int error = errno;
        ::close(fd);
        ::unlinkat(folder.fd(), temp.c_str(), 0);
        *reason = ErrorText(error);
        return Opened::NotOpened;
    }
    return Opened::Ok;
}

bool PartialFile::NameOpenFile(std::string *reason) {
    if (!unnamed_) return true;
    // Straight to the final name when it is free, in one step; over an
    // existing file, under a temporary name first.
    const int dir = folder_->fd();
    const std::string self = ProcessFdPath(::fileno(file_));
    std::string linked = name_;
    bool ok = ::linkat(AT_FDCWD, self.c_str(), dir, linked.c_str(), AT_SYMLINK_FOLLOW) == 0;
    for (int attempt = 0; !ok && errno == EEXIST && attempt < kTempAttempts; ++attempt) {
        linked = TempNameFor(name_, attempt);
        ok = ::linkat(AT_FDCWD, self.c_str(), dir, linked.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    if (!ok) {
        *reason = "cannot link the output into place: " + ErrorText(errno);
        return false;
    }
    temp_ = linked;
    unnamed_ = false;
    return true;
}

bool PartialFile::Rename(const Folder &folder, const std::string &from, const std::string &to) {
    return ::renameat(folder.fd(), from.c_str(), folder.fd(), to.c_str()) == 0;
}

void PartialFile::Remove(const Folder &folder, const std::string &name) {
    ::unlinkat(folder.fd(), name.c_str(), 0);
}

bool PartialFile::OpenFileId(FileId *id) const {
    struct stat st;
    if (::fstat(::fileno(file_), &st) != 0) return false;
    id->volume = static_cast<uint64_t>(st.st_dev);
    id->index = static_cast<uint64_t>(st.st_ino);
    return true;
}

}  // namespace host
