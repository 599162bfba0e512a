// What every flthost command shares: exit statuses, messages, standard
// output, loading the plug-in and opening the archive.
//
// Every message is one line on standard error, "flthost: FILE: what
// happened", with names made safe for a terminal.
#pragma once

#include <string>
#include <string_view>

#include "options.h"
#include "plugin.h"
#include "session.h"
#include "text.h"

namespace flthost {

enum ExitStatus {
    kExitOk = 0,       // done
    kExitFailed = 1,   // the plug-in reported a failure, an output failed, or Ctrl-C
    kExitUsage = 2,    // a usage error, an unreadable file, a row or path not listed
    kExitRefused = 3,  // the plug-in refused the file
};

inline constexpr const char *kProgram = "flthost";

// Writes "flthost: TEXT" to standard error (after flushing standard output).
void Message(const std::string &text);
// Writes "flthost: FILE: TEXT", FILE made safe for a terminal.
void FileMessage(const std::string &file, const std::string &text);
// `text` made safe for a terminal (control bytes as \xHH).
using host::Shown;
// The archive's name in messages: "standard input" for "-".
std::string ArchiveLabel(const Options &o);

// Buffers standard output by lines on a terminal, else in large blocks,
// or with `ownBlocks` (a caller that gathers its output into large blocks
// itself) not at all.
// Takes effect before the first output only; later calls do nothing.
void SetUpStdout(bool ownBlocks = false);
// Writes the UTF-8 `text` to standard output (to a Win32 console as
// UTF-16, see host::WriteText). False (errno set) when it failed; once one
// write has failed, FlushStdout fails too.
bool PutOut(std::string_view text);
// Flushes standard output; false (errno set) when it could not be written.
bool FlushStdout();

// Loads --filter LIB, or the plug-in beside flthost (then in the install's
// library folder). False after a message.
bool LoadThePlugin(const Options &o, const char *argv0, host::Plugin *plugin, std::string *used);

// What opening the archive gave: the session is ready to list, or the
// command ends with `exit` after the messages.
struct OpenResult {
    bool ready = false;
    ExitStatus exit = kExitOk;
    bool haveInputTime = false;  // the archive is a regular file with this
    int64_t inputTime = 0;       //   modification time (Unix seconds)
};

// Opens ARCHIVE (copying a pipe first) into `session`, lets the plug-in
// open it and declare its section. With `jsonRefusal` a refusal is also
// written to standard output as {"refused": STATUS}.
OpenResult OpenArchive(const Options &o, host::Session &session, bool jsonRefusal);

// The message for a listing that ended `end` (failed, stalled or
// interrupted) after the session's rows, the last of them `lastPath`.
std::string ListingProblem(const host::Session &session, host::ListEnd end,
                           const std::string &lastPath);

// The commands.
int RunList(const Options &o, const host::Plugin &plugin);
int RunExtract(const Options &o, const host::Plugin &plugin);
int RunInfo(const Options &o, const host::Plugin &plugin, const std::string &pluginPath);

}  // namespace flthost
