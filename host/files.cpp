#include "files.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace host {
namespace {

// Output files get a large stdio buffer: the plug-in writes 8 KiB pieces.
constexpr size_t kOutputBufferBytes = 256 * 1024;
// Longest part of the final name kept in a temporary name, so that the
// temporary name stays within the 255 bytes a file name may have.
constexpr size_t kTempNameKeep = 200;
// Temporary names tried before giving up (another process may hold some).
constexpr int kTempAttempts = 100;

#if defined(_WIN32)
constexpr char kSeparators[] = "/\\";
#else
constexpr char kSeparators[] = "/";
#endif

bool IsSeparator(char c) { return c != '\0' && std::strchr(kSeparators, c) != nullptr; }

#if defined(_WIN32)
// Names that Windows maps to devices in every folder, with any extension.
bool IsDeviceName(const std::string &component) {
    std::string stem = component.substr(0, component.find('.'));
    for (char &c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *d : kDevices)
        if (stem == d) return true;
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
        stem[3] >= '0' && stem[3] <= '9')
        return true;
    return false;
}
#endif

std::string TempName(const std::string &name, int attempt) {
    static unsigned counter = 0;
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on chains of +.
    std::string temp(".");
    temp.append(name, 0, kTempNameKeep);
    temp.append(".flthost-");
#if defined(_WIN32)
    temp.append(std::to_string(_getpid()));
#else
    temp.append(std::to_string(static_cast<long>(getpid())));
#endif
    temp.push_back('-');
    temp.append(std::to_string(counter++));
    temp.push_back('-');
    temp.append(std::to_string(attempt));
    return temp;
}


}  // namespace

std::string JoinPath(const std::string &folder, const std::string &name) {
    if (folder.empty() || folder == ".") return name;
    std::string joined = folder;
    if (!IsSeparator(joined.back())) joined.push_back(kSeparators[sizeof kSeparators - 2]);
    joined.append(name);
    return joined;
}

bool SplitMemberPath(std::string_view path, std::vector<std::string> *components,
                     std::string *reason) {
    components->clear();
    if (path.empty()) {
        *reason = "empty path";
        return false;
    }
    if (path.find('\0') != std::string_view::npos) {
        *reason = "the path holds a NUL byte";
        return false;
    }
    if (IsSeparator(path[0])) {
        *reason = "absolute path";
        return false;
    }
#if defined(_WIN32)
    if (path.size() >= 2 && path[1] == ':') {
        *reason = "path with a drive";
        return false;
    }
#endif
    size_t i = 0;
    while (i < path.size()) {
        size_t end = i;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        std::string component(path.substr(i, end - i));
        i = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            *reason = "the path has a '..' component";
            return false;
        }
#if defined(_WIN32)
        if (component.find(':') != std::string::npos) {
            *reason = "a ':' in the path";
            return false;
        }
        // Windows drops trailing dots and spaces: ".. " would become "..".
        if (component.back() == '.' || component.back() == ' ') {
            *reason = "a component ending in a dot or a space";
            return false;
        }
        if (IsDeviceName(component)) {
            *reason = "a device name in the path";
            return false;
        }
#endif
        components->push_back(std::move(component));
    }
    if (components->empty()) {
        *reason = "the path names no file";
        return false;
    }
    return true;
}

void SplitOutputPath(const std::string &path, std::string *folder, std::string *name) {
    size_t cut = std::string::npos;
    for (size_t i = 0; i < path.size(); ++i)
        if (IsSeparator(path[i])) cut = i;
    if (cut == std::string::npos) {
        folder->assign(1, '.');  // not `= "."`: GCC 12 warns falsely (-Wrestrict) there
        *name = path;
    } else {
        folder->assign(path, 0, cut == 0 ? 1 : cut);
        name->assign(path, cut + 1, std::string::npos);
    }
}

Folder::~Folder() {
#if !defined(_WIN32)
    if (fd_ >= 0) ::close(fd_);
#endif
}

Folder::Folder(Folder &&other) noexcept { *this = std::move(other); }

Folder &Folder::operator=(Folder &&other) noexcept {
    if (this != &other) {
        path_ = std::move(other.path_);
#if !defined(_WIN32)
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
#endif
    }
    return *this;
}

#if defined(_WIN32)

namespace {
// Paths at least this long are given to Windows in their "\\?\" form, which
// the wide file functions take up to 32767 characters: an archive's member
// paths reach 4095 bytes, beyond the 260 of a plain path.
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
}  // namespace

bool Folder::Open(const std::string &path, bool create, std::string *reason) {
    DWORD attributes = 0;
    if (create && !IsFolder(path, &attributes)) {
        for (size_t i = 1; i <= path.size(); ++i) {
            if (i < path.size() && !IsSeparator(path[i])) continue;
            std::string prefix = path.substr(0, i);
            if (prefix.size() == 2 && prefix[1] == ':') continue;  // a drive
            if (!IsFolder(prefix, &attributes)) MakeFolder(prefix);
        }
    }
    if (!IsFolder(path, &attributes)) {
        *reason = attributes == INVALID_FILE_ATTRIBUTES ? "no such folder" : "not a folder";
        return false;
    }
    path_ = path;
    return true;
}

bool Folder::Enter(const std::string &name, Folder *child, std::string *reason) const {
    std::string full = JoinPath(path_, name);
    DWORD attributes = Attributes(full);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!MakeFolder(full) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            *reason = "cannot create the folder " + full;
            return false;
        }
        attributes = Attributes(full);
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *reason = "the path passes through the symbolic link " + full;
        return false;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *reason = full + " is not a folder";
        return false;
    }
    child->path_ = full;
    return true;
}

bool PartialFile::Create(const Folder &folder, const std::string &name, bool refuseLink,
                         std::string *reason) {
    Discard();
    std::string full = JoinPath(folder.native(), name);
    DWORD attributes = Attributes(full);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (refuseLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            *reason = full + " is a symbolic link";
            return false;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            *reason = full + " is a folder";
            return false;
        }
    }
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string temp = TempName(name, attempt);
        int fd = ::_wopen(WidePath(JoinPath(folder.native(), temp)).c_str(),
                          _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            *reason = "cannot create a file in " + folder.path() + ": " + std::strerror(errno);
            return false;
        }
        file_ = ::_fdopen(fd, "wb");
        if (!file_) {
            ::_close(fd);
            RemoveFile(JoinPath(folder.native(), temp));
            *reason = std::strerror(errno);
            return false;
        }
        folder_ = &folder;
        name_ = name;
        temp_ = temp;
        buffer_.resize(kOutputBufferBytes);  // the size counts only with our own buffer
        std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
        return true;
    }
    *reason = "cannot find a free temporary name in " + folder.path();
    return false;
}

bool PartialFile::Commit(std::string *reason) {
    if (!file_) {
        *reason = "no file";
        return false;
    }
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    int error = errno;
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        error = errno;  // the close's reason, not an earlier one
    }
    file_ = nullptr;
    std::string temp = JoinPath(folder_->native(), temp_);
    if (!ok) {
        *reason = std::string("write error: ") + std::strerror(error);
        RemoveFile(temp);
        return false;
    }
    if (!::MoveFileExW(WidePath(temp).c_str(), WidePath(JoinPath(folder_->native(), name_)).c_str(),
                       MOVEFILE_REPLACE_EXISTING)) {
        *reason = "cannot rename the output into place (error " +
                  std::to_string(::GetLastError()) + ")";
        RemoveFile(temp);
        return false;
    }
    folder_ = nullptr;
    return true;
}

void PartialFile::Discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (folder_) RemoveFile(JoinPath(folder_->native(), temp_));
    folder_ = nullptr;
}

#else  // POSIX

bool Folder::Open(const std::string &path, bool create, std::string *reason) {
    if (create) {
        for (size_t i = 1; i <= path.size(); ++i) {
            if (i < path.size() && !IsSeparator(path[i])) continue;
            ::mkdir(path.substr(0, i).c_str(), 0777);  // EEXIST and the like: the open decides
        }
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    path_ = path;
    return true;
}

bool Folder::Enter(const std::string &name, Folder *child, std::string *reason) const {
    std::string full = JoinPath(path_, name);
    int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
            *reason = "cannot create the folder " + full + ": " + std::strerror(errno);
            return false;
        }
        fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        int error = errno;
        struct stat st;
        if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            *reason = "the path passes through the symbolic link " + full;
        else if (error == ENOTDIR)
            *reason = full + " is not a folder";
        else
            *reason = full + ": " + std::strerror(error);
        return false;
    }
    if (child->fd_ >= 0) ::close(child->fd_);
    child->fd_ = fd;
    child->path_ = full;
    return true;
}

bool PartialFile::Create(const Folder &folder, const std::string &name, bool refuseLink,
                         std::string *reason) {
    Discard();
    std::string full = JoinPath(folder.path(), name);
    struct stat st;
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (refuseLink && S_ISLNK(st.st_mode)) {
            *reason = full + " is a symbolic link";
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            *reason = full + " is a folder";
            return false;
        }
    }
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string temp = TempName(name, attempt);
        int fd = ::openat(folder.fd(), temp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            *reason = "cannot create a file in " + folder.path() + ": " + std::strerror(errno);
            return false;
        }
        file_ = ::fdopen(fd, "wb");
        if (!file_) {
            int error = errno;
            ::close(fd);
            ::unlinkat(folder.fd(), temp.c_str(), 0);
            *reason = std::strerror(error);
            return false;
        }
        folder_ = &folder;
        name_ = name;
        temp_ = temp;
        buffer_.resize(kOutputBufferBytes);  // the size counts only with our own buffer
        std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
        return true;
    }
    *reason = "cannot find a free temporary name in " + folder.path();
    return false;
}

bool PartialFile::Commit(std::string *reason) {
    if (!file_) {
        *reason = "no file";
        return false;
    }
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    int error = errno;
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        error = errno;
    }
    file_ = nullptr;
    if (!ok) {
        *reason = std::string("write error: ") + std::strerror(error);
        ::unlinkat(folder_->fd(), temp_.c_str(), 0);
        folder_ = nullptr;
        return false;
    }
    if (::renameat(folder_->fd(), temp_.c_str(), folder_->fd(), name_.c_str()) != 0) {
        *reason = "cannot rename the output into place: " + std::string(std::strerror(errno));
        ::unlinkat(folder_->fd(), temp_.c_str(), 0);
        folder_ = nullptr;
        return false;
    }
    folder_ = nullptr;
    return true;
}

void PartialFile::Discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (folder_) ::unlinkat(folder_->fd(), temp_.c_str(), 0);
    folder_ = nullptr;
}

#endif

PartialFile::~PartialFile() { Discard(); }

}  // namespace host
