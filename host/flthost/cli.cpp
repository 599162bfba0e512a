#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "files.h"
#include "input.h"
#include "os.h"
#include "text.h"

// Where the plug-in lies relative to an installed flthost, when it is not
// beside it (a POSIX install puts programs in bin/ and libraries in lib/).
#ifndef TARFLT_PLUGIN_RELDIR
#define TARFLT_PLUGIN_RELDIR "../lib"
#endif

namespace flthost {
namespace {

// Standard output buffer when it is not a terminal: rows are small, and
// writing them in large blocks keeps a long listing cheap. 64 KiB already
// makes a write call rare (one per 800 rows or 8 extraction pieces); a
// larger buffer only adds to peak memory as a long listing fills it.
constexpr size_t kStdoutBufferBytes = 64 * 1024;

// The longest path or link name, and user or group name, that the plug-in
// keeps whole: a member with a longer one ends the listing.
constexpr uint32_t kPluginPathLimit = FLT_PATH_CHARS - 1;
constexpr uint32_t kPluginOwnerLimit = FLT_OWNER_CHARS - 1;

// errno of the first write to standard output that failed, or 0.
int gStdoutError = 0;

bool Exists(const std::string &path) {
    host::InputHandle input;
    std::string reason;
    if (!host::OpenInputFile(path, &input, &reason)) return false;
    std::fclose(input.file);
    return true;
}

std::string Plural(uint32_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void Message(const std::string &text) {
    std::fflush(stdout);
    host::WriteText(stderr, std::string(kProgram) + ": " + text + "\n");
}

void FileMessage(const std::string &file, const std::string &text) {
    Message(Shown(file) + ": " + text);
}

std::string ArchiveLabel(const Options &o) {
    return o.archive == host::kStandardInputName ? "standard input" : o.archive;
}

void SetUpStdout(bool ownBlocks) {
    static bool done = false;
    if (done) return;
    done = true;
    if (host::IsTerminal(stdout)) {
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    } else if (ownBlocks) {
        // Blocks that the caller gathered go to the system as they are: a
        // buffer would only copy each of them once more.
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    } else {
        // The C library takes the size only along with a buffer of ours; it
        // lives until the process ends, past the final flush.
        static char *buffer = new char[kStdoutBufferBytes];
        std::setvbuf(stdout, buffer, _IOFBF, kStdoutBufferBytes);
    }
}

bool PutOut(std::string_view text) {
    if (host::WriteText(stdout, text)) return true;
    if (gStdoutError == 0) gStdoutError = errno != 0 ? errno : EIO;
    return false;
}

bool FlushStdout() {
    errno = 0;
    bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout) && gStdoutError == 0;
    if (!ok && errno == 0) errno = gStdoutError != 0 ? gStdoutError : EIO;
    return ok;
}

bool LoadThePlugin(const Options &o, const char *argv0, host::Plugin *plugin, std::string *used) {
    std::vector<std::string> candidates;
    if (!o.filter.empty()) {
        candidates.push_back(o.filter);
    } else {
        std::string self = host::ExecutablePath();
        if (self.empty() && argv0) self = argv0;
        std::string folder, name;
        host::SplitOutputPath(self, &folder, &name);
        candidates.push_back(host::JoinPath(folder, host::PluginFileName()));
        candidates.push_back(
            host::JoinPath(host::JoinPath(folder, TARFLT_PLUGIN_RELDIR), host::PluginFileName()));
    }
    std::string chosen = candidates[0];
    for (const std::string &c : candidates)
        if (Exists(c)) {
            chosen = c;
            break;
        }
    // dlopen searches the library path for a bare name; a file here is meant.
    if (!host::kWindowsPaths && chosen.find('/') == std::string::npos) chosen = "./" + chosen;
    std::string error;
    if (!host::LoadPlugin(chosen, plugin, &error)) {
        Message("cannot load the plug-in " + Shown(chosen) + ": " + Shown(error));
        return false;
    }
    *used = chosen;
    return true;
}

OpenResult OpenArchive(const Options &o, host::Session &session, bool jsonRefusal) {
    OpenResult result;
    const std::string label = ArchiveLabel(o);
    if (!session.Allocated()) {
        FileMessage(label, "the plug-in could not allocate its record");
        result.exit = kExitFailed;
        return result;
    }
    host::ArchiveInput input = host::OpenArchiveInput(o.archive);
    if (input.status != host::InputStatus::Ok) {
        FileMessage(label, input.reason);
        result.exit = input.status == host::InputStatus::Interrupted ? kExitFailed : kExitUsage;
        return result;
    }
    result.haveInputTime = input.haveTime;
    result.inputTime = input.mtime;
    std::string error;
    if (!session.UseInput(&input, &error)) {
        FileMessage(label, "cannot open: " + error);
        result.exit = kExitUsage;
        return result;
    }
    uint16_t typeId = o.type == "compress" ? FLT_TYPE_COMPRESS
                      : o.type == "tar"    ? FLT_TYPE_TAR
                                           : host::RecogniseType(session.signature());
    int16_t status = session.Open(typeId, host::BaseName(o.archive));
    if (status != FLT_OPEN_OK) {
        if (jsonRefusal) PutOut("{\"refused\": " + std::to_string(status) + "}\n");
        FileMessage(label, "refused (status " + std::to_string(status) + "): " +
                               host::ExplainRefusal(status, typeId, session.signature()));
        result.exit = kExitRefused;
        return result;
    }
    session.Section();
    result.ready = true;
    return result;
}

std::string ListingProblem(const host::Session &session, host::ListEnd end,
                           const std::string &lastPath) {
    const uint32_t rows = session.rowsListed();
    if (end == host::ListEnd::Interrupted) return "interrupted after " + Plural(rows, "file", "files");
    if (end == host::ListEnd::Stalled)
        return "the plug-in stopped making progress after " + Plural(rows, "file", "files");
    // Routine 20 and then the end of the listing: the plug-in met a member
    // whose texts it cannot show whole, and stopped there rather than cut them.
    if (end == host::ListEnd::Failed && session.failures() > 0 && session.ended()) {
        std::string text = "the listing stopped after " + Plural(rows, "file", "files");
        if (rows > 0) text += " (last: " + Shown(lastPath) + ")";
        return text + (rows > 0 ? ": a member after it" : ": a member") +
               " has a path or link name longer than " +
               std::to_string(kPluginPathLimit) + " bytes or a user or group name longer than " +
               std::to_string(kPluginOwnerLimit) + " bytes, which the plug-in does not show cut";
    }
    // A failure whose save data name the last row received, not the one
    // after it: the plug-in found that no saved position can name what
    // follows that row (4 GiB or more of decoded data after the last clear
    // code). After damage, or a row the plug-in could not record, the save
    // data stand after the last row received. The save data hold the row
    // number modulo 65536.
    if (end == host::ListEnd::Failed && rows > 0 &&
        ((session.savedRow() + 1) & 0xFFFFu) == (rows & 0xFFFFu))
        return "the listing cannot go past " + Shown(lastPath) +
               ": what follows lies 4 GiB or more of decoded data after the last clear code "
               "of the compressed stream, beyond what a saved position can name";
    std::string text =
        "damaged or truncated archive: the listing stopped after " + Plural(rows, "file", "files");
    if (rows > 0) text += " (last: " + Shown(lastPath) + ")";
    return text;
}

}  // namespace flthost
