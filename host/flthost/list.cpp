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
    OutputBlock block;
    block.Append(line);
    line.clear();

    std::string lastPath;
    auto lastFlush = std::chrono::steady_clock::now();
    // Hands the rows gathered to the C library; false once standard output
    // has failed (nothing more can be shown then).
    auto putRows = [&]() {
        if (writeError == 0 && !block.empty() && (!PutOut(block.text()) || std::ferror(stdout)))
            writeError = errno != 0 ? errno : EIO;
        block.clear();
        return writeError == 0;
    };
    if (blockBytes == 0) putRows();
    host::ListRequest request;
    request.pageSize = o.pageSize;
    request.onRow = [&](const host::ListedRow &row) {
        if (writeError != 0) return host::RowAnswer::Stop;
        if (o.json) {
            line.clear();
            AppendJsonRow(columns, row, &line);
            block.Append(line);
        } else {
            AppendTableRow(columns, row, &block);
        }
        lastPath.assign(row.path);
        if (block.size() >= blockBytes && !putRows()) return host::RowAnswer::Stop;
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
    line.clear();
    if (o.json) {
        line.append(ok ? "{\"end\": \"ok\"}\n" : "{\"end\": \"failed\"}\n");
    } else {
        host::AppendDecimal(rows, &line);
        line.append(rows == 1 ? " file\n" : " files\n");
    }
    block.Append(line);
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
