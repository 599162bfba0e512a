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
// The path rules live in files.cpp; the folder and file operations have one
// implementation per platform, files_posix.cpp and files_win32.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Splits a member path from the archive (untrusted) into the components of
// the file to create below a target folder, dropping empty and "."
// components. False with a reason for an empty or absolute path, a ".."
// component, or (on Win32) a drive, a ':' or a name Windows would alter.
bool SplitMemberPath(std::string_view path, std::vector<std::string> *components,
                     std::string *reason);

// True for a file name that Windows maps to a device in every folder (NUL,
// CON, COM1, ...), with any extension and in any case.
bool IsWindowsDeviceName(std::string_view name);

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

    std::string path_;
    int fd_ = -1;  // POSIX only; -1 on Win32, where folders are reached by path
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

    // Gives file_ its buffer and, for a regular file, the block size of holes.
    void SetUp(bool regular);
    // Flushes and closes file_; false with what went wrong.
    bool CloseFile(std::string *reason);
    // Closes file_ without a word (a discard).
    void DropFile();
};

// The name of the temporary file that becomes `name` (attempt `attempt` of
// several): hidden, beside it, and unique to this process.
std::string TempNameFor(const std::string &name, int attempt);
// Temporary names tried before giving up (another process may hold some).
constexpr int kTempAttempts = 100;

// Joins a folder and a name with this platform's separator (a backslash on Win32).
std::string JoinPath(const std::string &folder, const std::string &name);

// Splits an output path into its folder ("." when none) and file name.
void SplitOutputPath(const std::string &path, std::string *folder, std::string *name);

}  // namespace host
