// The host's output-routine sink: routines for every slot the filter calls,
// which record each call with its arguments and hand rows and the section
// to the host. Tests read `calls`; flthost reads the assembled rows.
//
// userData1 carries the recorder's number in a small process-wide table
// (user values are 32-bit, too narrow for an address on 64-bit hosts);
// userData2 carries a check value.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin.h"
#include "tarflt.h"

namespace host {

// One call of an output routine, as the filter made it.
struct RoutineCall {
    int slot = 0;
    std::vector<uint32_t> args;  // the arguments of its own, user values left out
    std::string text;            // routines 10, 11, 19: the text passed
    uint32_t user1 = 0, user2 = 0;
};

// A column declared by routines 100 and 101.
struct Column {
    uint32_t width = 0, titleId = 0;
    uint32_t format[3] = {0, 0, 0};
};

// One row assembled from routines 10, 11 and 9, closed by routine 5 code 5
// (or, for a one-column listing, by routine 5 code 2).
struct Row {
    std::vector<std::string> texts;  // text fields in order
    std::vector<uint32_t> values;    // routine 9 values in order
};

// The fields of a completed row as onFields sees them: its texts and its
// values in order, valid until the callback returns.
struct RowFields {
    const std::string_view *texts = nullptr;
    size_t textCount = 0;
    const uint32_t *values = nullptr;
    size_t valueCount = 0;
};

class Recorder {
public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Installs the user values and the routines of every slot the filter
    // calls into `proc`, through the plug-in's entry points: FltSetUser,
    // FltLocalUp, then FltSetSoRtn for slots 5, 9, 10, 11, 13, 17, 18, 19,
    // 20, 99, 100, 101.
    void Install(const Plugin &plugin, FilterProc *proc);

    // The answer of routine 5 for a code (2, 5 or 9); default 0 (go on).
    std::function<int32_t(uint32_t code)> answerStatus;
    // Called when a row is complete (routine 5 with code 5, or code 2 while
    // a one-column row is open).
    std::function<void(const Row &)> onRow;
    // Called for a completed row too (after onRow), with its fields.
    std::function<void(const RowFields &)> onFields;
    // Keep every call in `calls` (tests); flthost turns it off for speed.
    bool keepCalls = true;

    std::vector<RoutineCall> calls;
    std::vector<Column> columns;
    std::string sectionName;
    std::vector<Row> rows;   // completed rows, unless keepRows is false
    bool keepRows = true;
    // The row being assembled, unless the recorder streams: with keepRows
    // off and no onRow, onFields alone receives the rows, and their fields
    // are kept in a buffer of the recorder's own, reused from row to row
    // (`current` then stays empty).
    Row current;
    bool ended = false;      // routine 5 with code 2 seen
    uint32_t failures = 0;   // routine 20 calls
    uint32_t user1() const { return user1_; }
    uint32_t user2() const { return user2_; }

    // Slots called, in order (for comparing call series).
    std::vector<int> Slots() const;
    void Clear();

    // Used by the routines.
    void Record(int slot, std::vector<uint32_t> args, const char *text, size_t length);
    void FinishRow();
    // Begins a text field of the current row (routine 10). Inline, as
    // AddValue, since every field of a long listing comes through here.
    void AddText(const char *text, size_t length) {
        if (!Streaming()) return AddRowText(text, length);
        StreamAppend(text, length);
        streamEnds_.push_back(streamSize_);
    }
    // Adds to the last text field, or begins one where there is none
    // (routine 11).
    void AddMoreText(const char *text, size_t length);
    void AddValue(uint32_t value) { (Streaming() ? streamValues_ : current.values).push_back(value); }
    // Whether the row being assembled has a field yet.
    bool RowOpen() const;
    static Recorder *Find(uint32_t user1, uint32_t user2);

private:
    uint32_t user1_ = 0, user2_ = 0;
    // Strings of the last finished row, kept for the next row's texts (from
    // nextSpare_ on), so that a long listing does not allocate a string per
    // field.
    std::vector<std::string> spareTexts_;
    size_t nextSpare_ = 0;
    // The streaming form of the row being assembled: its texts one after
    // another in streamBytes_, the end of each in streamEnds_, and its
    // values. Every vector keeps its capacity from row to row.
    // (streamBytes_ holds streamSize_ bytes in room for streamRoom_: a
    // buffer that only grows, and appends without zero-filling first.)
    std::unique_ptr<char[]> streamBytes_;
    size_t streamSize_ = 0, streamRoom_ = 0;
    std::vector<size_t> streamEnds_;
    std::vector<uint32_t> streamValues_;
    // The views of the texts handed to onFields (the row's own in
    // streaming, those of `current` otherwise).
    std::vector<std::string_view> views_;
    bool Streaming() const { return !keepRows && !onRow; }
    void StreamAppend(const char *text, size_t length) {
        if (length > streamRoom_ - streamSize_) GrowStream(length);
        if (length != 0) std::memcpy(streamBytes_.get() + streamSize_, text, length);
        streamSize_ += length;
    }
    // Makes room in streamBytes_ for `length` more bytes.
    void GrowStream(size_t length);
    // AddText into `current`.
    void AddRowText(const char *text, size_t length);
};

}  // namespace host
