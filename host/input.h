// The archive a host command reads: a file named on the command line, or
// standard input ("-"), made into a stream that the plug-in can seek and
// tell.
//
// A regular file is read in place, never copied. Anything else (a pipe, a
// process substitution such as <(...), a FIFO, a device) is copied first,
// front to back, to an unnamed temporary file that the system removes when
// the program ends, also on Ctrl-C or a kill. A copy stops at the first
// byte past the plug-in's 4 GiB reach.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

// The name that stands for standard input.
inline constexpr const char *kStandardInputName = "-";

enum class InputStatus {
    Ok,
    CannotOpen,   // the file cannot be opened (or is a folder, or a terminal)
    CopyFailed,   // the copy to a temporary file failed (no space, no folder, ...)
    Interrupted,  // Ctrl-C during the copy
    TooLarge,     // more than the plug-in can address
};

// An opened archive input. The caller owns `file` (a seekable stream,
// unbuffered, at its start) and closes it, or hands it to a FileStream.
struct ArchiveInput {
    InputStatus status = InputStatus::CannotOpen;
    std::FILE *file = nullptr;
    uint64_t size = 0;
    bool copied = false;      // `file` is a temporary copy
    bool haveTime = false;    // the input is a regular file whose
    int64_t mtime = 0;        //   modification time (Unix seconds) is known
    std::string reason;       // with a failure: what happened, e.g. "cannot
                              // copy to a temporary file in /tmp: No space left on device"
};

// The largest input the plug-in reads: its positions are 32-bit.
constexpr uint64_t kMaxInputBytes = 0xFFFFFFFFu;

// Opens `name` (kStandardInputName for standard input), copying it first
// when it cannot be read in place. Standard input that is a terminal is
// refused (CannotOpen).
ArchiveInput OpenArchiveInput(const std::string &name);

}  // namespace host
