// The path rules of flthost's output files, the same on every platform
// (Windows' extra rules apply where kWindowsPaths says so). The folder and
// file operations are in files_posix.cpp and files_win32.cpp.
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

// True when the `count` bytes at `p` are all zero.
bool IsZero(const unsigned char *p, size_t count) {
    return count == 0 || (p[0] == 0 && std::memcmp(p, p + 1, count - 1) == 0);
}

// Where the C library's position stands after a write that failed part way.
constexpr uint64_t kUnknownPosition = UINT64_MAX;

}  // namespace

bool IsWindowsDeviceName(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    for (char &c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *d : kDevices)
        if (stem == d) return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '0' && stem[3] <= '9';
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
            if (component.find(':') != std::string::npos) {
                *reason = "a ':' in the path";
                return false;
            }
            // Windows drops trailing dots and spaces: ".. " would become "..".
            if (component.back() == '.' || component.back() == ' ') {
                *reason = "a component ending in a dot or a space";
                return false;
            }
            if (IsWindowsDeviceName(component)) {
                *reason = "a device name in the path";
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
    if (cut == std::string::npos) {
        folder->assign(1, '.');  // not `= "."`: GCC 12 warns falsely (-Wrestrict) there
        *name = path;
    } else {
        folder->assign(path, 0, cut == 0 ? 1 : cut);
        name->assign(path, cut + 1, std::string::npos);
    }
}

Folder &Folder::operator=(Folder &&other) noexcept {
    if (this != &other) {
        Close();
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

PartialFile::~PartialFile() { Discard(); }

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
