// The two forms of a listing: an aligned table for people, and JSON Lines
// for programs.
//
// Table: Path, Size, Modified (YYYY-MM-DD HH:MM:SS, UTC), User, Group, as
// the section declared them; widths start from the declared ones and grow
// with longer cells (text columns up to kMaxGrowWidth). JSON Lines: a header
// object, one object per row with its fields in a fixed order, an end
// object.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "session.h"

namespace flthost {

// A text column of the table grows with its longest cell up to this width;
// longer cells overflow their column instead of widening every later row.
constexpr size_t kMaxGrowWidth = 60;

struct TableColumn {
    host::ColumnInfo info;
    std::string title;  // the host's string behind the title id
    size_t width = 0;   // in cells, grown as rows come
};

// The table's columns for the session's declared ones.
std::vector<TableColumn> TableColumns(const host::Session &session);

// Appends the title line.
void AppendTableHeader(const std::vector<TableColumn> &columns, std::string *line);
// Appends a row's line, widening columns that its cells outgrow.
void AppendTableRow(std::vector<TableColumn> &columns, const host::ListedRow &row,
                    std::string *line);

// Appends {"file": ..., "type": ..., "kind": ...}.
void AppendJsonHeader(const std::string &file, const host::Session &session, std::string *line);
// Appends {"row": N, "path": ..., "size": N, "modified": ..., "dos": N, "user": ..., "group": ...}.
void AppendJsonRow(const std::vector<TableColumn> &columns, const host::ListedRow &row,
                   std::string *line);

}  // namespace flthost
