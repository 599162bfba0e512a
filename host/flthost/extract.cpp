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
        // data for it: a hard link whose target is no file listed before it
        // (none of that path, or one that a later member such as a symbolic
        // link or a folder replaced; its row shows size 0). Otherwise only an
        // input that changed or cannot be read since the listing makes it
        // refuse one.
        FileMessage(ArchiveLabel(o), Shown(member.path) +
                                         " is a hard link to no file listed before it in the "
                                         "archive: there are no data to extract" +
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
// a message; *committed (when given) tells whether the file is in place all
// the same (its time could not be set).
bool Finish(host::PartialFile &file, const Member &member, const OpenResult &opened,
            const std::string &output, bool *committed = nullptr) {
    std::string reason;
    int64_t seconds = 0;
    bool timeSet = true;
    if (committed) *committed = false;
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
    if (committed) *committed = true;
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
        if (o.haveRow ? row.number != o.row : !host::SamePathAsTyped(row.path, o.path))
            return host::RowAnswer::GoOn;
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
            // Named as the user gave it, with the folder that is the cause.
            const std::string opening = "cannot open the folder: ";
            if (reason.compare(0, opening.size(), opening) == 0)
                reason = "cannot open the folder " + Shown(folderPath) + ": " +
                         reason.substr(opening.size());
            FileMessage(o.out, reason);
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

// Lists the whole archive into *members, the content of a compressed file
// that holds no tar archive under its ContentName. A listing that stopped
// early is said, and makes *result kExitFailed: the rows before the damage
// are extracted all the same. False after the message when Ctrl-C stopped it.
bool ListMembers(const Options &o, host::Session &session, std::vector<Member> *members,
                 int *result) {
    std::string lastPath;
    host::ListRequest request;
    request.onRow = [&](const host::ListedRow &row) {
        Member m;
        m.row = row.number;
        m.path.assign(row.path);
        if (session.kind() == host::SectionKind::NotTar) m.path = ContentName(m.path);
        m.haveTime = row.haveTime;
        m.packedTime = row.packedTime;
        members->push_back(std::move(m));
        lastPath.assign(row.path);
        return host::RowAnswer::GoOn;
    };
    const host::ListResult listed = session.List(request);
    if (listed.end == ListEnd::Ended) return true;
    FileMessage(ArchiveLabel(o), ListingProblem(session, listed.end, lastPath));
    *result = kExitFailed;
    return listed.end != ListEnd::Interrupted;
}

// What became of one member that --all extracts.
enum class Extracted {
    Written,   // in place, under its own name
    Renamed,   // in place, under a name that Windows allows (said)
    Failed,    // not written (said)
    Stopped,   // Ctrl-C (said once, by the caller)
};

// Extracts `member` to its path below `root`, and names it on standard
// output unless --quiet. `written` holds the files of the run so far.
Extracted ExtractBelow(const Options &o, host::Session &session, const OpenResult &opened,
                       const host::Folder &root, const Member &member,
                       host::WrittenFiles &written, bool bar) {
    std::vector<std::string> components;
    std::string reason;
    bool replaced = false;
    if (!host::SplitMemberPath(host::SystemMemberPath(member.path), &components, &reason,
                               &replaced)) {
        FileMessage(ArchiveLabel(o), "refusing to extract '" + Shown(member.path) + "': " + reason);
        return Extracted::Failed;
    }
    host::Folder inner;
    host::PartialFile file;
    const FileStatus status = host::CreateBelow(root, components, &inner, &file, &reason);
    const std::string output = host::PathBelow(root.path(), components);
    if (status != FileStatus::Ok) {
        if (status == FileStatus::Refused)
            FileMessage(ArchiveLabel(o), "refusing to extract '" + Shown(member.path) + "': " + reason);
        else
            FileMessage(output, reason);
        return Extracted::Failed;
    }
    if (const std::string *twin = written.Twin(file, member.path)) {
        file.Discard();
        FileMessage(ArchiveLabel(o), "not extracting '" + Shown(member.path) +
                                         "': it would replace " + Shown(output) +
                                         ", written for '" + Shown(*twin) +
                                         "', since the folder does not tell the two names apart");
        return Extracted::Failed;
    }
    const WriteOutcome outcome = WriteToFile(session, member, file, bar);
    if (outcome.end != ExtractEnd::Done || !outcome.writeError.empty()) {
        file.Discard();
        if (outcome.writeError.empty() && host::Interrupted()) return Extracted::Stopped;
        ReportFailure(o, outcome, member, output, "");
        return Extracted::Failed;
    }
    bool committed = false;
    const bool finished = Finish(file, member, opened, output, &committed);
    if (committed) written.Note(file, member.path);
    if (!finished) return Extracted::Failed;
    if (replaced) {
        // Written all the same, under a name the system can hold. Built by
        // appending: GCC 12 warns falsely (-Wrestrict) on "'" + a string.
        std::string said(1, '\'');
        said.append(Shown(member.path)).append("' is written as ").append(Shown(output));
        said.append(": Windows does not allow : * ? \" < > | or control characters in names");
        FileMessage(ArchiveLabel(o), said);
    }
    if (!o.quiet) {
        std::string line;
        host::AppendDisplayText(member.path, &line);
        line.push_back('\n');
        PutOut(line);
    }
    return replaced ? Extracted::Renamed : Extracted::Written;
}

int ExtractAll(const Options &o, host::Session &session, const OpenResult &opened) {
    std::vector<Member> members;
    int result = kExitOk;
    if (!ListMembers(o, session, &members, &result)) return kExitFailed;
    host::Folder root;
    std::string reason;
    if (!root.Open(o.dir, true, &reason)) {
        FileMessage(o.dir, reason);
        return kExitUsage;
    }
    SetUpStdout();
    const bool bar = !o.quiet && host::IsTerminal(stderr);
    uint32_t extracted = 0;
    host::WrittenFiles written;
    for (const Member &member : members) {
        if (host::Interrupted()) break;
        const Extracted e = ExtractBelow(o, session, opened, root, member, written, bar);
        if (e == Extracted::Stopped) break;
        if (e != Extracted::Written) result = kExitFailed;
        if (e == Extracted::Written || e == Extracted::Renamed) ++extracted;
    }
    if (host::Interrupted()) {
        FileMessage(ArchiveLabel(o), "interrupted");
        result = kExitFailed;
    }
    if (!o.quiet)
        PutOut(std::to_string(extracted) + " of " + std::to_string(members.size()) +
               (members.size() == 1 ? " file" : " files") + " extracted to " + Shown(o.dir) + "\n");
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
