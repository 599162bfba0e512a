// The path rules of flthost's output files and the way each is created,
// committed and discarded, the same on every platform (Windows' extra rules
// apply where kWindowsPaths says so). The folder operations and the
// primitives of a PartialFile are in files_posix.cpp and files_win32.cpp.
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os.h"

namespace host {
namespace {

// Longest part of the final name kept in a temporary name, so that the
// temporary name stays within the 255 bytes a file name may have.
constexpr size_t kTempNameKeep = 200;

bool IsSeparator(char c) { return kPathSeparators.find(c) != std::string_view::npos; }

// True for a character that Windows does not allow in a name.
bool IsForbiddenOnWindows(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x01 && b <= 0x1F) || std::string_view(":*?\"<>|").find(c) != std::string_view::npos;
}

// The length of the UTF-8 `name` in UTF-16 units: one per code point, two
// for one beyond U+FFFF (a four-byte sequence).
size_t Utf16Length(std::string_view name) {
    size_t n = 0;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80) ++n;
        if (b >= 0xF0) ++n;
    }
    return n;
}

// True when the `count` bytes at `p` are all zero.
bool IsZero(const unsigned char *p, size_t count) {
    return count == 0 || (p[0] == 0 && std::memcmp(p, p + 1, count - 1) == 0);
}

// Where the C library's position stands after a write that failed part way.
constexpr uint64_t kUnknownPosition = UINT64_MAX;

}  // namespace

bool IsWindowsDeviceName(std::string_view name) {
    // Windows reads a device name before the first dot, with the spaces
    // after it dropped: "nul", "NUL.txt" and "nul .txt" are all the device.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string upper(stem);
    for (char &c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *d : kDevices)
        if (upper == d) return true;
    if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0))
        return false;
    const std::string_view number = std::string_view(upper).substr(3);
    // A digit, or a superscript one, two or three (U+00B9, U+00B2, U+00B3).
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
           number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3";
}

std::string MemberNameKey(std::string_view path) {
    std::string key;
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(i, end - i);
        if (!component.empty() && component != ".") {
            if (!key.empty()) key.push_back('/');
            key.append(component);
        }
        i = end + 1;
    }
    return key;
}

std::string TempNameFor(const std::string &name, int attempt) {
    static unsigned counter = 0;
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on chains of +.
    std::string temp(".");
    temp.append(name, 0, kTempNameKeep);
    temp.append(".flthost-");
    temp.append(std::to_string(ProcessId()));
    temp.push_back('-');
    temp.append(std::to_string(counter++));
    temp.push_back('-');
    temp.append(std::to_string(attempt));
    return temp;
}

std::string JoinPath(const std::string &folder, const std::string &name) {
    if (folder.empty() || folder == ".") return name;
    std::string joined = folder;
    if (!IsSeparator(joined.back())) joined.push_back(kPreferredSeparator);
    joined.append(name);
    return joined;
}

bool SplitMemberPath(std::string_view path, std::vector<std::string> *components,
                     std::string *reason, bool *replaced) {
    components->clear();
    if (replaced) *replaced = false;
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
    if (kWindowsPaths && path.size() >= 2 && path[1] == ':') {
        *reason = "path with a drive";
        return false;
    }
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
        if (kWindowsPaths) {
            // A ':' would name a stream of the file; the others Windows
            // refuses. The member is written under the name with '_'.
            for (char &c : component) {
                if (!IsForbiddenOnWindows(c)) continue;
                c = '_';
                if (replaced) *replaced = true;
            }
            // Windows drops trailing dots and spaces: ".. " would become "..".
            if (component.back() == '.' || component.back() == ' ') {
                *reason = "a name in the path ends in a dot or a space";
                return false;
            }
            if (IsWindowsDeviceName(component)) {
                *reason = "a device name in the path";
                return false;
            }
            const size_t length = Utf16Length(component);
            if (length > kWindowsNameMax) {
                *reason = "a name in the path is longer than " + std::to_string(kWindowsNameMax) +
                          " characters (" + std::to_string(length) + ")";
                return false;
            }
        }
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
    const bool drive = kWindowsPaths && path.size() >= 2 && path[1] == ':';
    if (cut == std::string::npos && drive) {
        folder->assign(path, 0, 2);  // "Q:x": x in the current folder of Q:
        name->assign(path, 2, std::string::npos);
    } else if (cut == std::string::npos) {
        folder->assign(1, '.');  // not `= "."`: GCC 12 warns falsely (-Wrestrict) there
        *name = path;
    } else {
        // "/x" and "Q:\\x": the folder is the root, separator and all.
        const bool root = cut == 0 || (drive && cut == 2);
        folder->assign(path, 0, root ? cut + 1 : cut);
        name->assign(path, cut + 1, std::string::npos);
    }
}

FileStatus CreateBelow(const Folder &root, const std::vector<std::string> &components,
                       Folder *inner, PartialFile *file, std::string *reason) {
    if (components.empty()) {
        *reason = "the path names no file";
        return FileStatus::Failed;
    }
    const Folder *folder = &root;
    for (size_t k = 0; k + 1 < components.size(); ++k) {
        Folder next;
        const FileStatus status = folder->Enter(components[k], &next, reason);
        if (status != FileStatus::Ok) return status;
        *inner = std::move(next);
        folder = inner;
    }
    return file->Create(*folder, components.back(), true, reason);
}

std::string PathBelow(const std::string &root, const std::vector<std::string> &components) {
    std::string path = root;
    for (const std::string &c : components) path = JoinPath(path, c);
    return path;
}

const std::string *WrittenFiles::Twin(const PartialFile &file, std::string_view path) {
    FileId existing;
    if (!file.Replaces(&existing)) return nullptr;
    const auto twin = files_.find(existing);
    if (twin == files_.end()) return nullptr;
    if (twin->second.key != MemberNameKey(path)) return &twin->second.path;
    files_.erase(twin);
    return nullptr;
}

void WrittenFiles::Note(const PartialFile &file, std::string_view path) {
    FileId id;
    if (file.WrittenId(&id)) files_[id] = Member{MemberNameKey(path), std::string(path)};
}

Folder &Folder::operator=(Folder &&other) noexcept {
    if (this != &other) {
        Close();
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        other.fd_ = -1;
        wide_ = std::move(other.wide_);
        made_ = other.made_;
        stage_ = std::move(other.stage_);
    }
    return *this;
}

PartialFile::~PartialFile() { Discard(); }

FileStatus PartialFile::Create(const Folder &folder, const std::string &name, bool refuseLink,
                               std::string *reason) {
    Discard();
    special_ = false;
    replacing_ = false;
    haveId_ = false;
    if (!folder.MakeMissing(reason)) return FileStatus::Failed;
    Existing existing;
    if (!LookUp(folder, name, &existing, reason)) return FileStatus::Failed;
    if (existing.exists) {
        const std::string full = JoinPath(folder.path(), name);
        if (refuseLink && existing.link) {
            *reason = full + " is a symbolic link";
            return FileStatus::Refused;
        }
        if (existing.folder) {
            *reason = full + " is a folder";
            return FileStatus::Refused;
        }
        replacing_ = existing.haveId;
        replaces_ = existing.id;
    }
    // A file with no name until the commit, where the system makes one;
    // else one under a hidden temporary name beside `name`.
    std::string temp;
    const bool unnamed = unnamedAllowed && OpenUnnamed(folder);
    if (!unnamed) {
        const FileStatus status = OpenTemporary(folder, name, &temp, reason);
        if (status != FileStatus::Ok) return status;
    }
    folder_ = &folder;
    name_ = name;
    temp_ = std::move(temp);
    unnamed_ = unnamed;
    SetUp(true);
    return FileStatus::Ok;
}

FileStatus PartialFile::OpenTemporary(const Folder &folder, const std::string &name,
                                      std::string *temp, std::string *reason) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        *temp = TempNameFor(name, attempt);
        switch (OpenNamed(folder, *temp, reason)) {
        case Opened::Ok:
            return FileStatus::Ok;
        case Opened::NameTaken:
            continue;
        case Opened::NotCreated:
            *reason = "cannot create a file in " + folder.path() + ": " + *reason;
            return FileStatus::Failed;
        case Opened::NotOpened:
            return FileStatus::Failed;
        }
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
    haveId_ = OpenFileId(&id_);
    if (!folder_) return CloseFile(reason);  // a special file: written in place
    // Flushed before it gets its name: a failed write names nothing.
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_)) {
        *reason = "cannot write: " + ErrorText(errno != 0 ? errno : EIO);
        Discard();
        return false;
    }
    // A file without a name, or one the system would delete, gets one
    // while still open; then it is closed and, unless it holds its final
    // name already, renamed over it (only a kill between the two steps
    // leaves the temporary name behind).
    if (!NameOpenFile(reason)) {
        Discard();
        return false;
    }
    const Folder &folder = *folder_;
    bool ok = CloseFile(reason);
    if (ok && temp_ != name_ && !Rename(folder, temp_, name_)) {
        *reason = "cannot rename the output into place: " + LastSystemError();
        ok = false;
    }
    if (!ok) Remove(folder, temp_);  // whichever name the file holds
    folder_ = nullptr;
    unnamed_ = false;
    return ok;
}

void PartialFile::Discard() {
    DropFile();  // an unnamed file, or one marked for deletion, is gone with it
    if (folder_ && !unnamed_ && !doomed_) Remove(*folder_, temp_);
    folder_ = nullptr;
    unnamed_ = false;
    doomed_ = false;
}

void PartialFile::SetUp(bool regular) {
    // Output files get a large stdio buffer: the plug-in writes 8 KiB
    // pieces. The size counts only with a buffer of our own.
    constexpr size_t kOutputBufferBytes = 256 * 1024;
    buffer_.resize(kOutputBufferBytes);
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    holeBlock_ = regular ? PrepareHoles(file_) : 0;
    size_ = dataEnd_ = lengthSet_ = 0;
    settled_ = false;
}

bool PartialFile::OpenSpecial(const std::string &path, std::string *reason) {
    Discard();
    file_ = OpenSpecialOutput(path, reason);
    if (!file_) return false;
    special_ = true;
    SetUp(false);
    return true;
}

bool PartialFile::Write(const void *data, size_t count, std::string *reason) {
    if (!file_) {
        *reason = "no file";
        return false;
    }
    const auto *bytes = static_cast<const unsigned char *>(data);
    const uint64_t base = size_;
    // The bytes from `at` up to the next boundary of a block of holes.
    auto segment = [&](size_t at) {
        if (holeBlock_ == 0) return count - at;
        const auto intoBlock = static_cast<size_t>((base + at) % holeBlock_);
        return std::min(count - at, size_t{holeBlock_} - intoBlock);
    };
    size_t at = 0;
    while (at < count) {
        size_t n = segment(at);
        if (holeBlock_ != 0 && IsZero(bytes + at, n)) {
            at += n;  // a hole: skipped, zeros once the length is set
            continue;
        }
        // Data up to the next segment of zeros, in one write.
        size_t end = at + n;
        while (end < count) {
            n = segment(end);
            if (holeBlock_ != 0 && IsZero(bytes + end, n)) break;
            end += n;
        }
        errno = 0;
        if (dataEnd_ != base + at && !SeekFile(file_, base + at)) {
            *reason = ErrorText(errno != 0 ? errno : EIO);
            dataEnd_ = kUnknownPosition;
            return false;
        }
        if (std::fwrite(bytes + at, 1, end - at, file_) != end - at) {
            *reason = ErrorText(errno != 0 ? errno : EIO);
            dataEnd_ = kUnknownPosition;
            return false;
        }
        dataEnd_ = base + end;
        at = end;
    }
    const uint64_t size = base + count;
    // A hole that grows long meets the size limits now, not at the end.
    if (size > dataEnd_ && size - std::max(dataEnd_, lengthSet_) >= kSizeCheckBytes) {
        if (!SetFileLength(file_, size, reason)) return false;
        lengthSet_ = size;
    }
    size_ = size;
    return true;
}

bool PartialFile::Complete(std::string *reason) {
    if (!file_) {
        *reason = "no file";
        return false;
    }
    if (settled_ || holeBlock_ == 0) return true;
    // Only a hole at the end (or a write that failed part way) leaves the
    // length short of, or past, the size written.
    if (size_ != dataEnd_ && !SetFileLength(file_, size_, reason)) return false;
    settled_ = true;
    return true;
}

bool PartialFile::SetModified(int64_t seconds, std::string *reason) {
    // The length comes first: setting it would change the time again.
    return Complete(reason) && SetFileModified(file_, seconds, reason);
}

bool PartialFile::CloseFile(std::string *reason) {
    errno = 0;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    int error = errno;
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        error = errno;  // the close's reason, not an earlier one
    }
    file_ = nullptr;
    if (!ok) *reason = "cannot write: " + ErrorText(error != 0 ? error : EIO);
    return ok;
}

void PartialFile::DropFile() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

}  // namespace host
