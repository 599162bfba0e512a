// The options of flthost in one table, which the parser reads and the help
// of each command is made from.
#include "options.h"

#include "text.h"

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

// The commands, as bits of a set.
enum CommandBit : unsigned { kList = 1, kExtract = 2, kInfo = 4, kEveryCommand = 7 };

// What an option takes after it, and what of it is sound.
enum class Argument {
    None,      // nothing: a flag
    Text,      // any text
    Name,      // a text that is not empty
    Count,     // a decimal number up to 4294967295
    Row,       // a decimal number below 4294967295 (that one names no row)
    FileType,  // 'compress' or 'tar'
};

// One option: how it is spelled, what it takes and where that lands, and
// how the help of each command shows it.
struct OptionSpec {
    const char *name;               // "--page-size", "-o": the name in messages
    const char *alias;              // another spelling ("-h"), or null
    Argument argument;
    unsigned commands;              // the commands that take it
    bool Options::*given;           // set when it is given (a flag's value), or null
    std::string Options::*text;     // where a text lands, or null
    uint32_t Options::*number;      // where a number lands, or null
    const char *wants;              // what a bad value is told it should be: "a row number"
    const char *label;              // the option in the help: "--page-size N"
    const char *help;               // its line(s) in the help, '\n' between lines, or null
    unsigned describedIn;           // the commands whose help gives that line
    unsigned asForList;             // the commands whose help refers to the line of 'list'
};

// In this order the help of each command shows them.
constexpr OptionSpec kOptions[] = {
    {"--help", "-h", Argument::None, kEveryCommand, &Options::help, nullptr, nullptr, nullptr,
     nullptr, nullptr, 0, 0},
    {"--json", nullptr, Argument::None, kList | kInfo, &Options::json, nullptr, nullptr, nullptr,
     "--json", "JSON Lines: a header object, one object per row, an end object", kList, 0},
    {"--page-size", nullptr, Argument::Count, kList, nullptr, nullptr, &Options::pageSize,
     "a number of rows", "--page-size N",
     "rows per call of the plug-in (default 100; 0: the whole listing\n"
     "in one call); the position is saved and restored between calls",
     kList, 0},
    {"-o", nullptr, Argument::Name, kExtract, &Options::haveOut, &Options::out, nullptr,
     "a file name", "-o OUT",
     "write to OUT (by default, or with -o -, to standard output); OUT is\n"
     "written under a temporary name and renamed when complete (a device\n"
     "or FIFO is written to in place)",
     kExtract, 0},
    {"--keep-partial", nullptr, Argument::None, kExtract, &Options::keepPartial, nullptr, nullptr,
     nullptr, "--keep-partial", "on a failure keep what was written as OUT (it is removed otherwise)",
     kExtract, 0},
    {"--all", nullptr, Argument::None, kExtract, &Options::all, nullptr, nullptr, nullptr,
     "--all -C DIR",
     "extract every member below DIR, creating folders; paths that are\n"
     "absolute, hold '..' or pass through a symbolic link are refused",
     kExtract, 0},
    // Shown with --all, which it goes with.
    {"-C", nullptr, Argument::Name, kExtract, &Options::haveDir, &Options::dir, nullptr,
     "a folder", nullptr, nullptr, 0, 0},
    {"--quiet", nullptr, Argument::None, kExtract, &Options::quiet, nullptr, nullptr, nullptr,
     "--quiet", "no progress bar and no list of extracted files", kExtract, 0},
    {"--row", nullptr, Argument::Row, kExtract, &Options::haveRow, nullptr, &Options::row,
     "a row number", nullptr, nullptr, 0, 0},
    {"--path", nullptr, Argument::Text, kExtract, &Options::havePath, &Options::path, nullptr,
     nullptr, nullptr, nullptr, 0, 0},
    {"--type", nullptr, Argument::FileType, kList | kExtract, nullptr, &Options::type, nullptr,
     "'compress' or 'tar'", "--type T",
     "take the file as 'compress' or 'tar' instead of recognising it", kList, kExtract},
    {"--filter", nullptr, Argument::Text, kEveryCommand, nullptr, &Options::filter, nullptr,
     nullptr, "--filter LIB", "the plug-in to load (default: the one beside flthost)", kList,
     kExtract},
};

// Where a description starts in an option's line of the help.
constexpr size_t kHelpLabelColumns = 18;

// One command: its name, and its help around the lines of its options.
struct CommandSpec {
    const char *name;
    unsigned bit;
    bool takesArchive;
    const char *intro;  // the usage and what it does, before the lines of the options
    const char *outro;  // after them
};

constexpr CommandSpec kCommands[] = {
    {"list", kList, true,
     "Usage: flthost list ARCHIVE [--json] [--page-size N] [--type compress|tar] [--filter LIB]\n"
     "Lists the members of ARCHIVE as they come: Path, Size, Modified (the date and time\n"
     "in UTC, to even seconds), User, Group (one column, the file's name, for a compressed\n"
     "file that holds no tar archive), then the number of files.\n"
     "ARCHIVE '-' is standard input. A pipe, or any input that cannot seek, is first\n"
     "copied to a temporary file (in TMPDIR; on Windows in TMP or TEMP), removed when\n"
     "flthost ends.\n"
     "\n",
     "\n"
     "User and Group show the names of a ustar, pax or GNU-format header (the id in\n"
     "decimal where a name is empty); an old-format header gives UID and GID, the\n"
     "header's numeric fields as they stand.\n" FLTHOST_LIMITS_HELP},
    {"extract", kExtract, true,
     "Usage: flthost extract ARCHIVE (--row N | --path P) [-o OUT] [--quiet] [--keep-partial]\n"
     "       flthost extract ARCHIVE --all -C DIR [--quiet]\n"
     "Writes the bytes of a listed member: row N as 'flthost list' numbers it (from 0), or\n"
     "the first row whose path is P. A compressed file that holds no tar archive has one\n"
     "row, 0, its whole content. ARCHIVE '-' is standard input, as for 'flthost list'.\n"
     "\n",
     "\n"
     "Files written get the member's modification time from the listing (UTC, to even\n"
     "seconds); the content of a compressed file that holds no tar archive gets the time\n"
     "of the .Z file. A progress bar with the bytes written appears on standard error when\n"
     "it is a terminal; Ctrl-C stops the extraction cleanly (exit status 1).\n" FLTHOST_LIMITS_HELP},
    {"info", kInfo, false,
     "Usage: flthost info [--json] [--filter LIB]\n"
     "Shows what the plug-in's information queries answer: its build date and time, the\n"
     "file types it takes and the size of the save data.\n",
     ""},
};

const CommandSpec *FindCommand(const std::string &name) {
    for (const CommandSpec &c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// The option spelled `name` that `command` takes, or null.
const OptionSpec *FindOption(const std::string &name, unsigned command) {
    for (const OptionSpec &opt : kOptions)
        if ((opt.commands & command) != 0 &&
            (name == opt.name || (opt.alias != nullptr && name == opt.alias)))
            return &opt;
    return nullptr;
}

// Appends "  LABEL  HELP" to *out, the label padded to its column and each
// further line of the help indented to the same column.
void AppendOptionHelp(const OptionSpec &opt, std::string *out) {
    const std::string label = opt.label;
    out->append("  ").append(label);
    out->append(label.size() < kHelpLabelColumns ? kHelpLabelColumns - label.size() : 1, ' ');
    for (const char *c = opt.help; *c != '\0'; ++c) {
        out->push_back(*c);
        if (*c == '\n') out->append(2 + kHelpLabelColumns, ' ');
    }
    out->push_back('\n');
}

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

// Splits the option `arg` into its name and a value given with it
// (--name=value, -oVALUE); false when none is (--name, -o).
bool SplitOption(const std::string &arg, std::string *name, std::string *value) {
    if (arg.compare(0, 2, "--") == 0) {
        const size_t eq = arg.find('=');
        *name = arg.substr(0, eq);
        if (eq == std::string::npos) return false;
        *value = arg.substr(eq + 1);
        return true;
    }
    *name = arg.substr(0, 2);
    if (arg.size() <= 2) return false;
    *value = arg.substr(2);
    return true;
}

// Stores `value` of the option `opt` in `o`. An error when the value is
// not one the option takes, else "".
std::string TakeValue(const OptionSpec &opt, const std::string &value, Options *o) {
    bool sound = true;
    uint32_t number = 0;
    switch (opt.argument) {
    case Argument::None:
    case Argument::Text:
        break;
    case Argument::Name:
        sound = !value.empty();
        break;
    case Argument::Count:
        sound = ParseNumber(value, &number);
        break;
    case Argument::Row:
        sound = ParseNumber(value, &number) && number != 0xFFFFFFFFu;
        break;
    case Argument::FileType:
        sound = value == "compress" || value == "tar";
        break;
    }
    if (opt.text) o->*opt.text = value;
    if (sound && opt.number) o->*opt.number = number;
    if (sound) return std::string();
    std::string error = std::string(opt.name) + " wants " + opt.wants;
    if (opt.argument != Argument::Name) error += ", not '" + host::Shown(value) + "'";
    return error;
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

bool IsCommand(const std::string &name) { return FindCommand(name) != nullptr; }

std::string CommandHelp(const std::string &command) {
    const CommandSpec *c = FindCommand(command);
    if (!c) return std::string();
    std::string help = c->intro;
    // Options that this command takes as 'list' does share one line.
    std::string asForList;
    for (const OptionSpec &opt : kOptions) {
        if (opt.describedIn & c->bit) AppendOptionHelp(opt, &help);
        if (opt.asForList & c->bit) asForList.append(asForList.empty() ? "" : ", ").append(opt.label);
    }
    if (!asForList.empty()) help.append("  ").append(asForList).append("   as for 'flthost list'\n");
    return help.append(c->outro);
}

ParseResult ParseOptions(int argc, char **argv) {
    ParseResult result;
    Options &o = result.options;
    std::string &error = result.error;
    o.command = argc > 1 ? argv[1] : "";
    const CommandSpec *command = FindCommand(o.command);
    const unsigned bit = command ? command->bit : 0;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (command && !command->takesArchive) {
                error = "'" + o.command + "' takes no file ('" + host::Shown(arg) + "')";
                return result;
            }
            if (o.haveArchive) {
                error = "one ARCHIVE only ('" + host::Shown(arg) + "' is another)";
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
        std::string name, value;
        const bool inlineValue = SplitOption(arg, &name, &value);
        const OptionSpec *opt = FindOption(name, bit);
        if (!opt) {
            error = "unknown option '" + host::Shown(arg) + "' for '" + o.command + "'";
            return result;
        }
        if (opt->argument == Argument::None && inlineValue) {
            error = "option " + name + " takes no value";
            return result;
        }
        if (opt->argument != Argument::None && !inlineValue) {
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return result;
            }
            value = argv[++i];
        }
        if (opt->given) o.*opt->given = true;
        if (opt->argument != Argument::None) error = TakeValue(*opt, value, &o);
        if (!error.empty()) return result;
    }
    if (!o.help) error = CheckCombination(o);
    return result;
}

}  // namespace flthost
