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

// Rows for a file or a pipe are gathered into blocks of about this size and
// written one block at a time, straight from the block (standard output
// has no buffer of its own then); a terminal gets every row as it comes.
constexpr size_t kRowBlockBytes = 64 * 1024;

}  // namespace

int RunList(const Options &o, const host::Plugin &plugin) {
    SetUpStdout(/*ownBlocks=*/true);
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
    int writeError = 0;  // errno of the first failed write to standard output
    // A terminal shows the title at once; a block takes it with the first rows.
    const size_t blockBytes = host::IsTerminal(stdout) ? 0 : kRowBlockBytes;
    if (blockBytes == 0) {
        if (!PutOut(line)) writeError = errno;
        line.clear();
    }

    std::string lastPath;
    auto lastFlush = std::chrono::steady_clock::now();
    line.reserve(blockBytes + 4096);
    // Hands the rows gathered to the C library; false once standard output
    // has failed (nothing more can be shown then).
    auto putRows = [&]() {
        if (writeError == 0 && !line.empty() && (!PutOut(line) || std::ferror(stdout)))
            writeError = errno != 0 ? errno : EIO;
        line.clear();
        return writeError == 0;
    };
    host::ListRequest request;
    request.pageSize = o.pageSize;
    request.onRow = [&](const host::ListedRow &row) {
        if (writeError != 0) return host::RowAnswer::Stop;
        if (o.json) AppendJsonRow(columns, row, &line);
        else AppendTableRow(columns, row, &line);
        lastPath.assign(row.path);
        if (line.size() >= blockBytes && !putRows()) return host::RowAnswer::Stop;
        return host::RowAnswer::GoOn;
    };
    request.afterCall = [&](int16_t) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastFlush >= kPipeFlushInterval) {
            putRows();
            std::fflush(stdout);
            lastFlush = now;
        }
    };
    const host::ListResult result = session.List(request);
    const bool ok = result.end == host::ListEnd::Ended;

    // The end line goes out with the last rows.
    const uint32_t rows = session.rowsListed();
    if (o.json) {
        line.append(ok ? "{\"end\": \"ok\"}\n" : "{\"end\": \"failed\"}\n");
    } else {
        host::AppendDecimal(rows, &line);
        line.append(rows == 1 ? " file\n" : " files\n");
    }
    if (putRows() && !FlushStdout()) writeError = errno != 0 ? errno : EIO;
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
