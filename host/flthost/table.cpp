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

// Pad into a line being written: the spaces at `p`, returning their end.
char *PutPad(char *p, size_t cells, size_t width) {
    if (cells >= width) return p;
    std::memset(p, ' ', width - cells);
    return p + (width - cells);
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
                    std::string *line) {
    // The line is written straight into *line, made long enough for the
    // longest the row can be, and cut to what was written at the end: per
    // column a separator, its padding (the width at most) and a cell of at
    // most kDisplayBytesPerByte bytes a text byte, 20 a number or a time.
    constexpr size_t kNumberChars = 20;
    static_assert(host::kDosTimeChars + 1 <= kNumberChars, "a time and its NUL fit");
    size_t room = 1;  // the newline
    for (size_t c = 0; c < columns.size(); ++c) {
        room += 2 + columns[c].width;
        room += columns[c].info.text ? host::kDisplayBytesPerByte * row.text[c].size() : kNumberChars;
    }
    const size_t at = line->size();
    line->resize(at + room);
    char *p = line->data() + at;
    for (size_t c = 0; c < columns.size(); ++c) {
        TableColumn &col = columns[c];
        const bool last = c + 1 == columns.size();
        if (c != 0) {
            *p++ = ' ';
            *p++ = ' ';
        }
        if (col.info.text) {
            size_t shown = 0;
            p = host::PutDisplayText(row.text[c], p, &shown);
            if (shown > col.width && shown <= kMaxGrowWidth) col.width = shown;
            if (!last) p = PutPad(p, shown, col.width);
        } else if (IsTime(col)) {
            host::FormatDosTime(row.value[c], p);
            p += host::kDosTimeChars;
            if (!last) p = PutPad(p, host::kDosTimeChars, col.width);
        } else {
            // The digits, written from the last one back.
            char buffer[kNumberChars];
            char *end = buffer + sizeof buffer, *first = end;
            uint32_t v = row.value[c];
            do {
                *--first = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v != 0);
            const auto digits = static_cast<size_t>(end - first);
            if (digits > col.width) col.width = digits;
            p = PutPad(p, digits, col.width);
            std::memcpy(p, first, digits);
            p += digits;
        }
    }
    *p++ = '\n';
    line->resize(static_cast<size_t>(p - line->data()));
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
