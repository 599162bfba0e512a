// flthost extract: one listed member to standard output or a file, or every
// member below a folder.
//
// The archive is listed first (the plug-in extracts only rows it has
// listed), up to the wanted row or to the end. Files are written without
// a name, or under a temporary one, with runs of zeros left as holes, and
// take their name once the plug-in reports success, carrying the member's
// modification time (see host::PartialFile). A failure names its cause: the output
// that could not be written and the system's reason, Ctrl-C, or the archive
// when the plug-in's reading failed.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "files.h"
#include "os.h"
#include "progress.h"
#include "text.h"

namespace flthost {
namespace {

using host::ExtractEnd;
using host::FileStatus;
using host::ListEnd;

// A row to extract, as the listing gave it.
struct Member {
    uint32_t row = 0;
    std::string path;
    bool haveTime = false;
    uint32_t packedTime = 0;
};

// How writing one member went.
struct WriteOutcome {
    ExtractEnd end = ExtractEnd::Failed;
    bool refused = false;    // the plug-in refused the request (routine 20)
    std::string writeError;  // the system's reason for the first write that fell short, or ""
};

// Extracts `member` into `stream` with a progress bar when `showBar`.
WriteOutcome WriteMember(host::Session &session, const Member &member,
                         host::FileOutputStream &stream, bool showBar) {
    ProgressBar::Setup setup;
    setup.show = showBar;
    setup.label = member.path;
    setup.written = &stream.counts;
    if (session.kind() == host::SectionKind::NotTar) setup.followInput = &session;
    WriteOutcome outcome;
    {
        ProgressBar bar(setup);
        const host::ExtractResult result =
            session.Extract(member.row, stream.stream(), &ProgressBar::Callback, 0);
        outcome.end = result.end;
        outcome.refused = result.failures != 0;
    }
    outcome.writeError = stream.failure;
    return outcome;
}

// Extracts `member` into `file`; once the plug-in reports success, the
// file's length is set too (a hole may end it).
WriteOutcome WriteToFile(host::Session &session, const Member &member, host::PartialFile &file,
                         bool showBar) {
    host::FileOutputStream stream(&file);
    WriteOutcome outcome = WriteMember(session, member, stream, showBar);
    std::string reason;
    if (outcome.end == ExtractEnd::Done && outcome.writeError.empty() && !file.Complete(&reason))
        outcome.writeError = reason;
    return outcome;
}

// Says why writing `member` to `output` failed, with `suffix` after it.
void ReportFailure(const Options &o, const WriteOutcome &outcome, const Member &member,
                   const std::string &output, const std::string &suffix) {
    if (!outcome.writeError.empty())
        FileMessage(output, "cannot write: " + outcome.writeError + suffix);
    else if (host::Interrupted())
        FileMessage(ArchiveLabel(o), "interrupted" + suffix);
    else if (outcome.end == ExtractEnd::NotReached && outcome.refused)
        // The plug-in refuses a row it has listed when the archive holds no
        // data for it: a hard link whose target is no member before it (its
        // row shows size 0). Otherwise only an input that changed or cannot
        // be read since the listing makes it refuse one.
        FileMessage(ArchiveLabel(o), Shown(member.path) +
                                         " is a hard link whose target is not in the archive "
                                         "before it: there are no data to extract" +
                                         suffix);
    else if (outcome.end == ExtractEnd::NotReached)
        FileMessage(ArchiveLabel(o), "the plug-in could not reach the member " +
                                         Shown(member.path) + suffix);
    else
        FileMessage(ArchiveLabel(o), "extraction of " + Shown(member.path) +
                                         " failed: the archive is damaged or truncated there" +
                                         suffix);
}

// The modification time a file written for `member` gets: the row's, or
// for the content of a compressed file that holds no tar archive the time
// of that file (as uncompress does). False when there is none.
bool TimeOf(const Member &member, const OpenResult &opened, int64_t *seconds) {
    if (member.haveTime) return host::DosTimeToUnixSeconds(member.packedTime, seconds);
    if (!opened.haveInputTime) return false;
    *seconds = opened.inputTime;
    return true;
}

// Gives `file` the time of `member` and commits it as `output`. False after
// a message.
bool Finish(host::PartialFile &file, const Member &member, const OpenResult &opened,
            const std::string &output) {
    std::string reason;
    int64_t seconds = 0;
    bool timeSet = true;
    if (!file.special() && TimeOf(member, opened, &seconds) &&
        !file.SetModified(seconds, &reason)) {
        // The bytes are sound: keep them, and say that the time is not.
        FileMessage(output, "cannot set the modification time: " + reason);
        timeSet = false;
    }
    if (!file.Commit(&reason)) {
        FileMessage(output, reason);
        return false;
    }
    return timeSet;
}

// Lists up to the row that `o` names. The member, or the exit status after
// the messages.
struct Search {
    bool found = false;
    Member member;
    ExitStatus exit = kExitOk;
};

Search FindMember(const Options &o, host::Session &session) {
    Search search;
    std::string lastPath;
    host::ListRequest request;
    request.onRow = [&](const host::ListedRow &row) {
        lastPath.assign(row.path);
        if (o.haveRow ? row.number != o.row : row.path != o.path) return host::RowAnswer::GoOn;
        search.found = true;
        search.member.row = row.number;
        search.member.path.assign(row.path);
        search.member.haveTime = row.haveTime;
        search.member.packedTime = row.packedTime;
        return host::RowAnswer::Stop;
    };
    const host::ListResult result = session.List(request);
    if (result.end == ListEnd::Stopped) return search;
    if (result.end == ListEnd::Ended) {
        if (o.haveRow)
            FileMessage(ArchiveLabel(o), "no row " + std::to_string(o.row) + ": the archive lists " +
                                             std::to_string(session.rowsListed()) + " files");
        else
            FileMessage(ArchiveLabel(o), "no member with the path " + Shown(o.path));
        search.exit = kExitUsage;
        return search;
    }
    FileMessage(ArchiveLabel(o), ListingProblem(session, result.end, lastPath));
    search.exit = kExitFailed;
    return search;
}

int ExtractToStandardOutput(const Options &o, host::Session &session, const Member &member) {
    SetUpStdout();
    // The bar would mix with the member's bytes on the same terminal.
    const bool bar = !o.quiet && host::IsTerminal(stderr) && !host::IsTerminal(stdout);
    host::FileOutputStream stream(stdout);
    WriteOutcome outcome = WriteMember(session, member, stream, bar);
    if (outcome.writeError.empty() && !FlushStdout()) outcome.writeError = host::ErrorText(errno);
    if (outcome.end == ExtractEnd::Done && outcome.writeError.empty()) return kExitOk;
    ReportFailure(o, outcome, member, "standard output", "");
    return kExitFailed;
}

int ExtractOne(const Options &o, host::Session &session, const OpenResult &opened) {
    Search search = FindMember(o, session);
    if (!search.found) return search.exit;
    const Member &member = search.member;
    if (o.ToStandardOutput()) return ExtractToStandardOutput(o, session, member);

    std::string reason;
    host::PartialFile file;
    host::Folder folder;
    const bool special = host::IsSpecialOutput(o.out);
    if (special) {
        // A device or a FIFO (/dev/null, a named pipe): written in place,
        // and never replaced by a file of ours.
        if (!file.OpenSpecial(o.out, &reason)) {
            FileMessage(o.out, "cannot write: " + reason);
            return kExitUsage;
        }
    } else {
        std::string folderPath, name;
        host::SplitOutputPath(o.out, &folderPath, &name);
        if (name.empty() || name == "." || name == "..") {
            FileMessage(o.out, "names a folder, not a file");
            return kExitUsage;
        }
        if (!folder.Open(folderPath, false, &reason)) {
            FileMessage(folderPath, reason);
            return kExitUsage;
        }
        const FileStatus status = file.Create(folder, name, false, &reason);
        if (status != FileStatus::Ok) {
            FileMessage(o.out, status == FileStatus::Refused ? "cannot write: " + reason : reason);
            return kExitUsage;
        }
    }
    const WriteOutcome outcome =
        WriteToFile(session, member, file, !o.quiet && host::IsTerminal(stderr));
    if (outcome.end == ExtractEnd::Done && outcome.writeError.empty())
        return Finish(file, member, opened, o.out) ? kExitOk : kExitFailed;
    if (special) {
        file.Commit(&reason);  // what was written stays written
        ReportFailure(o, outcome, member, o.out, "");
    } else if (o.keepPartial) {
        if (file.Commit(&reason))
            ReportFailure(o, outcome, member, o.out, "; the partial output is kept in " + Shown(o.out));
        else
            ReportFailure(o, outcome, member, o.out, "; the partial output is lost: " + reason);
    } else {
        file.Discard();
        ReportFailure(o, outcome, member, o.out, "; " + Shown(o.out) + " is not written");
    }
    return kExitFailed;
}

// The name under which --all writes the content of a compressed file that
// holds no tar archive: its row is the compressed file's own name, and the
// content is written as uncompress would name it, without the ".Z". Standard
// input has no name to take one from.
std::string ContentName(const std::string &rowPath) {
    if (rowPath == "-") return "stdin";
    const size_t n = rowPath.size();
    if (n > 2 && rowPath[n - 2] == '.' && (rowPath[n - 1] == 'Z' || rowPath[n - 1] == 'z'))
        return rowPath.substr(0, n - 2);
    return rowPath;
}

int ExtractAll(const Options &o, host::Session &session, const OpenResult &opened) {
    std::vector<Member> members;
    std::string lastPath;
    host::ListRequest request;
    request.onRow = [&](const host::ListedRow &row) {
        Member m;
        m.row = row.number;
        m.path.assign(row.path);
        if (session.kind() == host::SectionKind::NotTar) m.path = ContentName(m.path);
        m.haveTime = row.haveTime;
        m.packedTime = row.packedTime;
        members.push_back(std::move(m));
        lastPath.assign(row.path);
        return host::RowAnswer::GoOn;
    };
    const host::ListResult listed = session.List(request);
    int result = kExitOk;
    if (listed.end == ListEnd::Interrupted) {
        FileMessage(ArchiveLabel(o), ListingProblem(session, listed.end, lastPath));
        return kExitFailed;
    }
    if (listed.end != ListEnd::Ended) {
        // The rows before the damage are extracted all the same.
        FileMessage(ArchiveLabel(o), ListingProblem(session, listed.end, lastPath));
        result = kExitFailed;
    }

    host::Folder root;
    std::string reason;
    if (!root.Open(o.dir, true, &reason)) {
        FileMessage(o.dir, reason);
        return kExitUsage;
    }
    SetUpStdout();
    const bool bar = !o.quiet && host::IsTerminal(stderr);
    uint32_t extracted = 0;
    std::vector<std::string> components;
    for (const Member &member : members) {
        if (host::Interrupted()) break;
        if (!host::SplitMemberPath(member.path, &components, &reason)) {
            FileMessage(ArchiveLabel(o), "refusing to extract '" + Shown(member.path) + "': " + reason);
            result = kExitFailed;
            continue;
        }
        // The folders of the path, entered one by one without following links.
        host::Folder here;
        const host::Folder *folder = &root;
        FileStatus status = FileStatus::Ok;
        for (size_t k = 0; status == FileStatus::Ok && k + 1 < components.size(); ++k) {
            host::Folder next;
            status = folder->Enter(components[k], &next, &reason);
            if (status == FileStatus::Ok) {
                here = std::move(next);
                folder = &here;
            }
        }
        host::PartialFile file;
        if (status == FileStatus::Ok) status = file.Create(*folder, components.back(), true, &reason);
        std::string output = root.path();
        for (const std::string &c : components) output = host::JoinPath(output, c);
        if (status != FileStatus::Ok) {
            if (status == FileStatus::Refused)
                FileMessage(ArchiveLabel(o), "refusing to extract '" + Shown(member.path) + "': " + reason);
            else
                FileMessage(output, reason);
            result = kExitFailed;
            continue;
        }
        const WriteOutcome outcome = WriteToFile(session, member, file, bar);
        if (outcome.end != ExtractEnd::Done || !outcome.writeError.empty()) {
            file.Discard();
            // A stop by a signal is said once, below.
            if (outcome.writeError.empty() && host::Interrupted()) break;
            ReportFailure(o, outcome, member, output, "");
            result = kExitFailed;
            continue;
        }
        if (!Finish(file, member, opened, output)) {
            result = kExitFailed;
            continue;
        }
        ++extracted;
        if (!o.quiet) {
            std::string line;
            host::AppendDisplayText(member.path, &line);
            line.push_back('\n');
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
    }
    if (host::Interrupted()) {
        FileMessage(ArchiveLabel(o), "interrupted");
        result = kExitFailed;
    }
    if (!o.quiet)
        std::printf("%u of %zu %s extracted to %s\n", extracted, members.size(),
                    members.size() == 1 ? "file" : "files", Shown(o.dir).c_str());
    if (!FlushStdout()) {
        FileMessage("standard output", "cannot write: " + host::ErrorText(errno));
        result = kExitFailed;
    }
    return result;
}

}  // namespace

int RunExtract(const Options &o, const host::Plugin &plugin) {
    host::Session session(plugin);
    session.interrupted = host::Interrupted;
    const OpenResult opened = OpenArchive(o, session, false);
    if (!opened.ready) return opened.exit;
    return o.all ? ExtractAll(o, session, opened) : ExtractOne(o, session, opened);
}

}  // namespace flthost
