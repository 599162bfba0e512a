// Output files of the flthost command, written so that a failure never
// leaves a half-written file under the final name, and so that members
// extracted below a folder never land outside it.
//
// A file is written without a name, or under a temporary one, in its own
// folder and takes the final name once complete (see PartialFile). Below a target folder, each folder of
// a member's path is entered without following symbolic links (on POSIX by
// openat with O_NOFOLLOW, so that no link swapped in between the check and
// the use is followed either).
//
// The path rules, the walk below a target folder and the way an output file
// is created, committed and discarded live in files.cpp, written once over a
// few primitives that each platform provides (files_posix.cpp and
// files_win32.cpp), along with the folder operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace host {

// Splits a member path (in the system's spelling, SystemMemberPath) into
// the components of the file to create below a target folder, dropping
// empty and "." components. False with a reason for an empty or absolute
// path, a ".." component, or on Win32 a path with a drive, a device name
// (also "nul .txt", as Windows reads it), a name that ends in a dot or a
// space (Windows would drop them) or one longer than 255 UTF-16 units. On
// Win32 the characters that Windows does not allow in a name (: * ? " < >
// | and U+0001 to U+001F) become '_', and *replaced (when given) says so.
bool SplitMemberPath(std::string_view path, std::vector<std::string> *components,
                     std::string *reason, bool *replaced = nullptr);

// The longest name Windows takes for one component, in UTF-16 units.
constexpr size_t kWindowsNameMax = 255;

// True for a file name that Windows maps to a device in every folder (NUL,
// CON, COM1, COM¹, ...), in any case, also with spaces after it or an
// extension ("nul", "NUL.txt", "nul .txt").
bool IsWindowsDeviceName(std::string_view name);

// What tells one member's name from another's for the files of one run:
// the raw path with its empty and "." components dropped, so that "./a"
// and "a" are the same name while "Report.txt" and "report.txt", or "a\b"
// and "a/b", are not.
std::string MemberNameKey(std::string_view path);

// The identity of a file: the same for every name that reaches it (a name
// in another case on a folder that folds case, a short 8.3 name), and for
// nothing else while the file exists.
struct FileId {
    uint64_t volume = 0;  // st_dev, or the volume's serial number
    uint64_t index = 0;   // st_ino, or the file index of the volume
    friend bool operator==(const FileId &a, const FileId &b) {
        return a.volume == b.volume && a.index == b.index;
    }
};
struct FileIdHash {
    size_t operator()(const FileId &id) const {
        return static_cast<size_t>(id.index * 0x9E3779B97F4A7C15ull ^ id.volume);
    }
};

// What became of a folder or file operation below a target folder.
enum class FileStatus {
    Ok,
    Refused,  // the archive's path meets a link, or a file where a folder must be (or
              // the reverse): nothing is written there
    Failed,   // the system refused (no permission, no space, ...)
};

// A folder that files are created in: a target folder, or the folder of an
// output file. Holds an open handle on POSIX.
class Folder {
public:
    Folder() = default;
    ~Folder() { Close(); }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    Folder(Folder &&other) noexcept { *this = std::move(other); }
    Folder &operator=(Folder &&other) noexcept;

    // Opens the folder `path`, creating it and its parents when `create` is
    // true. False with what went wrong, e.g. "cannot create the folder
    // a/b: Permission denied" or "cannot open the folder: Not a directory".
    bool Open(const std::string &path, bool create, std::string *reason);
    // Enters (creating when missing) the folder `name` below this one,
    // refusing a symbolic link. Anything but Ok comes with a reason that
    // names the folder.
    FileStatus Enter(const std::string &name, Folder *child, std::string *reason) const;
    const std::string &path() const { return path_; }  // as given, for messages
    int fd() const { return fd_; }                      // POSIX: the open folder

private:
    void Close();
    // Makes the folders of the path that do not exist yet (Win32; on POSIX
    // a folder exists once entered); false with a reason that names the
    // first one that could not be made.
    bool MakeMissing(std::string *reason) const;
    friend class PartialFile;

    std::string path_;
    int fd_ = -1;  // POSIX only; -1 on Win32, where folders are reached by path
    // Win32: the absolute "\\?\" form of the folder, built on its parent's
    // (no path is resolved again per level); the length of its part that
    // exists (folders entered but not made yet are made together, when a
    // file is first created in them); and the form of the outermost folder
    // opened, where new folders are put together.
    std::wstring wide_;
    mutable size_t made_ = 0;
    std::wstring stage_;
};

// A file being written, to become `name` in `folder` when committed; or,
// for a device or FIFO that is written to in place, straight into it.
//
// Until the commit the file has no name where the system can make one
// without (Linux: O_TMPFILE in the folder, linked into place at the commit),
// so that nothing is left behind however the program ends, SIGKILL
// included. Elsewhere it has a hidden temporary name beside `name` (see
// TempNameFor), which the program removes when it fails or is stopped by a
// signal, and which only a kill it cannot catch leaves behind. On Win32
// that file is marked for deletion when its handle closes, however the
// process ends, and the mark is cleared at the commit. Either way the old
// file under `name` stays untouched until the commit replaces it.
//
// In a regular file, runs of zeros that fill blocks of the file system are
// not written but left as holes (the file is new, so they read as zeros),
// and the final length is set before the time and the commit: a sparse
// member takes the disk space of its data. A hole counts against the file
// system's and the process's size limits as it grows, at least every
// kSizeCheckBytes, so that a file far larger than the system allows fails
// with the system's reason instead of running on.
class PartialFile {
public:
    PartialFile() = default;
    ~PartialFile();  // discards the temporary file unless committed
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    // False: a named temporary file even where an unnamed one could be
    // made, as where the file system refuses unnamed files (tests of that
    // way use it).
    bool unnamedAllowed = true;

    // Creates the temporary file. `refuseLink`: refuse when `name` is now a
    // symbolic link (below a target folder). Refused (a link or a folder in
    // the way) or Failed comes with a reason.
    FileStatus Create(const Folder &folder, const std::string &name, bool refuseLink,
                      std::string *reason);
    // After Create: true when `name` names a file now, which the commit will
    // replace; *id is that file's identity.
    bool Replaces(FileId *id) const {
        *id = replaces_;
        return replacing_;
    }
    // After a successful Commit: true with the identity of the file written
    // in *id, false when the system did not tell it.
    bool WrittenId(FileId *id) const {
        *id = id_;
        return haveId_;
    }
    // Opens the special file `path` (a device, a FIFO) for writing in place.
    // False with the system's reason.
    bool OpenSpecial(const std::string &path, std::string *reason);
    // True for a special file opened by OpenSpecial: it has no times of its
    // own to set, and nothing is renamed.
    bool special() const { return special_; }
    // True while the file being written has no name (see above).
    bool unnamed() const { return unnamed_; }
    // The temporary name in the folder, "" for an unnamed or special file.
    const std::string &temporaryName() const { return temp_; }

    // Appends `count` bytes. False with the system's reason ("No space left
    // on device", "File too large"); nothing of them counts as written then.
    bool Write(const void *data, size_t count, std::string *reason);
    // The bytes written so far, holes included.
    uint64_t size() const { return size_; }
    // Sets the final length, the size written with any hole at its end:
    // the bytes are then all in place. SetModified and Commit do it first
    // when it is not done. False with the system's reason ("File too
    // large").
    bool Complete(std::string *reason);
    // Sets the modification time of the file written so far to `seconds`
    // since 1970-01-01 00:00:00 UTC; the write is then complete. False with
    // the system's reason.
    bool SetModified(int64_t seconds, std::string *reason);
    // Completes the file (its final length, flushed and closed) and gives
    // it its final name. False with what went wrong ("cannot write: No
    // space left on device"); the temporary file is then removed.
    bool Commit(std::string *reason);
    // Closes and removes the temporary file.
    void Discard();

    // Holes are checked against the size limits at least this often.
    static constexpr uint64_t kSizeCheckBytes = 1024 * 1024;

private:
    const Folder *folder_ = nullptr;  // null for a special file or when nothing is open
    std::string name_, temp_;
    std::FILE *file_ = nullptr;
    bool special_ = false;
    bool unnamed_ = false;    // POSIX: an O_TMPFILE file, linked into place at the commit
    bool doomed_ = false;     // Win32: marked for deletion when its handle closes
    uint32_t holeBlock_ = 0;  // the block size of holes; 0: every byte is written
    uint64_t size_ = 0;       // bytes written so far, holes included
    uint64_t dataEnd_ = 0;    // where the C library's position stands: after the last data
    uint64_t lengthSet_ = 0;  // the length last given to the file for a hole
    bool settled_ = false;    // the final length is set
    std::vector<char> buffer_;  // the stdio buffer of file_, freed after it closes
    bool replacing_ = false;    // `name` named a file when Create ran:
    FileId replaces_;           //   this one
    bool haveId_ = false;       // the identity of the file written is known:
    FileId id_;                 //   this one

    // Gives file_ its buffer and, for a regular file, the block size of holes.
    void SetUp(bool regular);
    // Flushes and closes file_; false with what went wrong.
    bool CloseFile(std::string *reason);
    // Closes file_ without a word (a discard).
    void DropFile();
    // Opens file_ as a new file under a free temporary name for `name` in
    // `folder` (TempNameFor), *temp. Failed with a reason.
    FileStatus OpenTemporary(const Folder &folder, const std::string &name, std::string *temp,
                             std::string *reason);

    // ---- the primitives of each platform (files_posix.cpp, files_win32.cpp)

    // What a name in a folder stands for before a file is written there.
    struct Existing {
        bool exists = false;
        bool link = false;    // a symbolic link (on Win32 any reparse point)
        bool folder = false;
        bool haveId = false;  // the identity of what is there is known:
        FileId id;            //   this one
    };
    // Looks `name` up in `folder` without following a link. False with the
    // whole message when the system cannot hold the name at all.
    static bool LookUp(const Folder &folder, const std::string &name, Existing *found,
                       std::string *reason);
    // Opens file_ as a new file without a name in `folder`. False, with
    // nothing open, where the system makes none.
    bool OpenUnnamed(const Folder &folder);
    // How opening a new file under a temporary name went.
    enum class Opened {
        Ok,          // file_ is open (on Win32 marked for deletion when doomed_)
        NameTaken,   // the name is in use: another one is to be tried
        NotCreated,  // the system refused the file: *reason is its reason
        NotOpened,   // the C library could not take it: *reason says why; it is gone
    };
    Opened OpenNamed(const Folder &folder, const std::string &temp, std::string *reason);
    // Before the flushed file_ is closed, gives it a name where it needs
    // one: an unnamed file is linked as name_ (beside it under a temporary
    // name while name_ is taken), a file marked for deletion is kept and
    // renamed to name_. temp_ is then the name the file holds. False with
    // the whole message; the caller discards the file.
    bool NameOpenFile(std::string *reason);
    // Renames `from` to `to` in `folder`, replacing a file of that name.
    // False with the system's error (LastSystemError).
    static bool Rename(const Folder &folder, const std::string &from, const std::string &to);
    // Removes the file `name` from `folder`, without a word.
    static void Remove(const Folder &folder, const std::string &name);
    // The identity of the open file_; false when the system does not tell it.
    bool OpenFileId(FileId *id) const;
};

// Creates `file` for the member path `components` (SplitMemberPath) below
// the target folder `root`: enters the folders of the path one by one,
// creating those that are missing and following no symbolic link, and
// creates the file in the last of them, refusing a link there. *inner
// holds that folder unless it is `root`; it must outlive the file. Refused
// or Failed with a reason that names the folder or the file.
FileStatus CreateBelow(const Folder &root, const std::vector<std::string> &components,
                       Folder *inner, PartialFile *file, std::string *reason);

// The path of the file written below the target folder `root` for the
// member path `components`, as messages name it.
std::string PathBelow(const std::string &root, const std::vector<std::string> &components);

// The files that one run wrote below a target folder, by identity, with the
// member each was written for. A folder that folds case (any Win32 folder)
// takes "report.txt" for "Report.txt", and the second member would replace
// the first's file silently: a member of the same name (MemberNameKey)
// replaces it, as tar does; one of another name is not to be written.
class WrittenFiles {
public:
    // After `file` is created for the member `path`: the path of the member
    // of another name whose file it would replace, or null. A file written
    // for a member of the same name is forgotten then: it is replaced.
    const std::string *Twin(const PartialFile &file, std::string_view path);
    // Notes that `file`, committed, was written for the member `path`.
    void Note(const PartialFile &file, std::string_view path);

private:
    struct Member {
        std::string key;   // MemberNameKey of the member
        std::string path;  // the member's path as listed
    };
    std::unordered_map<FileId, Member, FileIdHash> files_;
};

// The name of the temporary file that becomes `name` (attempt `attempt` of
// several): hidden, beside it, and unique to this process.
std::string TempNameFor(const std::string &name, int attempt);
// Temporary names tried before giving up (another process may hold some).
constexpr int kTempAttempts = 100;

// Joins a folder and a name with this platform's separator (a backslash on Win32).
std::string JoinPath(const std::string &folder, const std::string &name);

// Splits an output path into its folder ("." when none) and file name. On
// Win32 a drive's root stays a root (Q:\x.txt gives the folder Q:\), and
// Q:x.txt is the file x.txt in the current folder of drive Q:, "Q:".
void SplitOutputPath(const std::string &path, std::string *folder, std::string *name);

}  // namespace host
