// The two forms of a listing: an aligned table for people, and JSON Lines
// for programs.
//
// Table: Path, Size, Modified (YYYY-MM-DD HH:MM:SS, UTC), User, Group, as
// the section declared them; widths start from the declared ones and grow
// with longer cells (text columns up to kMaxGrowWidth). JSON Lines: a header
// object, one object per row with its fields in a fixed order, an end
// object.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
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

// Lines gathered for one write to standard output. A table row is written
// in place after what the block holds (Room, then Commit): the room is made
// in large steps, so that a row does not fill its room with zeros first.
class OutputBlock {
public:
    // Room for `n` more bytes after what the block holds.
    char *Room(size_t n) {
        if (bytes_.size() - used_ < n) bytes_.resize(std::max(used_ + n, 2 * bytes_.size()));
        return bytes_.data() + used_;
    }
    // What was written in the room ends at `end`.
    void Commit(const char *end) { used_ = static_cast<size_t>(end - bytes_.data()); }
    void Append(std::string_view text) {
        char *p = Room(text.size());
        if (!text.empty()) std::memcpy(p, text.data(), text.size());
        used_ += text.size();
    }
    std::string_view text() const { return std::string_view(bytes_.data(), used_); }
    size_t size() const { return used_; }
    bool empty() const { return used_ == 0; }
    void clear() { used_ = 0; }

private:
    std::string bytes_;  // used_ bytes of it written, the rest room
    size_t used_ = 0;
};

// The table's columns for the session's declared ones.
std::vector<TableColumn> TableColumns(const host::Session &session);

// Appends the title line.
void AppendTableHeader(const std::vector<TableColumn> &columns, std::string *line);
// Appends a row's line, widening columns that its cells outgrow.
void AppendTableRow(std::vector<TableColumn> &columns, const host::ListedRow &row,
                    OutputBlock *block);

// Appends {"file": ..., "type": ..., "kind": ...}.
void AppendJsonHeader(const std::string &file, const host::Session &session, std::string *line);
// Appends {"row": N, "path": ..., "size": N, "modified": ..., "dos": N, "user": ..., "group": ...}.
void AppendJsonRow(const std::vector<TableColumn> &columns, const host::ListedRow &row,
                   std::string *line);

}  // namespace flthost
