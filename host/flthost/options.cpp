#include "options.h"

#include "cli.h"

namespace flthost {

// The limits of the plug-in, each with what the user sees; the main help
// and the help of list and extract end with them. A macro, so that the
// texts are joined as literals.
#define FLTHOST_LIMITS_HELP                                                                  \
    "\n"                                                                                     \
    "Limits:\n"                                                                              \
    "  - A file of 4 GiB or more (a plain .tar, or a .Z) is refused as too large (exit\n"    \
    "    status 2): the positions in a file are 32-bit. A .tar.Z smaller than that whose\n"  \
    "    content passes 4 GiB is read, unless 4 GiB of it follow the last clear code of\n"   \
    "    the compressed stream: the listing then stops there (exit status 1).\n"            \
    "  - A member of 4 GiB or more is listed with the size 4294967295 (a row's size is\n"    \
    "    32-bit); it extracts whole.\n"                                                      \
    "  - Times are listed, and set on extracted files, in even seconds from 1980 to 2106:\n" \
    "    a time before 1970 as 1980-01-01 00:00:00, a time from 1970 to 1979 as\n"          \
    "    1980-01-01 at its own time of day, a time after 2106-02-07 06:28:15 as\n"          \
    "    2106-02-07 06:28:14.\n"                                                             \
    "  - Paths and link names are kept whole up to 32767 bytes, user and group names up\n"  \
    "    to 255 bytes. A member with a longer one ends the listing there (exit status 1);\n" \
    "    nothing is shown cut. A path the system cannot create is not extracted, with\n"    \
    "    the system's reason (exit status 1).\n"

const char kMainHelp[] =
    "Usage: flthost COMMAND [OPTIONS]\n"
    "Lists and extracts tar archives (plain or compress .Z) through the tarflt plug-in,\n"
    "as a viewer host does. ARCHIVE may be '-' for standard input, or a pipe.\n"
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
    "3 the plug-in refused the file.\n" FLTHOST_LIMITS_HELP;

namespace {

const char kListHelp[] =
    "Usage: flthost list ARCHIVE [--json] [--page-size N] [--type compress|tar] [--filter LIB]\n"
    "Lists the members of ARCHIVE as they come: Path, Size, Modified (the date and time\n"
    "in UTC, to even seconds), User, Group (one column, the file's name, for a compressed\n"
    "file that holds no tar archive), then the number of files.\n"
    "ARCHIVE '-' is standard input. A pipe, or any input that cannot seek, is first\n"
    "copied to a temporary file (in TMPDIR; on Windows in TMP or TEMP), removed when\n"
    "flthost ends.\n"
    "\n"
    "  --json            JSON Lines: a header object, one object per row, an end object\n"
    "  --page-size N     rows per call of the plug-in (default 100; 0: the whole listing\n"
    "                    in one call); the position is saved and restored between calls\n"
    "  --type T          take the file as 'compress' or 'tar' instead of recognising it\n"
    "  --filter LIB      the plug-in to load (default: the one beside flthost)\n"
    "\n"
    "User and Group show the names of a ustar, pax or GNU-format header (the id in\n"
    "decimal where a name is empty); an old-format header gives UID and GID, the\n"
    "header's numeric fields as they stand.\n" FLTHOST_LIMITS_HELP;

const char kExtractHelp[] =
    "Usage: flthost extract ARCHIVE (--row N | --path P) [-o OUT] [--quiet] [--keep-partial]\n"
    "       flthost extract ARCHIVE --all -C DIR [--quiet]\n"
    "Writes the bytes of a listed member: row N as 'flthost list' numbers it (from 0), or\n"
    "the first row whose path is P. A compressed file that holds no tar archive has one\n"
    "row, 0, its whole content. ARCHIVE '-' is standard input, as for 'flthost list'.\n"
    "\n"
    "  -o OUT            write to OUT (by default, or with -o -, to standard output); OUT is\n"
    "                    written under a temporary name and renamed when complete (a device\n"
    "                    or FIFO is written to in place)\n"
    "  --keep-partial    on a failure keep what was written as OUT (it is removed otherwise)\n"
    "  --all -C DIR      extract every member below DIR, creating folders; paths that are\n"
    "                    absolute, hold '..' or pass through a symbolic link are refused\n"
    "  --quiet           no progress bar and no list of extracted files\n"
    "  --type T, --filter LIB   as for 'flthost list'\n"
    "\n"
    "Files written get the member's modification time from the listing (UTC, to even\n"
    "seconds); the content of a compressed file that holds no tar archive gets the time\n"
    "of the .Z file. A progress bar with the bytes written appears on standard error when\n"
    "it is a terminal; Ctrl-C stops the extraction cleanly (exit status 1).\n" FLTHOST_LIMITS_HELP;

const char kInfoHelp[] =
    "Usage: flthost info [--json] [--filter LIB]\n"
    "Shows what the plug-in's information queries answer: its build date and time, the\n"
    "file types it takes and the size of the save data.\n";

bool ParseNumber(const std::string &text, uint32_t *value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// The rules between options, once all are read: an error or "".
std::string CheckCombination(const Options &o) {
    const bool list = o.command == "list", extract = o.command == "extract";
    if ((list || extract) && !o.haveArchive) return "'" + o.command + "' needs an ARCHIVE";
    if (!extract) return std::string();
    int targets = (o.haveRow ? 1 : 0) + (o.havePath ? 1 : 0) + (o.all ? 1 : 0);
    if (targets != 1) return "'extract' needs exactly one of --row N, --path P and --all";
    if (o.all && !o.haveDir) return "--all needs -C DIR";
    if (o.all && (o.haveOut || o.keepPartial))
        return "--all writes below -C DIR; -o and --keep-partial are for one member";
    if (!o.all && o.haveDir) return "-C DIR goes with --all; use -o OUT for one member";
    if (o.keepPartial && o.ToStandardOutput()) return "--keep-partial goes with -o OUT";
    return std::string();
}

}  // namespace

bool IsCommand(const std::string &name) {
    return name == "list" || name == "extract" || name == "info";
}

const char *CommandHelp(const std::string &command) {
    return command == "list" ? kListHelp : command == "extract" ? kExtractHelp : kInfoHelp;
}

ParseResult ParseOptions(int argc, char **argv) {
    ParseResult result;
    Options &o = result.options;
    std::string &error = result.error;
    o.command = argc > 1 ? argv[1] : "";
    const bool list = o.command == "list", extract = o.command == "extract",
               info = o.command == "info";
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (info) {
                error = "'info' takes no file ('" + Shown(arg) + "')";
                return result;
            }
            if (o.haveArchive) {
                error = "one ARCHIVE only ('" + Shown(arg) + "' is another)";
                return result;
            }
            o.archive = arg;
            o.haveArchive = true;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // --name=value, --name value, -o VALUE, -oVALUE.
        std::string name = arg, value;
        bool inlineValue = false;
        if (arg.compare(0, 2, "--") == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                inlineValue = true;
            }
        } else if (arg.size() > 2) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
            inlineValue = true;
        }
        auto takeValue = [&](std::string *out) {
            if (inlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        auto flag = [&](bool *out) {
            if (inlineValue) {
                error = "option " + name + " takes no value";
                return false;
            }
            *out = true;
            return true;
        };
        bool known = true, ok = true;
        if (name == "--help" || name == "-h") {
            ok = flag(&o.help);
        } else if (name == "--json" && (list || info)) {
            ok = flag(&o.json);
        } else if (name == "--page-size" && list) {
            std::string v;
            ok = takeValue(&v);
            if (ok && !ParseNumber(v, &o.pageSize)) {
                error = "--page-size wants a number of rows, not '" + Shown(v) + "'";
                ok = false;
            }
        } else if (name == "--type" && (list || extract)) {
            ok = takeValue(&o.type);
            if (ok && o.type != "compress" && o.type != "tar") {
                error = "--type wants 'compress' or 'tar', not '" + Shown(o.type) + "'";
                ok = false;
            }
        } else if (name == "--filter") {
            ok = takeValue(&o.filter);
        } else if (name == "--row" && extract) {
            std::string v;
            ok = takeValue(&v);
            if (ok && (!ParseNumber(v, &o.row) || o.row == 0xFFFFFFFFu)) {
                error = "--row wants a row number, not '" + Shown(v) + "'";
                ok = false;
            }
            o.haveRow = true;
        } else if (name == "--path" && extract) {
            ok = takeValue(&o.path);
            o.havePath = true;
        } else if (name == "-o" && extract) {
            ok = takeValue(&o.out);
            o.haveOut = true;
            if (ok && o.out.empty()) {
                error = "-o wants a file name";
                ok = false;
            }
        } else if (name == "-C" && extract) {
            ok = takeValue(&o.dir);
            o.haveDir = true;
            if (ok && o.dir.empty()) {
                error = "-C wants a folder";
                ok = false;
            }
        } else if (name == "--quiet" && extract) {
            ok = flag(&o.quiet);
        } else if (name == "--keep-partial" && extract) {
            ok = flag(&o.keepPartial);
        } else if (name == "--all" && extract) {
            ok = flag(&o.all);
        } else {
            known = false;
        }
        if (!known) {
            error = "unknown option '" + Shown(arg) + "' for '" + o.command + "'";
            return result;
        }
        if (!ok) return result;
    }
    if (!o.help) error = CheckCombination(o);
    return result;
}

}  // namespace flthost
