// The command line of flthost: the options of each command, their help
// texts and the parser.
//
//   flthost list ARCHIVE [--json] [--page-size N] [--type compress|tar] [--filter LIB]
//   flthost extract ARCHIVE (--row N | --path P) [-o OUT] [--quiet] [--keep-partial]
//   flthost extract ARCHIVE --all -C DIR [--quiet]
//   flthost info [--json] [--filter LIB]
//
// ARCHIVE "-" is standard input. Options may stand before or after ARCHIVE;
// "--" ends them.
#pragma once

#include <cstdint>
#include <string>

namespace flthost {

// Rows per FltStreamRead call when --page-size is not given: a screenful or
// a few, as a paging viewer asks for them.
constexpr uint32_t kDefaultPageSize = 100;

struct Options {
    std::string command;  // "list", "extract" or "info"
    std::string archive;
    bool haveArchive = false;
    bool help = false;
    bool json = false;
    uint32_t pageSize = kDefaultPageSize;
    std::string type;     // "", "compress" or "tar"
    std::string filter;
    bool haveRow = false;
    uint32_t row = 0;
    bool havePath = false;
    std::string path;
    bool haveOut = false;
    std::string out;
    bool quiet = false;
    bool keepPartial = false;
    bool all = false;
    bool haveDir = false;
    std::string dir;

    bool ToStandardOutput() const { return !haveOut || out == "-"; }
};

// The options of `command` (argv[1]) from argv[2] on, or the usage error.
struct ParseResult {
    Options options;
    std::string error;  // empty when the command line is sound
};
ParseResult ParseOptions(int argc, char **argv);

// True for the commands flthost knows.
bool IsCommand(const std::string &name);

// The help of flthost as a whole, and of one command.
extern const char kMainHelp[];
std::string CommandHelp(const std::string &command);

}  // namespace flthost
