// flthost: the reference viewer host as a terminal command.
//
// It loads the plug-in the way a viewer does (FltGetRtns with host version
// 22, a FilterProc per file, the output routines installed), recognises the
// file type itself, lists an archive page by page with the save data kept
// between calls, and extracts listed members through FltDoSpecial.
//
//   flthost list ARCHIVE [--json] [--page-size N] [--type compress|tar] [--filter LIB]
//   flthost extract ARCHIVE (--row N | --path P) [-o OUT] [--quiet] [--keep-partial]
//   flthost extract ARCHIVE --all -C DIR [--quiet]
//   flthost info [--json] [--filter LIB]
//
// Exit status: 0 done; 1 the filter reported a failure (or the extraction
// was stopped); 2 a usage error or a file that cannot be read; 3 the open
// refused the file.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// Windows spells these two names with a leading underscore, so the macros let one
// isatty(fileno(stream)) test serve both platforms.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "files.h"
#include "plugin.h"
#include "session.h"
#include "text.h"

#ifndef TARFLT_VERSION
#define TARFLT_VERSION "unknown"
#endif
// Where the plug-in lies relative to an installed flthost, when it is not
// beside it (a POSIX install puts programs in bin/ and libraries in lib/).
#ifndef TARFLT_PLUGIN_RELDIR
#define TARFLT_PLUGIN_RELDIR "../lib"
#endif

namespace {

using host::Row;
using host::Session;
using host::SectionKind;

// OpenArchive and FindRow return these as an int and use -1 for "carry on", so their callers stop
// on a result of 0 or more. A new status must therefore not be negative.
enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitRefused = 3 };

// Rows per FltStreamRead call when --page-size is not given: a screenful or
// a few, as a paging viewer asks for them.
constexpr uint32_t kDefaultPageSize = 100;
// Standard output buffer when it is not a terminal: rows are small, and
// writing them in large blocks keeps a long listing cheap. 64 KiB already
// makes a write call rare (one per 800 rows or 8 extraction pieces); a
// larger buffer only adds to peak memory as a long listing fills it.
constexpr size_t kStdoutBufferBytes = 64 * 1024;
// A listing into a pipe is flushed after a page once this long has passed
// since the last flush, so that a slow listing shows its rows as they come
// while a fast one still goes out in large blocks.
constexpr std::chrono::milliseconds kPipeFlushInterval{100};
// A text column of the table grows with its longest cell up to this width;
// longer cells overflow their column instead of widening every later row.
constexpr size_t kMaxGrowWidth = 60;
// Width of the progress bar's track, in cells.
constexpr int kBarCells = 30;
// Longest label shown beside the progress bar.
constexpr size_t kBarLabelCells = 40;

const char *const kProgram = "flthost";

// Written by the interrupt handler and polled by the listing loops, the progress callback and the
// extraction loop. volatile sig_atomic_t is the type that a signal handler may portably store to.
// Nothing here sets it back to 0, so one Ctrl-C stops all later steps too.
volatile std::sig_atomic_t gInterrupted = 0;

// ------------------------------------------------------------ messages ---

void Message(const std::string &text) {
    // Rows may still sit in the standard output buffer. Flushing them first keeps the message
    // behind the output it refers to when both streams end in the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

// The archive's name for a message, made safe for a terminal.
std::string Shown(std::string_view text) {
    std::string out;
    host::AppendDisplayText(text, &out);
    return out;
}

// Just the file name passes through Shown here; the text is printed as given. Code that builds a
// member's path into the text puts it through Shown itself, as ListingFailure and ExtractFailure
// do.
void FileMessage(const std::string &file, const std::string &text) {
    Message(Shown(file) + ": " + text);
}

// ------------------------------------------------------------- options ---

struct Options {
    std::string command;
    std::string archive;
    // Kept apart from the string, because an empty argument counts as a given ARCHIVE and a second
    // one must still be refused.
    bool haveArchive = false;
    bool help = false;
    bool json = false;
    // 0 stands for the whole listing in one call.
    uint32_t pageSize = kDefaultPageSize;
    // Empty means that OpenArchive recognises the type from the file's signature; otherwise the
    // parser lets just "compress" and "tar" through.
    std::string type;
    std::string filter;
    // Row 0 is a valid choice, so the number alone cannot say whether --row was given.
    bool haveRow = false;
    uint32_t row = 0;
    bool havePath = false;
    std::string path;
    // Set for "-o -" as well; ExtractOne then still writes to standard output, as it does without
    // -o.
    bool haveOut = false;
    std::string out;
    bool quiet = false;
    bool keepPartial = false;
    bool all = false;
    bool haveDir = false;
    std::string dir;
};

// Printed to standard output with status 0 when asked for, and to standard error with status 2
// when the command is left out.
const char kMainHelp[] =
    "Usage: flthost COMMAND [OPTIONS]\n"
    "Lists and extracts tar archives (plain or compress .Z) through the tarflt plug-in,\n"
    "as a viewer host does.\n"
    "\n"
    "Commands:\n"
    "  list ARCHIVE      list the members (a table, or JSON Lines with --json)\n"
    "  extract ARCHIVE   write one member (--row N, --path P) or all of them (--all -C DIR)\n"
    "  info              show what the plug-in's information queries answer\n"
    "\n"
    "  flthost COMMAND --help   options of a command\n"
    "  flthost --version        the version\n"
    "\n"
    "Exit status: 0 done, 1 the filter reported a failure, 2 usage error or unreadable file,\n"
    "3 the plug-in refused the file.\n";

// The default of 100 rows is spelled out in this text and has to be changed together with
// kDefaultPageSize.
const char kListHelp[] =
    "Usage: flthost list ARCHIVE [--json] [--page-size N] [--type compress|tar] [--filter LIB]\n"
    "Lists the members of ARCHIVE as they come: Path, Size, Modified, User, Group\n"
    "(one column, the file's name, for a compressed file that holds no tar archive),\n"
    "then the number of files.\n"
    "\n"
    "  --json            JSON Lines: a header object, one object per row, an end object\n"
    "  --page-size N     rows per call of the plug-in (default 100; 0: the whole listing\n"
    "                    in one call); the position is saved and restored between calls\n"
    "  --type T          take the file as 'compress' or 'tar' instead of recognising it\n"
    "  --filter LIB      the plug-in to load (default: the one beside flthost)\n";

const char kExtractHelp[] =
    "Usage: flthost extract ARCHIVE (--row N | --path P) [-o OUT] [--quiet] [--keep-partial]\n"
    "       flthost extract ARCHIVE --all -C DIR [--quiet]\n"
    "Writes the bytes of a listed member: row N as 'flthost list' numbers it (from 0), or\n"
    "the first row whose path is P. A compressed file that holds no tar archive has one\n"
    "row, 0, its whole content.\n"
    "\n"
    "  -o OUT            write to OUT (by default, or with -o -, to standard output); OUT is\n"
    "                    written under a temporary name and renamed when complete\n"
    "  --keep-partial    on a failure keep what was written as OUT (it is removed otherwise)\n"
    "  --all -C DIR      extract every member below DIR, creating folders; paths that are\n"
    "                    absolute, hold '..' or pass through a symbolic link are refused\n"
    "  --quiet           no progress bar and no list of extracted files\n"
    "  --type T, --filter LIB   as for 'flthost list'\n"
    "\n"
    "A progress bar appears on standard error when it is a terminal; Ctrl-C stops the\n"
    "extraction cleanly (exit status 1).\n";

const char kInfoHelp[] =
    "Usage: flthost info [--json] [--filter LIB]\n"
    "Shows what the plug-in's information queries answer: its build date and time, the\n"
    "file types it takes and the size of the save data.\n";

// Takes plain decimal digits: no sign, no blanks, no hexadecimal. On failure *value keeps what it
// held, so a default is not lost.
bool ParseNumber(const std::string &text, uint32_t *value) {
    // Ten digits are enough for 4294967295, and the largest ten-digit number, 9999999999, fits
    // easily in 64 bits. The sum below therefore cannot overflow before it is compared with the
    // 32-bit limit. The length counts leading zeros too, so eleven digits are refused whatever
    // their value.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // "4294967295" passes and "4294967296" fails here, instead of wrapping round to 0 in the cast.
    if (v > 0xFFFFFFFFu) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Parses the arguments after the command. False with a message for a usage
// error. Options may stand before or after ARCHIVE; "--" ends them.
bool ParseOptions(int argc, char **argv, Options *o, std::string *error) {
    // These decide which options the chain below accepts. An option that belongs to another
    // command falls through to the last branch and is reported as unknown for this one.
    const bool list = o->command == "list", extract = o->command == "extract",
               info = o->command == "info";
    bool optionsEnded = false;
    // argv[0] is the program and argv[1] the command, which main has already checked.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" and an empty argument count as ARCHIVE, not as options. After "--" so does an
        // argument such as "-x.tar", which would otherwise be read as an option.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (info) {
                *error = "'info' takes no file ('" + Shown(arg) + "')";
                return false;
            }
            if (o->haveArchive) {
                *error = "one ARCHIVE only ('" + Shown(arg) + "' is another)";
                return false;
            }
            o->archive = arg;
            o->haveArchive = true;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // --name=value, --name value, -o VALUE, -oVALUE.
        std::string name = arg, value;
        // Tells "--type=" (a value that is present but empty) from "--type" (the value is the next
        // argument). Testing whether the value is empty would mix up the two.
        bool inlineValue = false;
        if (arg.compare(0, 2, "--") == 0) {
            // The first '=' splits, so "--path=a=b" gives the name "--path" and the value "a=b".
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                inlineValue = true;
            }
        } else if (arg.size() > 2) {
            // Short options are two characters long and the rest is their value: "-oout.bin" gives
            // "-o" and "out.bin". Short flags cannot be bundled: "-hx" is "-h" with the value "x",
            // which flag() refuses.
            name = arg.substr(0, 2);
            value = arg.substr(2);
            inlineValue = true;
        }
        // Takes the inline value or else the next argument, advancing i so that the loop does not
        // read that argument again. The next argument is taken whatever it starts with, which is
        // what makes "-o -" work.
        auto takeValue = [&](std::string *out) {
            if (inlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc) {
                *error = "option " + name + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        // For options without a value: "--json=1" is an error rather than being read as "--json".
        auto flag = [&](bool *out) {
            if (inlineValue) {
                *error = "option " + name + " takes no value";
                return false;
            }
            *out = true;
            return true;
        };
        // Two separate outcomes: known turns false when no branch matches, ok when a branch
        // matched but its value was bad. In the second case the branch or its helper has already
        // filled in *error.
        bool known = true, ok = true;
        if (name == "--help" || name == "-h") {
            ok = flag(&o->help);
        } else if (name == "--json" && (list || info)) {
            ok = flag(&o->json);
        } else if (name == "--page-size" && list) {
            std::string v;
            ok = takeValue(&v);
            if (ok && !ParseNumber(v, &o->pageSize)) {
                *error = "--page-size wants a number of rows, not '" + Shown(v) + "'";
                ok = false;
            }
        } else if (name == "--type" && (list || extract)) {
            ok = takeValue(&o->type);
            if (ok && o->type != "compress" && o->type != "tar") {
                *error = "--type wants 'compress' or 'tar', not '" + Shown(o->type) + "'";
                ok = false;
            }
        } else if (name == "--filter") {
            ok = takeValue(&o->filter);
        } else if (name == "--row" && extract) {
            std::string v;
            ok = takeValue(&v);
            // The largest 32-bit number parses but is refused as a row, so the highest row that
            // can be asked for is 4294967294.
            if (ok && (!ParseNumber(v, &o->row) || o->row == 0xFFFFFFFFu)) {
                *error = "--row wants a row number, not '" + Shown(v) + "'";
                ok = false;
            }
            o->haveRow = true;
        } else if (name == "--path" && extract) {
            ok = takeValue(&o->path);
            o->havePath = true;
        } else if (name == "-o" && extract) {
            ok = takeValue(&o->out);
            o->haveOut = true;
            if (ok && o->out.empty()) {
                *error = "-o wants a file name";
                ok = false;
            }
        } else if (name == "-C" && extract) {
            ok = takeValue(&o->dir);
            o->haveDir = true;
            if (ok && o->dir.empty()) {
                *error = "-C wants a folder";
                ok = false;
            }
        } else if (name == "--quiet" && extract) {
            ok = flag(&o->quiet);
        } else if (name == "--keep-partial" && extract) {
            ok = flag(&o->keepPartial);
        } else if (name == "--all" && extract) {
            ok = flag(&o->all);
        } else {
            known = false;
        }
        if (!known) {
            *error = "unknown option '" + Shown(arg) + "' for '" + o->command + "'";
            return false;
        }
        if (!ok) return false;
    }
    // Help is answered before the checks for missing arguments, so "flthost extract --help" needs
    // no ARCHIVE. A faulty option on the same line has already returned an error above.
    if (o->help) return true;
    if ((list || extract) && !o->haveArchive) {
        *error = "'" + o->command + "' needs an ARCHIVE";
        return false;
    }
    if (extract) {
        // Counts the ways of naming a member. None leaves nothing to extract and two could
        // contradict each other, so both cases fail; ExtractOne relies on having either a row or a
        // path.
        int targets = (o->haveRow ? 1 : 0) + (o->havePath ? 1 : 0) + (o->all ? 1 : 0);
        if (targets != 1) {
            *error = "'extract' needs exactly one of --row N, --path P and --all";
            return false;
        }
        if (o->all && !o->haveDir) {
            *error = "--all needs -C DIR";
            return false;
        }
        if (o->all && (o->haveOut || o->keepPartial)) {
            *error = "--all writes below -C DIR; -o and --keep-partial are for one member";
            return false;
        }
        if (!o->all && o->haveDir) {
            *error = "-C DIR goes with --all; use -o OUT for one member";
            return false;
        }
        // Bytes already sent to standard output cannot be taken back, so keeping or removing a
        // partial result has a meaning for a named file alone.
        if (o->keepPartial && (!o->haveOut || o->out == "-")) {
            *error = "--keep-partial goes with -o OUT";
            return false;
        }
    }
    return true;
}

// -------------------------------------------------------------- plug-in ---

std::string ExecutableFolder(const char *argv0) {
    // Stays empty when the system cannot tell the program's path; argv[0] is then the fallback.
    std::string path;
#if defined(_WIN32)
    char buffer[MAX_PATH * 4];
    DWORD n = ::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // A result as long as the buffer means that the path was cut, and a cut path would point to
    // the wrong folder, so it is dropped.
    if (n > 0 && n < sizeof buffer) path.assign(buffer, n);
#else
    char buffer[4096];
    // readlink adds no terminating NUL and cuts a long target without an error. Hence the explicit
    // length in the assign, and the refusal of a result that fills the buffer. Where /proc does
    // not exist the call fails and argv[0] is used.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer) path.assign(buffer, static_cast<size_t>(n));
#endif
    if (path.empty() && argv0) path = argv0;
    std::string folder, name;
    host::SplitOutputPath(path, &folder, &name);
    return folder;
}

bool Exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Loads --filter LIB, or the plug-in beside flthost (then in the install's
// library folder). False after a message.
bool LoadThePlugin(const Options &o, const char *argv0, host::Plugin *plugin, std::string *used) {
    std::vector<std::string> candidates;
    // An explicit --filter is the sole candidate: if it cannot be loaded, the program reports that
    // instead of quietly using another plug-in.
    if (!o.filter.empty()) {
        candidates.push_back(o.filter);
    } else {
        std::string folder = ExecutableFolder(argv0);
        candidates.push_back(host::JoinPath(folder, host::PluginFileName()));
        candidates.push_back(
            host::JoinPath(host::JoinPath(folder, TARFLT_PLUGIN_RELDIR), host::PluginFileName()));
    }
    // When no candidate exists the first one stays chosen, so the load fails with a message that
    // names the expected place.
    std::string chosen = candidates[0];
    for (const std::string &c : candidates)
        if (Exists(c)) {
            chosen = c;
            break;
        }
#if !defined(_WIN32)
    // dlopen searches the library path for a bare name; a file here is meant.
    if (chosen.find('/') == std::string::npos) chosen = "./" + chosen;
#endif
    std::string error;
    if (!host::LoadPlugin(chosen, plugin, &error)) {
        Message("cannot load the plug-in " + Shown(chosen) + ": " + Shown(error));
        return false;
    }
    *used = chosen;
    return true;
}

// ----------------------------------------------------------- interrupt ---

#if defined(_WIN32)
BOOL WINAPI OnConsoleControl(DWORD event) {
    // TRUE tells Windows that the event is dealt with and lets the process go on to stop in its
    // own time. For other events, such as closing the console, FALSE leaves the default handling
    // in force.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        gInterrupted = 1;
        return TRUE;
    }
    return FALSE;
}
void InstallInterruptHandler() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
#else
// Does nothing but set the flag, since very little else is allowed inside a signal handler;
// messages and clean-up are left to the code that polls it.
extern "C" void OnInterrupt(int) { gInterrupted = 1; }
void InstallInterruptHandler() {
    // SA_RESTART, set below, makes the system resume a read or write that the signal cut short
    // instead of failing it with EINTR. A Ctrl-C then shows up through the flag and not as a false
    // input or output error.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // A second Ctrl-C ends the program at once, should the filter not come
    // back to the host soon enough.
    action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
    sigaction(SIGINT, &action, nullptr);
}
#endif

// ------------------------------------------------------------- opening ---

// Buffers standard output by lines on a terminal, else in large blocks.
// Takes effect before the first output only; later calls do nothing.
void SetUpStdout() {
    // setvbuf has to come before other operations on the stream, so a repeated call must not reach
    // it again. The commands call this function ahead of their first output.
    static bool done = false;
    if (done) return;
    done = true;
    if (isatty(fileno(stdout))) {
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    } else {
        // The C library takes the size only along with a buffer of ours; it
        // lives until the process ends, past the final flush.
        static char *buffer = new char[kStdoutBufferBytes];
        std::setvbuf(stdout, buffer, _IOFBF, kStdoutBufferBytes);
    }
}

// Opens ARCHIVE into `session`, lets the plug-in open it and declare its
// section. Returns -1 when listing can begin, otherwise the exit status
// after its messages.
int OpenArchive(const Options &o, Session &session, bool jsonRefusal) {
    // The checks run from the cheapest to the one that needs the plug-in, and their status tells
    // the cases apart: 1 for the plug-in's own allocation, 2 for a file that cannot be read, 3 for
    // a refusal.
    if (!session.Allocated()) {
        FileMessage(o.archive, "the plug-in could not allocate its record");
        return kExitFailed;
    }
    struct stat st;
    if (::stat(o.archive.c_str(), &st) != 0) {
        FileMessage(o.archive, std::string("cannot open: ") + std::strerror(errno));
        return kExitUsage;
    }
    // The mode is compared by mask because the S_ISDIR macro is missing from the Windows headers.
    if ((st.st_mode & S_IFMT) == S_IFDIR) {
        FileMessage(o.archive, "cannot open: it is a folder");
        return kExitUsage;
    }
    std::string error;
    if (!session.OpenFile(o.archive, &error)) {
        FileMessage(o.archive, "cannot open: " + error);
        return kExitUsage;
    }
    // The plug-in's positions are 32-bit: it cannot reach past 4 GiB.
    if (session.stream().size > 0xFFFFFFFFu) {
        FileMessage(o.archive, "too large: the plug-in reads files of at most 4 GiB");
        return kExitUsage;
    }
    // A type given with --type wins and the signature is then not consulted for it.
    uint16_t typeId = o.type == "compress" ? FLT_TYPE_COMPRESS
                      : o.type == "tar"    ? FLT_TYPE_TAR
                                           : host::RecogniseType(session.signature());
    int16_t status = session.Open(typeId, host::BaseName(o.archive));
    if (status != FLT_OPEN_OK) {
        // With --json the refusal also goes to standard output as an object, so a program that
        // reads the lines gets the status without parsing the message on standard error.
        if (jsonRefusal) std::printf("{\"refused\": %d}\n", static_cast<int>(status));
        FileMessage(o.archive, "refused (status " + std::to_string(status) + "): " +
                                   host::ExplainRefusal(status, typeId, session.signature()));
        return kExitRefused;
    }
    // Must come before ColumnsOf and the first ListPage: the columns that they work with are the
    // ones declared here.
    session.Section();
    return -1;
}

// Rows the plug-in's entry index holds: it can list no more than these.
constexpr uint32_t kPluginRowLimit = 32768;

// The message for a listing that the filter ended with a failure.
std::string ListingFailure(const Session &session, const std::string &lastPath) {
    // The causes are tried from the most specific to the most general. The row limit goes first
    // because reaching exactly 32768 rows explains the failure by itself. The next test matches
    // when, for example, 5 rows are listed and the saved row is 4.
    if (session.failures() > 0 && session.rowsListed() == kPluginRowLimit)
        return "the plug-in lists at most " + std::to_string(kPluginRowLimit) +
               " files; the archive holds more";
    // The save data were left in front of the last row: the plug-in could
    // not name the place after it.
    if (session.failures() > 0 && session.rowsListed() > 0 &&
        session.savedRow() + 1 == session.rowsListed())
        return "the listing cannot go past " + Shown(lastPath) +
               ": what follows lies 4 GiB or more of decoded data after the last clear code "
               "of the compressed stream, beyond what a saved position can name";
    // The remaining cases end here, among them a page that RunList gave up on because it brought
    // no new row. The last path is added just when a row was listed, since it is empty before
    // that.
    std::string text = "damaged or truncated archive: the listing stopped after " +
                       std::to_string(session.rowsListed()) +
                       (session.rowsListed() == 1 ? " file" : " files");
    if (session.rowsListed() > 0) text += " (last: " + Shown(lastPath) + ")";
    return text;
}

// --------------------------------------------------------------- table ---

enum class Role { Path, Size, Modified, User, Group, Other };

// One column as ColumnsOf derived it from the section. Role, kind and title stay as they are
// afterwards, while AppendTableRow raises the width as longer cells come.
struct TableColumn {
    Role role = Role::Other;
    bool text = true;  // fed by a text field (routines 10, 11) or a value (routine 9)
    std::string title;
    // Counted in terminal cells, not bytes; it is a minimum that a longer cell may exceed.
    size_t width = 0;
};

// The name and the numeric id of a user share one role, and so do those of a group. The JSON field
// "user" is thus a string or a number, depending on which column the section declared.
Role RoleOf(uint32_t titleId) {
    switch (titleId) {
    case FLT_TITLE_PATH: return Role::Path;
    case FLT_TITLE_SIZE: return Role::Size;
    case FLT_TITLE_MODIFIED: return Role::Modified;
    case FLT_TITLE_USER_NAME:
    case FLT_TITLE_USER_ID: return Role::User;
    case FLT_TITLE_GROUP_NAME:
    case FLT_TITLE_GROUP_ID: return Role::Group;
    default: return Role::Other;
    }
}

// The host's strings behind the title ids.
std::string TitleOf(uint32_t titleId, size_t index) {
    switch (titleId) {
    case FLT_TITLE_PATH: return "Path";
    case FLT_TITLE_SIZE: return "Size";
    case FLT_TITLE_MODIFIED: return "Modified";
    case FLT_TITLE_USER_NAME: return "User";
    case FLT_TITLE_GROUP_NAME: return "Group";
    case FLT_TITLE_USER_ID: return "UID";
    case FLT_TITLE_GROUP_ID: return "GID";
    // The index counts from 0 and the title from 1: an unknown id in the third column (index 2)
    // becomes "Column 3".
    default: return "Column " + std::to_string(index + 1);
    }
}

// The columns as the section declared them: their kind of field from the
// low half of the format's third word (12 text, otherwise a value).
std::vector<TableColumn> ColumnsOf(const Session &session) {
    constexpr uint32_t kTextFormat = 12;
    std::vector<TableColumn> columns;
    const std::vector<host::Column> &declared = session.recorder().columns;
    for (size_t i = 0; i < declared.size(); ++i) {
        TableColumn c;
        c.role = RoleOf(declared[i].titleId);
        // The mask drops the upper half before comparing: a word of 0x0003000C leaves 0x000C,
        // which is 12, so the column takes its cells from the texts.
        c.text = (declared[i].format[2] & 0xFFFFu) == kTextFormat;
        c.title = TitleOf(declared[i].titleId, i);
        c.width = declared[i].width;
        // A time is printed at a fixed length, so that length replaces the declared width. The
        // next line then widens a column that is narrower than its title, or the header would not
        // line up with the rows.
        if (c.role == Role::Modified) c.width = host::kDosTimeChars;
        if (c.width < c.title.size()) c.width = c.title.size();
        columns.push_back(c);
    }
    return columns;
}

// A row's cell for each column: texts and values are taken in column order.
struct Cells {
    // These are views into the row's texts, not copies. Code that needs a text after the row is
    // done copies it, as the callers do with lastPath.
    std::vector<std::string_view> text;
    std::vector<uint32_t> value;
    std::vector<bool> present;
};

// The row holds its texts and its values in two separate lists, and this deals them out to the
// columns. With columns text, value, value, text, the texts {"a", "root"} and the values {5, 9}
// become a, 5, 9, root. The vectors in *cells are refilled for each row, which reuses their
// memory.
void SplitRow(const std::vector<TableColumn> &columns, const Row &row, Cells *cells) {
    cells->text.assign(columns.size(), std::string_view());
    cells->value.assign(columns.size(), 0);
    cells->present.assign(columns.size(), false);
    size_t ti = 0, vi = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].text) {
            // A row may carry fewer texts than there are text columns. The cell then stays empty
            // with present false: the JSON form leaves the field out, and the table prints an
            // empty cell (a missing value appears as 0, or as the time made from 0).
            if (ti < row.texts.size()) {
                cells->text[c] = row.texts[ti++];
                cells->present[c] = true;
            }
        } else if (vi < row.values.size()) {
            cells->value[c] = row.values[vi++];
            cells->present[c] = true;
        }
    }
}

// Both figures are in terminal cells, so a name with multi-byte characters still lines up. A cell
// at or over the width gets no padding.
void Pad(std::string *line, size_t cells, size_t width) {
    if (cells < width) line->append(width - cells, ' ');
}

void AppendTableRow(std::vector<TableColumn> &columns, const Cells &cells, std::string *line) {
    char buffer[32];
    for (size_t c = 0; c < columns.size(); ++c) {
        TableColumn &col = columns[c];
        // The last column is not padded on the right, which keeps trailing blanks off the lines.
        const bool last = c + 1 == columns.size();
        if (c != 0) line->append("  ");
        if (col.text) {
            // The text is appended first because its width on the screen is known only after it
            // has been made displayable.
            size_t shown = host::AppendDisplayText(cells.text[c], line);
            // From a width of 20, a cell of 45 raises the column to 45 for this row and the later
            // ones. A cell of 70 exceeds the limit of 60, so the width stays and this one line
            // runs over. Lines already written are not realigned.
            if (shown > col.width && shown <= kMaxGrowWidth) col.width = shown;
            if (!last) Pad(line, shown, col.width);
        } else if (col.role == Role::Modified) {
            host::FormatDosTime(cells.value[c], buffer);
            line->append(buffer, host::kDosTimeChars);
            if (!last) Pad(line, host::kDosTimeChars, col.width);
        } else {
            std::string digits;
            // The digits go to a string of their own because their count decides the padding that
            // has to stand in front of them.
            host::AppendDecimal(cells.value[c], &digits);
            // Numbers need no growth limit: a 32-bit value has ten digits at most.
            if (digits.size() > col.width) col.width = digits.size();
            Pad(line, digits.size(), col.width);  // numbers are right-aligned
            line->append(digits);
        }
    }
    line->push_back('\n');
}

void AppendTableHeader(const std::vector<TableColumn> &columns, std::string *line) {
    for (size_t c = 0; c < columns.size(); ++c) {
        const TableColumn &col = columns[c];
        if (c != 0) line->append("  ");
        // Has to align like AppendTableRow: numbers to the right, texts and times to the left.
        // "Size" in a column of width 10 gets six blanks in front.
        if (!col.text && col.role != Role::Modified) {
            Pad(line, col.title.size(), col.width);
            line->append(col.title);
        } else {
            line->append(col.title);
            if (c + 1 != columns.size()) Pad(line, col.title.size(), col.width);
        }
    }
    line->push_back('\n');
}

// ---------------------------------------------------------------- JSON ---

void AppendJsonRow(const std::vector<TableColumn> &columns, uint32_t number, const Cells &cells,
                   std::string *line) {
    char buffer[32];
    line->append("{\"row\": ");
    host::AppendDecimal(number, line);
    // Fields in a fixed order, whatever the order of the columns.
    static constexpr Role kOrder[] = {Role::Path, Role::Size, Role::Modified, Role::User,
                                      Role::Group};
    static constexpr const char *kNames[] = {"path", "size", "modified", "user", "group"};
    // The outer loop fixes the order of the fields, and the inner one looks for the first column
    // of that role that has a cell. A role without such a column gives no field at all, rather
    // than an empty or null one.
    for (size_t k = 0; k < std::size(kOrder); ++k) {
        for (size_t c = 0; c < columns.size(); ++c) {
            if (columns[c].role != kOrder[k] || !cells.present[c]) continue;
            line->append(", \"");
            line->append(kNames[k]);
            line->append("\": ");
            if (columns[c].text) {
                host::AppendJsonString(cells.text[c], line);
            } else if (kOrder[k] == Role::Modified) {
                // A time is written twice: readable as "modified", and as the untouched number in
                // "dos" for programs that want the value the plug-in gave.
                host::FormatDosTime(cells.value[c], buffer);
                line->push_back('"');
                line->append(buffer, host::kDosTimeChars);
                line->append("\", \"dos\": ");
                host::AppendDecimal(cells.value[c], line);
            } else {
                host::AppendDecimal(cells.value[c], line);
            }
            // One column per role: a second "user" key in the same object would be ambiguous to a
            // JSON reader.
            break;
        }
    }
    line->append("}\n");
}

// ---------------------------------------------------------------- list ---

int RunList(const Options &o, const host::Plugin &plugin) {
    // Must precede OpenArchive, which may already print the refusal object to standard output.
    SetUpStdout();
    InstallInterruptHandler();
    Session session(plugin);
    int early = OpenArchive(o, session, o.json);
    if (early >= 0) return early;

    std::vector<TableColumn> columns = ColumnsOf(session);
    std::string line;
    line.reserve(512);
    if (o.json) {
        line.append("{\"file\": ");
        host::AppendJsonString(host::BaseName(o.archive), &line);
        line.append(", \"type\": ");
        host::AppendJsonString(session.typeName, &line);
        line.append(", \"kind\": ");
        host::AppendJsonString(host::SectionKindName(session.kind()), &line);
        line.append("}\n");
    } else {
        AppendTableHeader(columns, &line);
    }
    std::fwrite(line.data(), 1, line.size(), stdout);

    Cells cells;
    std::string lastPath;
    // The column count serves as "no path column". The loop takes the first column with the path
    // role, and the later test against the count keeps an absent column from being indexed.
    size_t pathColumn = columns.size();
    for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].role == Role::Path && pathColumn == columns.size()) pathColumn = c;
    // The same flag is tested again in the loop below, because the call may return for other
    // reasons before the session has looked at it.
    session.interrupted = [] { return gInterrupted != 0; };
    // Runs once per row during ListPage and refers to the locals above, so they must outlive the
    // listing. The line buffer is cleared and reused to spare an allocation per row.
    session.onRow = [&](uint32_t number, const Row &row) {
        SplitRow(columns, row, &cells);
        line.clear();
        if (o.json) AppendJsonRow(columns, number, cells, &line);
        else AppendTableRow(columns, cells, &line);
        std::fwrite(line.data(), 1, line.size(), stdout);
        if (pathColumn < columns.size()) lastPath.assign(cells.text[pathColumn]);
    };

    bool failed = false, interrupted = false;
    auto lastFlush = std::chrono::steady_clock::now();
    for (;;) {
        const uint32_t before = session.rowsListed();
        int16_t status = session.ListPage(o.pageSize);
        const auto now = std::chrono::steady_clock::now();
        if (now - lastFlush >= kPipeFlushInterval) {
            std::fflush(stdout);
            lastFlush = now;
        }
        if (status != 0) {
            failed = true;
            break;
        }
        // Tested before the interrupt flag: a Ctrl-C that arrives when the last row is already out
        // does not turn a complete listing into a failed one.
        if (session.ended()) break;
        if (gInterrupted) {
            interrupted = true;
            break;
        }
        // A call that neither ended the listing nor made progress would
        // repeat forever.
        if (session.rowsListed() == before) {
            failed = true;
            break;
        }
    }

    const uint32_t rows = session.rowsListed();
    line.clear();
    if (o.json) {
        // The closing object lets a reader tell a complete listing from one that was cut off,
        // since the rows alone look the same in both cases.
        line.append(failed || interrupted ? "{\"end\": \"failed\"}\n" : "{\"end\": \"ok\"}\n");
    } else {
        host::AppendDecimal(rows, &line);
        line.append(rows == 1 ? " file\n" : " files\n");
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Blocks written earlier may have failed without notice, as the fwrite results are not looked
    // at. ferror remembers such a failure and fflush reports one in the last block. This comes
    // before the other outcomes, because a lost listing matters whatever the plug-in said.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Message(std::string("cannot write the listing: ") + std::strerror(errno));
        return kExitFailed;
    }
    if (interrupted) {
        FileMessage(o.archive, "interrupted after " + std::to_string(rows) + " files");
        return kExitFailed;
    }
    if (failed) {
        FileMessage(o.archive, ListingFailure(session, lastPath));
        return kExitFailed;
    }
    return kExitOk;
}

// ------------------------------------------------------------- extract ---

struct Progress {
    bool bar = false;
    std::string label;
    // The percentage drawn last; -1 matches no percentage, so the first call draws even at 0.
    int last = -1;
    bool drawn = false;
};
// Global because the plug-in's callback receives two numbers and nothing that could lead back to
// an object of the host.
Progress gProgress;

void DrawBar(uint32_t percent) {
    // Larger figures would make the count of blanks below negative, and its cast to size_t would
    // turn that into a huge length.
    if (percent > 100) percent = 100;
    // The division rounds down: 47 percent gives 47 * 30 / 100 = 14 marks and 16 blanks, and the
    // track is full at 100 percent alone.
    int filled = static_cast<int>(percent) * kBarCells / 100;
    std::string text = "\r";
    char number[8];
    std::snprintf(number, sizeof number, "%3u%% ", percent);
    text += number;
    text += '[';
    text.append(static_cast<size_t>(filled), '#');
    text.append(static_cast<size_t>(kBarCells - filled), ' ');
    text += "] ";
    text += gProgress.label;
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    gProgress.drawn = true;
}

void ClearBar() {
    // Without this test, runs that drew no bar would still send blanks to standard error, even
    // into a file.
    if (!gProgress.drawn) return;
    std::string blank = "\r";
    // The line drawn is 5 characters of percentage, the bracketed track with its blank (33) and a
    // label held to 40, together 78. This sum gives 30 + 8 + 40 + 2 = 80 blanks, so the whole line
    // is covered.
    blank.append(static_cast<size_t>(kBarCells) + 8 + kBarLabelCells + 2, ' ');
    blank += '\r';
    std::fputs(blank.c_str(), stderr);
    std::fflush(stderr);
    gProgress.drawn = false;
}

uint16_t FLT_CALL OnProgress(uint32_t, uint32_t percent) {
    // The plug-in may report the same percentage many times; redrawing on a change alone keeps the
    // terminal from slowing the extraction.
    if (gProgress.bar && static_cast<int>(percent) != gProgress.last) {
        gProgress.last = static_cast<int>(percent);
        DrawBar(percent);
    }
    // Answered whether or not a bar is shown, so Ctrl-C also stops an extraction with --quiet or
    // without a terminal.
    return gInterrupted ? 1 : 0;
}

void StartProgress(bool show, std::string_view label) {
    // Clears the percentage and the drawn flag of the previous member, which matters for --all,
    // where one bar follows another.
    gProgress = Progress();
    gProgress.bar = show;
    std::string shown;
    host::AppendDisplayText(label, &shown);
    if (shown.size() > kBarLabelCells) shown = "..." + shown.substr(shown.size() - (kBarLabelCells - 3));
    gProgress.label = shown;
}

// Lists rows until `wanted(number, path)` says a row is the one, or the
// listing ends. Returns the exit status on a failure, else -1, with *found.
int FindRow(const Options &o, Session &session,
            const std::function<bool(uint32_t, std::string_view)> &wanted, bool *found,
            uint32_t *row, std::vector<std::string> *paths, bool *listingFailed) {
    std::vector<TableColumn> columns = ColumnsOf(session);
    size_t pathColumn = columns.size();
    for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].role == Role::Path && pathColumn == columns.size()) pathColumn = c;
    Cells cells;
    std::string lastPath;
    *found = false;
    *listingFailed = false;
    session.interrupted = [] { return gInterrupted != 0; };
    // Holds references to locals of this call. A listing started on the same session after FindRow
    // has returned would have to install its own onRow first.
    session.onRow = [&](uint32_t number, const Row &r) {
        SplitRow(columns, r, &cells);
        std::string_view path = pathColumn < columns.size() ? cells.text[pathColumn] : "";
        lastPath.assign(path);
        // Each row adds one entry, an empty one if there is no path column, because ExtractAll
        // uses the position in this list as the row number.
        if (paths) paths->emplace_back(path);
        // The first match wins: *found keeps a later row with the same path from replacing the
        // number. ExtractAll passes no wanted function, so its listing runs to the end.
        if (!*found && wanted && wanted(number, path)) {
            *found = true;
            *row = number;
            session.StopAfterThisRow();
        }
    };
    for (;;) {
        const uint32_t before = session.rowsListed();
        int16_t status = session.ListPage(0);
        // Looked at before the status, so that stopping at the match is not mistaken for a failed
        // listing.
        if (*found) return -1;
        // Precedes the status check because a listing stopped by Ctrl-C may look like a damaged
        // archive, and the message would then mislead.
        if (gInterrupted) {
            FileMessage(o.archive, "interrupted");
            return kExitFailed;
        }
        if (status != 0) {
            *listingFailed = true;
            FileMessage(o.archive, ListingFailure(session, lastPath));
            return paths ? -1 : kExitFailed;  // --all extracts what was listed
        }
        // A call that brought no new row counts as the end here; going on could loop forever.
        if (session.ended() || session.rowsListed() == before) return -1;
    }
}

// Extracts row `row` of `session` into `out`; true on success. The message
// for a failure is left to the caller, with *interrupted and *startFailed.
bool ExtractRow(Session &session, uint32_t row, std::FILE *out, bool *startFailed) {
    host::FileOutputStream stream(out);
    // With the old figure kept, a new extraction that starts at the same percentage would draw
    // nothing until it changed.
    gProgress.last = -1;
    bool ok = session.Extract(row, stream.stream(), &OnProgress, 0, startFailed);
    // The bar has to be gone before the caller prints a message or a member's name, or they would
    // share a line.
    ClearBar();
    return ok;
}

std::string ExtractFailure(bool startFailed, std::string_view path) {
    // First, because a Ctrl-C makes the callback stop the extraction, which then fails like a
    // damaged one.
    if (gInterrupted) return "interrupted";
    if (startFailed) return "the plug-in could not reach the member " + Shown(path);
    return "extraction of " + Shown(path) + " failed: the archive is damaged or truncated there, "
           "or the output could not be written";
}

int ExtractOne(const Options &o, Session &session) {
    bool found = false;
    uint32_t row = 0;
    std::string wantedPath;
    // With --row the number decides and the path is just noted; with --path the two must be equal
    // byte for byte. The path is copied out for the bar and the messages, which come after the
    // listing.
    auto wanted = [&](uint32_t number, std::string_view path) {
        if (o.haveRow) {
            if (number != o.row) return false;
        } else if (path != o.path) {
            return false;
        }
        wantedPath.assign(path);
        return true;
    };
    bool listingFailed = false;
    int status = FindRow(o, session, wanted, &found, &row, nullptr, &listingFailed);
    if (status >= 0) return status;
    // The listing ran through without a match. This counts as a wrong request (status 2), not as a
    // failure of the filter.
    if (!found) {
        if (o.haveRow)
            FileMessage(o.archive, "no row " + std::to_string(o.row) + ": the archive lists " +
                                       std::to_string(session.rowsListed()) + " files");
        else
            FileMessage(o.archive, "no member with the path " + Shown(o.path));
        return kExitUsage;
    }

    bool startFailed = false;
    if (!o.haveOut || o.out == "-") {
        SetUpStdout();
        // The bar would mix with the member's bytes on the same terminal.
        StartProgress(!o.quiet && isatty(fileno(stderr)) && !isatty(fileno(stdout)), wantedPath);
        bool ok = ExtractRow(session, row, stdout, &startFailed);
        // Flushed before success is decided: the last block may still be in the buffer, and a full
        // disk or closed pipe shows up only when it is written.
        bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
        if (!ok || !written) {
            FileMessage(o.archive, written ? ExtractFailure(startFailed, wantedPath)
                                           : std::string("cannot write to standard output"));
            return kExitFailed;
        }
        return kExitOk;
    }

    std::string folderPath, name, reason;
    host::SplitOutputPath(o.out, &folderPath, &name);
    if (name.empty() || name == "." || name == "..") {
        FileMessage(o.out, "names a folder, not a file");
        return kExitUsage;
    }
    host::Folder folder;
    if (!folder.Open(folderPath, false, &reason)) {
        FileMessage(o.out, "cannot write there: " + reason);
        return kExitUsage;
    }
    host::PartialFile file;
    // The output is created after the member has been found, so a mistyped path or row leaves
    // nothing behind.
    if (!file.Create(folder, name, false, &reason)) {
        FileMessage(o.out, "cannot write: " + reason);
        return kExitUsage;
    }
    StartProgress(!o.quiet && isatty(fileno(stderr)), wantedPath);
    bool ok = ExtractRow(session, row, file.file(), &startFailed);
    if (ok) {
        // The bytes become OUT at this point. If the commit fails, the command fails too, although
        // the extraction itself went well.
        if (!file.Commit(&reason)) {
            FileMessage(o.out, reason);
            return kExitFailed;
        }
        return kExitOk;
    }
    std::string what = ExtractFailure(startFailed, wantedPath);
    // The failure text was built above, before Commit can put its own reason next to it. The exit
    // status is 1 whether or not the partial output could be kept.
    if (o.keepPartial) {
        if (file.Commit(&reason))
            FileMessage(o.archive, what + "; the partial output is kept in " + Shown(o.out));
        else
            FileMessage(o.archive, what + "; the partial output is lost: " + reason);
    } else {
        file.Discard();
        FileMessage(o.archive, what + "; " + Shown(o.out) + " is not written");
    }
    return kExitFailed;
}

int ExtractAll(const Options &o, Session &session) {
    bool found = false;
    uint32_t unused = 0;
    std::vector<std::string> paths;
    bool listingFailed = false;
    // The whole listing is gathered before the first member is written. A damaged archive still
    // returns -1 here with listingFailed set, so the members listed before the damage are
    // extracted.
    int status = FindRow(o, session, nullptr, &found, &unused, &paths, &listingFailed);
    if (status >= 0) return status;

    host::Folder root;
    std::string reason;
    if (!root.Open(o.dir, true, &reason)) {
        FileMessage(o.dir, "cannot use the folder: " + reason);
        return kExitUsage;
    }
    SetUpStdout();
    // Starts as failed after an incomplete listing. Later code can change it to failed but not
    // back, so success means that the listing and each of its members went through.
    int result = listingFailed ? kExitFailed : kExitOk;
    uint32_t extracted = 0;
    std::vector<std::string> components;
    for (uint32_t row = 0; row < paths.size() && !gInterrupted; ++row) {
        const std::string &path = paths[row];
        // A refused path costs that one member: the loop goes on with the next, and the final
        // status becomes 1.
        if (!host::SplitMemberPath(path, &components, &reason)) {
            FileMessage(o.archive, "refusing to extract '" + Shown(path) + "': " + reason);
            result = kExitFailed;
            continue;
        }
        // Keeps the folder reached so far alive while the pointer below refers to it; for a member
        // without folders the pointer stays on the root.
        host::Folder here;
        const host::Folder *folder = &root;
        bool ok = true;
        // Walks down one component at a time and leaves the last, the file's own name. "a/b/c.txt"
        // enters a, then b, and c.txt is created in b. The first failure ends the walk and is
        // reported below.
        for (size_t k = 0; ok && k + 1 < components.size(); ++k) {
            // A separate object is needed because from the second step on, folder points to here.
            // Filling here directly would overwrite the folder that is being entered from.
            host::Folder next;
            ok = folder->Enter(components[k], &next, &reason);
            if (ok) {
                here = std::move(next);
                folder = &here;
            }
        }
        host::PartialFile file;
        if (ok) ok = file.Create(*folder, components.back(), true, &reason);
        if (!ok) {
            FileMessage(o.archive, "refusing to extract '" + Shown(path) + "': " + reason);
            result = kExitFailed;
            continue;
        }
        StartProgress(!o.quiet && isatty(fileno(stderr)), path);
        bool startFailed = false;
        if (!ExtractRow(session, row, file.file(), &startFailed)) {
            file.Discard();
            FileMessage(o.archive, ExtractFailure(startFailed, path));
            result = kExitFailed;
            continue;
        }
        if (!file.Commit(&reason)) {
            FileMessage(o.archive, Shown(path) + ": " + reason);
            result = kExitFailed;
            continue;
        }
        ++extracted;
        if (!o.quiet) {
            std::string line;
            host::AppendDisplayText(path, &line);
            line.push_back('\n');
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
    }
    // The loop ends quietly on Ctrl-C, so the status is set here. This also covers an interrupt
    // after the last member, when no extraction reported it.
    if (gInterrupted) {
        FileMessage(o.archive, "interrupted");
        result = kExitFailed;
    }
    // Counts committed files against listed ones: with three members, one of them refused, it says
    // "2 of 3 files extracted" and the status is 1.
    if (!o.quiet)
        std::printf("%u of %zu %s extracted to %s\n", extracted, paths.size(),
                    paths.size() == 1 ? "file" : "files", Shown(o.dir).c_str());
    std::fflush(stdout);
    return result;
}

int RunExtract(const Options &o, const host::Plugin &plugin) {
    InstallInterruptHandler();
    Session session(plugin);
    // No refusal object is asked for: extract has no --json, and its standard output may be the
    // member's bytes.
    int early = OpenArchive(o, session, false);
    if (early >= 0) return early;
    return o.all ? ExtractAll(o, session) : ExtractOne(o, session);
}

// ---------------------------------------------------------------- info ---

// The host's names of the file types it hands the plug-in.
const char *TypeName(uint32_t id) {
    switch (id) {
    case FLT_TYPE_COMPRESS: return "UNIX Compress";
    case FLT_TYPE_TAR: return "Tar";
    default: return "unknown";
    }
}

// Reads a little-endian number from the highest byte down: the bytes 34 12 (hex) give 0x12, then
// 0x1234. Working byte by byte, it does not depend on the host's byte order or on alignment. The
// result holds four bytes at most.
uint32_t Little(const uint8_t *p, size_t bytes) {
    uint32_t v = 0;
    for (size_t i = bytes; i > 0; --i) v = (v << 8) | p[i - 1];
    return v;
}

int RunInfo(const Options &o, const host::Plugin &plugin, const std::string &pluginPath) {
    SetUpStdout();
    // Enough for any answer: query 7 writes two bytes per file type, and
    // query 6 counts at most 65535 of them.
    std::vector<uint8_t> buffer(2 * 65536 + 16);
    auto ask = [&](uint16_t code) {
        // All queries share the buffer. Clearing it keeps a short or missing answer from being
        // read together with the remains of the previous one.
        std::fill(buffer.begin(), buffer.end(), 0);
        return plugin.GetInfo(buffer.data(), code) != 0;
    };
    // Copies the answer out of the shared buffer, up to the first NUL or the limit, so an
    // unterminated text ends as well.
    auto text = [&](size_t limit) {
        return std::string(reinterpret_cast<const char *>(buffer.data()),
                           strnlen(reinterpret_cast<const char *>(buffer.data()), limit));
    };
    // Queries 1 to 13: 12 and 13 answer 32-bit values, 8 and 9 texts, 7 a
    // list; the others 16-bit values.
    uint32_t numbers[14] = {};
    // Indexed by query number, so entry 0 stays unused. It tells a query that answered 0 from one
    // that did not answer, which the JSON form leaves out.
    bool answered[14] = {};
    for (uint16_t q = 1; q <= 13; ++q) {
        if (q == 7 || q == 8 || q == 9) continue;
        answered[q] = ask(q);
        numbers[q] = Little(buffer.data(), q >= 12 ? 4 : 2);
    }
    // The date is copied before query 9 overwrites the buffer with the time.
    answered[8] = ask(8);
    const std::string date = text(64);
    answered[9] = ask(9);
    const std::string time = text(64);
    answered[7] = ask(7);
    std::vector<uint32_t> ids;
    // The list has no count of its own; query 6, asked in the loop above, supplies it. At the
    // largest count, 65535, the last id is read from offset 131068, inside the 131088 bytes of the
    // buffer. Without an answer to query 7 the list stays empty.
    for (uint32_t i = 0; answered[7] && i < numbers[6]; ++i) ids.push_back(Little(&buffer[2 * i], 2));

    std::string out;
    if (o.json) {
        out += "{\"plugin\": ";
        host::AppendJsonString(pluginPath, &out);
        out += ", \"build_date\": ";
        host::AppendJsonString(date, &out);
        out += ", \"build_time\": ";
        host::AppendJsonString(time, &out);
        out += ", \"types\": [";
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i) out += ", ";
            out += "{\"id\": " + std::to_string(ids[i]) + ", \"name\": ";
            host::AppendJsonString(TypeName(ids[i]), &out);
            out += "}";
        }
        out += "], \"save_data_size\": " + std::to_string(numbers[1]);
        out += ", \"instance_data_size\": " + std::to_string(numbers[2]);
        out += ", \"queries\": {";
        bool first = true;
        for (uint16_t q = 1; q <= 13; ++q) {
            // Skipped queries add no comma either, because first changes only once an entry is
            // really written.
            if (q == 7 || q == 8 || q == 9 || !answered[q]) continue;
            if (!first) out += ", ";
            first = false;
            out += "\"" + std::to_string(q) + "\": " + std::to_string(numbers[q]);
        }
        out += "}}\n";
    } else {
        out += "plug-in:        " + Shown(pluginPath) + "\n";
        out += "built:          " + Shown(date) + " " + Shown(time) + "\n";
        out += "file types:     " + std::to_string(ids.size()) + "\n";
        for (uint32_t id : ids) out += "  " + std::to_string(id) + "  " + TypeName(id) + "\n";
        out += "save data:      " + std::to_string(numbers[1]) + " bytes\n";
        out += "instance data:  " + std::to_string(numbers[2]) + " bytes\n";
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(numbers[12]));
        out += "other answers:  3=" + std::to_string(numbers[3]) + " 4=" + std::to_string(numbers[4]) +
               " 5=" + std::to_string(numbers[5]) + " 10=" + std::to_string(numbers[10]) +
               " 11=" + std::to_string(numbers[11]) + " 12=" + hex +
               " 13=" + std::to_string(numbers[13]) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char **argv) {
#if defined(_WIN32)
    // Lines end in "\n" and extracted bytes pass unchanged, as on POSIX.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc < 2) {
        std::fputs(kMainHelp, stderr);
        return kExitUsage;
    }
    // These forms stand in place of a command and are handled before the command check, which
    // would call them unknown.
    std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        std::fputs(kMainHelp, stdout);
        return kExitOk;
    }
    if (first == "--version") {
        std::printf("flthost %s\n", TARFLT_VERSION);
        return kExitOk;
    }
    Options o;
    o.command = first;
    if (first != "list" && first != "extract" && first != "info") {
        Message("unknown command '" + Shown(first) + "' (see flthost --help)");
        return kExitUsage;
    }
    std::string error;
    if (!ParseOptions(argc, argv, &o, &error)) {
        Message(o.command + ": " + error + " (see flthost " + o.command + " --help)");
        return kExitUsage;
    }
    // Answered before the plug-in is loaded, so help works where no plug-in is installed. The
    // command was checked above, so the last choice can only be info.
    if (o.help) {
        std::fputs(o.command == "list" ? kListHelp : o.command == "extract" ? kExtractHelp : kInfoHelp,
                   stdout);
        return kExitOk;
    }
    host::Plugin plugin;
    std::string pluginPath;
    // The plug-in's path is handed back for info to show; a plug-in that cannot be loaded ends
    // with status 2, like an unreadable file.
    if (!LoadThePlugin(o, argv[0], &plugin, &pluginPath)) return kExitUsage;
    int status;
    if (o.command == "list") status = RunList(o, plugin);
    else if (o.command == "extract") status = RunExtract(o, plugin);
    else status = RunInfo(o, plugin, pluginPath);
    // The plug-in stays loaded until the process ends: the session released
    // everything it held, and unloading gains nothing here.
    return status;
}
