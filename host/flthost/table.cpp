#include "table.h"

#include <cstring>
#include <iterator>

#include "text.h"

namespace flthost {
namespace {

using host::ColumnRole;

// The host's strings behind the title ids.
std::string TitleOf(uint32_t titleId, size_t index) {
    switch (titleId) {
    case FLT_TITLE_PATH: return "Path";
    case FLT_TITLE_SIZE: return "Size";
    case FLT_TITLE_MODIFIED: return "Modified";
    case FLT_TITLE_USER_NAME: return "User";
    case FLT_TITLE_GROUP_NAME: return "Group";
    case FLT_TITLE_USER_ID: return "UID";
    case FLT_TITLE_GROUP_ID: return "GID";
    default: return "Column " + std::to_string(index + 1);
    }
}

void Pad(std::string *line, size_t cells, size_t width) {
    if (cells < width) line->append(width - cells, ' ');
}

// Room past the end of a row that PutPad may write into.
constexpr size_t kPadSlack = 8;

// Pad into a line being written: the spaces at `p`, returning their end.
// They are stored eight at a time, so up to kPadSlack - 1 bytes past the
// end are written too: what follows overwrites them, or the line is cut
// before them.
char *PutPad(char *p, size_t cells, size_t width) {
    if (cells >= width) return p;
    const size_t n = width - cells;
    constexpr uint64_t kSpaces = 0x2020202020202020ull;
    for (size_t i = 0; i < n; i += 8) std::memcpy(p + i, &kSpaces, sizeof kSpaces);
    return p + n;
}

bool IsTime(const TableColumn &c) { return !c.info.text && c.info.role == ColumnRole::Modified; }

}  // namespace

std::vector<TableColumn> TableColumns(const host::Session &session) {
    std::vector<TableColumn> columns;
    const std::vector<host::ColumnInfo> &declared = session.columns();
    for (size_t i = 0; i < declared.size(); ++i) {
        TableColumn c;
        c.info = declared[i];
        c.title = TitleOf(declared[i].titleId, i);
        c.width = declared[i].width;
        if (c.info.role == ColumnRole::Modified) c.width = host::kDosTimeChars;
        if (c.width < c.title.size()) c.width = c.title.size();
        columns.push_back(c);
    }
    return columns;
}

void AppendTableHeader(const std::vector<TableColumn> &columns, std::string *line) {
    for (size_t c = 0; c < columns.size(); ++c) {
        const TableColumn &col = columns[c];
        if (c != 0) line->append("  ");
        if (!col.info.text && !IsTime(col)) {
            Pad(line, col.title.size(), col.width);  // numbers are right-aligned
            line->append(col.title);
        } else {
            line->append(col.title);
            if (c + 1 != columns.size()) Pad(line, col.title.size(), col.width);
        }
    }
    line->push_back('\n');
}

void AppendTableRow(std::vector<TableColumn> &columns, const host::ListedRow &row,
                    OutputBlock *block) {
    // The line is written in place, in room for the longest the row can be:
    // per column a separator, its padding (the width at most) and a cell of
    // at most kDisplayBytesPerByte bytes a text byte, 20 a number or a time.
    constexpr size_t kNumberChars = 20;
    static_assert(host::kDosTimeChars + 1 <= kNumberChars, "a time and its NUL fit");
    static_assert(host::kMaxDecimal32Chars <= kNumberChars, "a number fits");
    TableColumn *const cols = columns.data();
    const size_t n = columns.size();
    const std::string_view *const texts = row.text.data();
    const uint32_t *const values = row.value.data();
    size_t room = 1 + kPadSlack;  // the newline, and the padding's last word
    for (size_t c = 0; c < n; ++c)
        room += 2 + cols[c].width + (cols[c].info.text ? host::kDisplayBytesPerByte * texts[c].size() : kNumberChars);
    char *p = block->Room(room);
    for (size_t c = 0; c < n; ++c) {
        TableColumn &col = cols[c];
        const bool last = c + 1 == n;
        if (c != 0) {
            std::memcpy(p, "  ", 2);
            p += 2;
        }
        if (col.info.text) {
            size_t shown = 0;
            p = host::PutDisplayText(texts[c], p, &shown);
            size_t width = col.width;
            if (shown > width && shown <= kMaxGrowWidth) col.width = width = shown;
            if (!last) p = PutPad(p, shown, width);
        } else if (IsTime(col)) {
            const size_t width = col.width;
            host::FormatDosTime(values[c], p);
            p += host::kDosTimeChars;
            if (!last) p = PutPad(p, host::kDosTimeChars, width);
        } else {
            // Right-aligned: the digits are written first, at the end of the
            // room the cell has, then moved after the padding.
            char digits[kNumberChars];
            char *const end = digits + sizeof digits;
            const char *first = host::PutDecimalBefore(values[c], end);
            const auto count = static_cast<size_t>(end - first);
            size_t width = col.width;
            if (count > width) col.width = width = count;
            p = PutPad(p, count, width);
            std::memcpy(p, first, count);
            p += count;
        }
    }
    *p++ = '\n';
    block->Commit(p);
}

void AppendJsonHeader(const std::string &file, const host::Session &session, std::string *line) {
    line->append("{\"file\": ");
    host::AppendJsonString(file, line);
    line->append(", \"type\": ");
    host::AppendJsonString(session.typeName, line);
    line->append(", \"kind\": ");
    host::AppendJsonString(host::SectionKindName(session.kind()), line);
    line->append("}\n");
}

void AppendJsonRow(const std::vector<TableColumn> &columns, const host::ListedRow &row,
                   std::string *line) {
    char buffer[32];
    line->append("{\"row\": ");
    host::AppendDecimal(row.number, line);
    // Fields in a fixed order, whatever the order of the columns.
    static constexpr ColumnRole kOrder[] = {ColumnRole::Path, ColumnRole::Size, ColumnRole::Modified,
                                            ColumnRole::User, ColumnRole::Group};
    static constexpr const char *kNames[] = {"path", "size", "modified", "user", "group"};
    for (size_t k = 0; k < std::size(kOrder); ++k) {
        for (size_t c = 0; c < columns.size(); ++c) {
            if (columns[c].info.role != kOrder[k] || !row.present[c]) continue;
            line->append(", \"");
            line->append(kNames[k]);
            line->append("\": ");
            if (columns[c].info.text) {
                host::AppendJsonString(row.text[c], line);
            } else if (kOrder[k] == ColumnRole::Modified) {
                host::FormatDosTime(row.value[c], buffer);
                line->push_back('"');
                line->append(buffer, host::kDosTimeChars);
                line->append("\", \"dos\": ");
                host::AppendDecimal(row.value[c], line);
            } else {
                host::AppendDecimal(row.value[c], line);
            }
            break;
        }
    }
    line->append("}\n");
}

}  // namespace flthost
