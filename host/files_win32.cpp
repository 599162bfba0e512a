// Folders, and the primitives of output files, on Win32. See files.h.
//
// An output file is created under its temporary name and marked for
// deletion when its handle closes; the commit clears the mark and renames
// the open file into place.
//
// Paths go to the wide file functions in their absolute "\\?\" form (no
// length limit short of 32767 characters, no rewriting of names), each
// folder's built on its parent's, so that entering a folder never resolves
// the path above it again. A reparse point (a symbolic link or a junction)
// on the way is refused.
//
// The folders that a member's path needs are made when the first file is
// created in them, all that are missing at once. More than a few of them are
// put together in the outermost folder, innermost first, each moved into the
// next under a temporary name, and then moved into place whole: no new folder
// is made or named at the depth of the path. A system that resolves the
// whole path of every folder it makes or names (wine does, at a cost that
// grows with the square of the depth) would otherwise make a path of 2,047
// nested folders cost the cube of its depth. Should that fail, the folders
// are made one by one in place, which names the one that cannot be made and
// why.
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "os.h"
#include "os_win32.h"

namespace host {
namespace {

// Missing folders up to this many are made in place, one by one: their
// paths are resolved again, but a short run costs little that way.
constexpr size_t kMadeInPlaceMax = 4;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The wide path of `name` inside the folder `folder` (a "\\?\" form).
std::wstring Inside(const std::wstring &folder, std::wstring_view name) {
    std::wstring path = folder;
    if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
    path.append(name);
    return path;
}

DWORD Attributes(const std::wstring &path) { return ::GetFileAttributesW(path.c_str()); }

bool IsFolder(const std::wstring &path, DWORD *attributes) {
    *attributes = Attributes(path);
    return *attributes != INVALID_FILE_ATTRIBUTES && (*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Why the folder `path` (as the user spelled it) cannot be reached, after
// the system said `code`: a drive that does not exist is named as such,
// and a folder that does not exist too (the system says "file not found").
std::string Cause(const std::string &path, DWORD code) {
    if (!IsMissing(code)) return SystemText(code);
    if (path.size() >= 2 && path[1] == ':') {
        const wchar_t root[] = {static_cast<wchar_t>(static_cast<unsigned char>(path[0])), L':',
                                L'\\', L'\0'};
        if (::GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR)
            return "there is no drive " + path.substr(0, 2);
    }
    return "it does not exist";
}

bool IdentityOf(HANDLE h, FileId *id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

bool IdentityOfPath(const std::wstring &path, FileId *id) {
    HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = IdentityOf(h, id);
    ::CloseHandle(h);
    return ok;
}

// Marks the open file `h` to be deleted when its last handle closes, or
// clears the mark. False where the file system refuses.
bool SetDeleteOnClose(HANDLE h, bool remove) {
    FILE_DISPOSITION_INFO info;
    info.DeleteFile = remove ? TRUE : FALSE;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// Gives the open file `h` the name `path` (a full "\\?\" form: a bare name
// would be looked up in the current folder, not the file's own), replacing
// a file of that name.
bool RenameOpenFile(HANDLE h, const std::wstring &path) {
    const size_t bytes = path.size() * sizeof(wchar_t);
    std::vector<unsigned char> block(sizeof(FILE_RENAME_INFO) + bytes);
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(block.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, path.data(), bytes);
    return ::SetFileInformationByHandle(h, FileRenameInfo, info,
                                        static_cast<DWORD>(block.size())) != 0;
}

// A name for a folder being put together, unique to this process.
std::wstring TemporaryFolderName() {
    static unsigned counter = 0;
    return L".flthost-" + std::to_wstring(ProcessId()) + L"-" + std::to_wstring(counter++) +
           L".dir";
}

// Makes a folder under a free temporary name in `stage`; its path, or "".
std::wstring MakeTemporaryFolder(const std::wstring &stage) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::wstring path = Inside(stage, TemporaryFolderName());
        if (::CreateDirectoryW(path.c_str(), nullptr)) return path;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return std::wstring();
}

// Removes the folder `top` and the chain of folders `names[from...]` that it
// holds, innermost first.
void RemoveChain(const std::wstring &top, const std::vector<std::wstring> &names, size_t from) {
    std::vector<std::wstring> paths{top};
    for (size_t j = from; j < names.size(); ++j) paths.push_back(Inside(paths.back(), names[j]));
    for (size_t k = paths.size(); k-- > 0;) ::RemoveDirectoryW(paths[k].c_str());
}

// Makes the folders `names` (outermost first) inside the existing folder
// `parent`, put together in `stage` and moved into place whole. False, with
// nothing left behind, when any step fails.
bool AssembleChain(const std::wstring &stage, const std::wstring &parent,
                   const std::vector<std::wstring> &names) {
    std::wstring built;  // a temporary folder that holds names[j + 1], ... within it
    for (size_t j = names.size(); j-- > 0;) {
        const std::wstring temp = MakeTemporaryFolder(stage);
        if (temp.empty()) {
            if (!built.empty()) RemoveChain(built, names, j + 2);
            return false;
        }
        if (!built.empty() && !::MoveFileExW(built.c_str(), Inside(temp, names[j + 1]).c_str(), 0)) {
            ::RemoveDirectoryW(temp.c_str());
            RemoveChain(built, names, j + 2);
            return false;
        }
        built = temp;
    }
    if (!::MoveFileExW(built.c_str(), Inside(parent, names[0]).c_str(), 0)) {
        RemoveChain(built, names, 1);
        return false;
    }
    return true;
}

}  // namespace

void Folder::Close() { fd_ = -1; }

bool Folder::Open(const std::string &path, bool create, std::string *reason) {
    const std::wstring wide = ExtendedPath(path);
    if (wide.empty()) {
        *reason = "cannot open the folder: " + LastSystemError();
        return false;
    }
    // The first folder of the path that could not be made, and why: that
    // is the cause to name when the path is then not a folder.
    std::string failedFolder, failedReason;
    DWORD attributes = 0;
    if (create && !IsFolder(wide, &attributes)) {
        // "\\server\share" is not a folder to make; what follows it may be.
        size_t from = 1;
        if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
            int separators = 0;
            for (from = 2; from < path.size() && separators < 2; ++from)
                if (IsSeparator(path[from])) ++separators;
        }
        for (size_t i = from; i <= path.size(); ++i) {
            if (i < path.size() && !IsSeparator(path[i])) continue;
            std::string prefix = path.substr(0, i);
            if (prefix.size() == 2 && prefix[1] == ':') continue;  // a drive
            const std::wstring w = ExtendedPath(prefix);
            if (w.empty() || IsFolder(w, &attributes)) continue;
            if (!::CreateDirectoryW(w.c_str(), nullptr)) {
                const DWORD code = ::GetLastError();
                if (code != ERROR_ALREADY_EXISTS && failedReason.empty()) {
                    failedReason = Cause(prefix, code);
                    failedFolder = prefix;
                }
            }
        }
    }
    if (!IsFolder(wide, &attributes)) {
        const DWORD code = ::GetLastError();
        if (!failedReason.empty())
            *reason = "cannot create the folder" +
                      (failedFolder == path ? std::string() : " " + failedFolder) + ": " +
                      failedReason;
        else if (attributes == INVALID_FILE_ATTRIBUTES)
            *reason = "cannot open the folder: " + Cause(path, code);
        else
            *reason = "cannot open the folder: it is not a folder";
        return false;
    }
    path_ = path;
    wide_ = wide;
    made_ = wide.size();
    stage_ = wide;
    return true;
}

FileStatus Folder::Enter(const std::string &name, Folder *child, std::string *reason) const {
    const std::string full = JoinPath(path_, name);
    std::wstring wide = Inside(wide_, Widen(name));
    if (made_ < wide_.size()) {
        // This folder is not made yet, so neither is the child.
        child->made_ = made_;
    } else {
        const DWORD attributes = Attributes(wide);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD code = ::GetLastError();
            if (!IsMissing(code)) {
                *reason = "cannot open the folder " + full + ": " + SystemText(code);
                return FileStatus::Failed;
            }
            child->made_ = wide_.size();
        } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            *reason = "the path passes through the symbolic link " + full;
            return FileStatus::Refused;
        } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            *reason = full + " is not a folder";
            return FileStatus::Refused;
        } else {
            child->made_ = wide.size();
        }
    }
    child->path_ = full;
    child->wide_ = std::move(wide);
    child->stage_ = stage_;
    return FileStatus::Ok;
}

bool Folder::MakeMissing(std::string *reason) const {
    if (made_ >= wide_.size()) return true;
    // The folders not made yet: the names after the part that exists.
    std::vector<std::wstring> names;
    size_t at = made_;
    while (at < wide_.size()) {
        if (wide_[at] == L'\\') ++at;
        const size_t end = std::min(wide_.find(L'\\', at), wide_.size());
        names.emplace_back(wide_, at, end - at);
        at = end;
    }
    const std::wstring parent = wide_.substr(0, made_);
    if (names.size() > kMadeInPlaceMax && AssembleChain(stage_, parent, names)) {
        made_ = wide_.size();
        return true;
    }
    // One by one in place. The user's spelling of each: path_ without the
    // names after it.
    auto shown = [&](size_t j) {
        size_t cut = path_.size();
        for (size_t k = names.size() - 1; k > j; --k) cut = path_.find_last_of("/\\", cut - 1);
        return path_.substr(0, cut);
    };
    std::wstring made = parent;
    for (size_t j = 0; j < names.size(); ++j) {
        made = Inside(made, names[j]);
        if (!::CreateDirectoryW(made.c_str(), nullptr)) {
            const DWORD code = ::GetLastError();
            DWORD attributes = 0;
            if (code != ERROR_ALREADY_EXISTS || !IsFolder(made, &attributes)) {
                *reason = code == ERROR_ALREADY_EXISTS
                              ? shown(j) + " is not a folder"
                              : "cannot create the folder " + shown(j) + ": " + SystemText(code);
                return false;
            }
        }
        made_ = made.size();
    }
    return true;
}

bool PartialFile::LookUp(const Folder &folder, const std::string &name, Existing *found,
                         std::string *) {
    *found = Existing();
    const std::wstring wide = Inside(folder.wide_, Widen(name));
    const DWORD attributes = Attributes(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    found->exists = true;
    found->link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    found->folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!found->folder) found->haveId = IdentityOfPath(wide, &found->id);
    return true;
}

bool PartialFile::OpenUnnamed(const Folder &) { return false; }

PartialFile::Opened PartialFile::OpenNamed(const Folder &folder, const std::string &temp,
                                           std::string *reason) {
    const std::wstring wideTemp = Inside(folder.wide_, Widen(temp));
    // DELETE access, for the mark below and the rename by handle.
    HANDLE h = ::CreateFileW(wideTemp.c_str(), GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return Opened::NameTaken;
        *reason = SystemText(code);
        return Opened::NotCreated;
    }
    // Deleted when its handle closes, however the process ends; the commit
    // clears the mark. A file system that refuses the mark leaves the
    // temporary name to the program's own clean-up.
    const bool doomed = SetDeleteOnClose(h, true);
    file_ = FileOfHandle(h, _O_WRONLY, "wb", reason);
    if (!file_) {
        if (!doomed) ::DeleteFileW(wideTemp.c_str());
        return Opened::NotOpened;
    }
    doomed_ = doomed;
    return Opened::Ok;
}

bool PartialFile::NameOpenFile(std::string *reason) {
    if (!doomed_) return true;
    // Kept from now on, and renamed while still open, so that only a kill
    // between the two steps leaves the temporary name behind.
    HANDLE h = HandleOf(file_);
    if (!SetDeleteOnClose(h, false)) {
        *reason = "cannot keep the output: " + LastSystemError();
        return false;
    }
    doomed_ = false;
    if (!RenameOpenFile(h, Inside(folder_->wide_, Widen(name_)))) {
        *reason = "cannot rename the output into place: " + LastSystemError();
        return false;
    }
    temp_ = name_;
    return true;
}

bool PartialFile::Rename(const Folder &folder, const std::string &from, const std::string &to) {
    return ::MoveFileExW(Inside(folder.wide_, Widen(from)).c_str(),
                         Inside(folder.wide_, Widen(to)).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void PartialFile::Remove(const Folder &folder, const std::string &name) {
    ::DeleteFileW(Inside(folder.wide_, Widen(name)).c_str());
}

bool PartialFile::OpenFileId(FileId *id) const { return IdentityOf(HandleOf(file_), id); }

}  // namespace host
