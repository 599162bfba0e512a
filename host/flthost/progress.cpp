#include "progress.h"

#include <cstdio>

#include "os.h"
#include "text.h"

namespace flthost {
namespace {

// Width of the bar's track, in cells.
constexpr unsigned kBarCells = 30;
// While the percentage stays, the bytes and the rate are redrawn at most
// this often.
constexpr std::chrono::milliseconds kRedrawInterval{200};
// The rate is shown once the work has lasted this long; before, it says
// little.
constexpr std::chrono::seconds kRateAfter{1};
// Terminal width assumed when the terminal does not say.
constexpr unsigned kDefaultColumns = 80;
// A label narrower than this is left out rather than cut to nothing.
constexpr size_t kMinLabelCells = 8;

ProgressBar *gActive = nullptr;

// The end of the terminal-safe `text` (valid UTF-8) that fits in `cells`
// terminal cells, after "..." when some was cut.
std::string Tail(const std::string &text, size_t cells) {
    if (host::DisplayCells(text) <= cells) return text;
    const size_t keep = cells > 3 ? cells - 3 : 0;
    // Step back over whole code points while the tail still fits.
    size_t start = text.size(), used = 0;
    while (start > 0) {
        size_t from = start - 1;
        while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
        const size_t c = host::DisplayCells(std::string_view(text).substr(from, start - from));
        if (used + c > keep) break;
        used += c;
        start = from;
    }
    return "..." + text.substr(start);
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
    char text[32];
    const double b = static_cast<double>(bytes);
    if (bytes < 1024) std::snprintf(text, sizeof text, "%u B", static_cast<unsigned>(bytes));
    else if (bytes < (1u << 20)) std::snprintf(text, sizeof text, "%.1f KiB", b / 1024);
    else if (bytes < (1u << 30)) std::snprintf(text, sizeof text, "%.1f MiB", b / (1 << 20));
    else std::snprintf(text, sizeof text, "%.2f GiB", b / (1 << 30));
    return text;
}

ProgressBar::ProgressBar(const Setup &setup) : setup_(setup) {
    host::AppendDisplayText(setup.label, &label_);
    start_ = lastDraw_ = Clock::now();
    gActive = this;
}

ProgressBar::~ProgressBar() {
    if (gActive == this) gActive = nullptr;
    if (drawnCells_ == 0) return;
    std::string blank = "\r";
    blank.append(drawnCells_, ' ');
    blank += '\r';
    std::fputs(blank.c_str(), stderr);
    std::fflush(stderr);
}

uint16_t FLT_CALL ProgressBar::Callback(uint32_t, uint32_t percent) {
    if (gActive) gActive->Report(percent);
    return host::Interrupted() ? 1 : 0;
}

void ProgressBar::Report(uint32_t percent) {
    if (!setup_.show) return;
    unsigned shown = percent > 100 ? 100 : percent;
    const host::Session *in = setup_.followInput;
    if (in && shown < 100) {
        // The plug-in's own figure for such content is an estimate; the
        // input read so far is the real measure, short of the end.
        const uint64_t size = in->inputSize(), at = in->inputPosition();
        shown = size == 0 ? 0 : static_cast<unsigned>((at < size ? at : size) * 100 / size);
        if (shown > 99) shown = 99;
    }
    const uint64_t bytes = setup_.written ? setup_.written->bytesWritten : 0;
    const Clock::time_point now = Clock::now();
    if (static_cast<int>(shown) == lastPercent_ &&
        (bytes == lastBytes_ || now - lastDraw_ < kRedrawInterval))
        return;
    Draw(shown, bytes, now);
}

void ProgressBar::Draw(unsigned percent, uint64_t bytes, Clock::time_point now) {
    lastPercent_ = static_cast<int>(percent);
    lastBytes_ = bytes;
    lastDraw_ = now;
    char number[8];
    std::snprintf(number, sizeof number, "%3u%% ", percent);
    const unsigned filled = percent * kBarCells / 100;
    std::string line = number;
    line += '[';
    line.append(filled, '#');
    line.append(kBarCells - filled, ' ');
    line += "] ";
    line += FormatBytes(bytes);
    const auto elapsed = now - start_;
    if (elapsed >= kRateAfter) {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        line += "  ";
        line += FormatBytes(static_cast<uint64_t>(static_cast<double>(bytes) / seconds));
        line += "/s";
    }
    // The whole line stays within the terminal's width: a line that wraps
    // could not be redrawn in place.
    unsigned columns = host::TerminalColumns(stderr);
    if (columns == 0) columns = kDefaultColumns;
    const size_t room = columns > line.size() + 3 ? columns - line.size() - 3 : 0;
    if (room >= kMinLabelCells) {
        line += "  ";
        line += Tail(label_, room);
    }
    const size_t cells = host::DisplayCells(line);
    std::string text = "\r" + line;
    if (cells < drawnCells_) text.append(drawnCells_ - cells, ' ');  // the rest of a longer line
    else drawnCells_ = cells;
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace flthost
