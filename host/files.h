// Output files of the flthost command, written so that a failure never
// leaves a half-written file under the final name, and so that members
// extracted below a folder never land outside it.
//
// A file is written under a temporary name in its own folder and renamed
// over the final name once complete. Below a target folder, each folder of
// a member's path is entered without following symbolic links (on POSIX by
// openat with O_NOFOLLOW, so that no link swapped in between the check and
// the use is followed either).
#pragma once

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

// A folder that files are created in: a target folder, or the folder of an
// output file. Holds an open handle on POSIX.
class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    Folder(Folder &&other) noexcept;
    Folder &operator=(Folder &&other) noexcept;

    // Opens the folder `path`, creating it and its parents when
    // `create` is true. False with a reason.
    bool Open(const std::string &path, bool create, std::string *reason);
    // Enters (creating when missing) the folder `name` below this one,
    // refusing a symbolic link. False with a reason.
    bool Enter(const std::string &name, Folder *child, std::string *reason) const;
    const std::string &path() const { return path_; }  // for messages

#if defined(_WIN32)
    const std::string &native() const { return path_; }
#else
    int fd() const { return fd_; }
#endif

private:
    std::string path_;
#if !defined(_WIN32)
    int fd_ = -1;
#endif
};

// A file being written under a temporary name in `folder`, to become `name`.
class PartialFile {
public:
    PartialFile() = default;
    ~PartialFile();  // discards the temporary file unless committed
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    // Creates the temporary file. `refuseLink`: fail when `name` is now a
    // symbolic link (below a target folder). False with a reason.
    bool Create(const Folder &folder, const std::string &name, bool refuseLink,
                std::string *reason);
    std::FILE *file() const { return file_; }
    // Flushes and closes the file and renames it to its final name. False
    // with a reason (the temporary file is then removed).
    bool Commit(std::string *reason);
    // Closes and removes the temporary file.
    void Discard();

private:
    const Folder *folder_ = nullptr;
    std::string name_, temp_;
    std::FILE *file_ = nullptr;
    std::vector<char> buffer_;  // the stdio buffer of file_, freed after it closes
};

// Joins a folder and a name with this platform's separator (a backslash on Win32).
std::string JoinPath(const std::string &folder, const std::string &name);

// Splits an output path into its folder ("." when none) and file name.
void SplitOutputPath(const std::string &path, std::string *folder, std::string *name);

}  // namespace host
