// flthost list: the rows as the plug-in hands them over, page by page, as a
// table or as JSON Lines.
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "cli.h"
#include "os.h"
#include "table.h"
#include "text.h"

namespace flthost {
namespace {

// A listing into a pipe is flushed after a page once this long has passed
// since the last flush, so that a slow listing shows its rows as they come
// while a fast one still goes out in large blocks.
constexpr std::chrono::milliseconds kPipeFlushInterval{100};

}  // namespace

int RunList(const Options &o, const host::Plugin &plugin) {
    SetUpStdout();
    host::Session session(plugin);
    session.interrupted = host::Interrupted;
    OpenResult opened = OpenArchive(o, session, o.json);
    if (!opened.ready) return opened.exit;

    std::vector<TableColumn> columns = TableColumns(session);
    std::string line;
    line.reserve(512);
    // The file as the command line names it (a process substitution's
    // /dev/fd/63 stays that); "-" for standard input.
    if (o.json) AppendJsonHeader(o.archive, session, &line);
    else AppendTableHeader(columns, &line);
    std::fwrite(line.data(), 1, line.size(), stdout);

    std::string lastPath;
    int writeError = 0;  // errno of the first failed write to standard output
    auto lastFlush = std::chrono::steady_clock::now();
    host::ListRequest request;
    request.pageSize = o.pageSize;
    request.onRow = [&](const host::ListedRow &row) {
        line.clear();
        if (o.json) AppendJsonRow(columns, row, &line);
        else AppendTableRow(columns, row, &line);
        std::fwrite(line.data(), 1, line.size(), stdout);
        lastPath.assign(row.path);
        // Nothing more can be shown once standard output fails.
        if (std::ferror(stdout)) {
            writeError = errno != 0 ? errno : EIO;
            return host::RowAnswer::Stop;
        }
        return host::RowAnswer::GoOn;
    };
    request.afterCall = [&](int16_t) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastFlush >= kPipeFlushInterval) {
            std::fflush(stdout);
            lastFlush = now;
        }
    };
    const host::ListResult result = session.List(request);
    const bool ok = result.end == host::ListEnd::Ended;

    const uint32_t rows = session.rowsListed();
    line.clear();
    if (o.json) {
        line.append(ok ? "{\"end\": \"ok\"}\n" : "{\"end\": \"failed\"}\n");
    } else {
        host::AppendDecimal(rows, &line);
        line.append(rows == 1 ? " file\n" : " files\n");
    }
    if (writeError == 0) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        if (!FlushStdout()) writeError = errno;
    }
    if (writeError != 0) {
        FileMessage("standard output", "cannot write: " + host::ErrorText(writeError));
        return kExitFailed;
    }
    if (!ok) {
        FileMessage(ArchiveLabel(o), ListingProblem(session, result.end, lastPath));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace flthost
