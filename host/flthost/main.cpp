// flthost: the reference viewer host as a terminal command.
//
// It loads the plug-in the way a viewer does (FltGetRtns with host version
// 22, a FilterProc per file, the output routines installed), recognises the
// file type itself, lists an archive page by page with the save data kept
// between calls, and extracts listed members through FltDoSpecial. Each
// command lives in its own file (list.cpp, extract.cpp, info.cpp); the
// options are in options.cpp, what they share in cli.cpp.
//
// Exit status: 0 done; 1 the filter reported a failure, an output could not
// be written, or Ctrl-C; 2 a usage error or a file that cannot be read; 3
// the open refused the file.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "os.h"

#ifndef TARFLT_VERSION
#define TARFLT_VERSION "unknown"
#endif

int main(int rawArgc, char **rawArgv) {
    using namespace flthost;
    // Lines end in "\n" and extracted bytes pass unchanged, as on POSIX.
    host::SetBinaryStandardStreams();
    host::InstallInterruptHandler();
    // The arguments as UTF-8 on Win32 (from the UTF-16 command line).
    std::vector<std::string> args = host::CommandLineArguments(rawArgc, rawArgv);
    std::vector<char *> pointers;
    for (std::string &a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const int argc = static_cast<int>(args.size());
    char **argv = pointers.data();
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc < 2) {
        host::WriteText(stderr, kMainHelp);
        return kExitUsage;
    }
    if (first == "--help" || first == "-h" || first == "help") {
        return PutOut(kMainHelp) && FlushStdout() ? kExitOk : kExitFailed;
    }
    if (first == "--version") {
        return PutOut(std::string("flthost ") + TARFLT_VERSION + "\n") && FlushStdout()
                   ? kExitOk
                   : kExitFailed;
    }
    if (!IsCommand(first)) {
        Message("unknown command '" + Shown(first) + "' (see flthost --help)");
        return kExitUsage;
    }
    const ParseResult parsed = ParseOptions(argc, argv);
    const Options &o = parsed.options;
    if (!parsed.error.empty()) {
        Message(o.command + ": " + parsed.error + " (see flthost " + o.command + " --help)");
        return kExitUsage;
    }
    if (o.help) return PutOut(CommandHelp(o.command)) && FlushStdout() ? kExitOk : kExitFailed;
    host::Plugin plugin;
    std::string pluginPath;
    if (!LoadThePlugin(o, argv[0], &plugin, &pluginPath)) return kExitUsage;
    // The plug-in stays loaded until the process ends: the session released
    // everything it held, and unloading gains nothing here.
    if (o.command == "list") return RunList(o, plugin);
    if (o.command == "extract") return RunExtract(o, plugin);
    return RunInfo(o, plugin, pluginPath);
}
