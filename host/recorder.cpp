/*
 * Receives the calls a plug-in makes while it delivers a listing and turns them into columns, rows
 * and, if wanted, a log of the calls. Install registers plain functions together with two numbers;
 * the plug-in passes these numbers back, and they lead through a global table to the Recorder
 * concerned. Texts and values gather in the current row until a status call finishes it. A
 * finished row goes to the callbacks and is then kept or its memory reused. When streaming, a
 * row's texts lie end to end in one buffer instead of in separate strings.
 */
#include "recorder.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <mutex>

namespace host {
namespace {

// Recorders by number; userData1 is the number + 1, userData2 a check value.
constexpr uint32_t kMaxRecorders = 1024;
constexpr uint32_t kCheck = 0x5EC0DE00u;
Recorder *gRecorders[kMaxRecorders];
// Guards the claiming and releasing of table entries in the constructor and destructor.
std::mutex gRecordersLock;

// The recorder that user data name; null for user data that name none.
// (Every routine call looks it up: kept inline.)
inline Recorder *Lookup(uint32_t user1, uint32_t user2) {
    // The range test comes first because user1 - 1 is the index. Recorder 5 has user1 6 and user2
    // 0x5EC0DE05; any other pairing is turned away, so stray numbers do not reach a wrong
    // Recorder.
    if (user1 == 0 || user1 > kMaxRecorders) return nullptr;
    if (user2 != (kCheck ^ (user1 - 1))) return nullptr;
    return gRecorders[user1 - 1];
}

// The recorder that a routine's user data name, with the call noted when
// it keeps calls; null for user data that name none.
inline Recorder *Called(uint32_t u1, uint32_t u2, int slot, std::initializer_list<uint32_t> args,
                        const char *text = nullptr, size_t length = 0) {
    Recorder *r = Lookup(u1, u2);
    // keepCalls is tested here as well as in Record, which saves building the argument vector for
    // calls that are not logged.
    if (r && r->keepCalls) r->Record(slot, args, text, length);
    return r;
}

// The row is finished before answerStatus runs, so the callback's answer can take the delivered
// row into account. Without a callback, or for unknown user data, the answer is 0.
int32_t FLT_CALL Status(uint32_t code, uint32_t zero, uint32_t u1, uint32_t u2) {
    Recorder *r = Called(u1, u2, FLT_RTN_STATUS, {code, zero});
    if (!r) return 0;
    if (code == FLT_STATUS_ROW) r->FinishRow();
    if (code == FLT_STATUS_END) {
        // A one-column listing (a compressed file that holds no tar) closes
        // its single row with the end of the listing.
        if (r->RowOpen()) r->FinishRow();
        r->ended = true;
    }
    return r->answerStatus ? r->answerStatus(code) : 0;
}
// `value` must not be null: it is read before the user data are looked up.
int32_t FLT_CALL Value(const uint32_t *value, uint32_t u1, uint32_t u2) {
    if (Recorder *r = Called(u1, u2, FLT_RTN_VALUE, {*value})) r->AddValue(*value);
    return 0;
}
// Starts a new text in the row, while TextMore extends the last one. `length` sets the extent of
// the text, not a terminator.
int32_t FLT_CALL TextFirst(const char *text, uint32_t length, uint32_t more, uint32_t u1,
                           uint32_t u2) {
    if (Recorder *r = Called(u1, u2, FLT_RTN_TEXT_FIRST, {length, more}, text, length))
        r->AddText(text, length);
    return 0;
}
int32_t FLT_CALL TextMore(const char *text, uint32_t length, uint32_t more, uint32_t u1,
                          uint32_t u2) {
    if (Recorder *r = Called(u1, u2, FLT_RTN_TEXT_MORE, {length, more}, text, length))
        r->AddMoreText(text, length);
    return 0;
}
int32_t FLT_CALL ColumnsBegin(uint32_t u1, uint32_t u2) {
    Called(u1, u2, FLT_RTN_COLUMNS_BEGIN, {});
    return 0;
}
int32_t FLT_CALL ColumnsEnd(uint32_t u1, uint32_t u2) {
    Called(u1, u2, FLT_RTN_COLUMNS_END, {});
    return 0;
}
// Starts a new set of columns; without the clear, those of the next section would be added to the
// old ones.
int32_t FLT_CALL Section(uint32_t kind, uint32_t a, uint32_t b, uint32_t u1, uint32_t u2) {
    if (Recorder *r = Called(u1, u2, FLT_RTN_SECTION, {kind, a, b})) r->columns.clear();
    return 0;
}
// A null name is treated as "", since strlen and the assignment both need a string.
int32_t FLT_CALL Name(const char *name, uint32_t u1, uint32_t u2) {
    const char *text = name ? name : "";
    if (Recorder *r = Called(u1, u2, FLT_RTN_SECTION_NAME, {}, text, std::strlen(text)))
        r->sectionName = text;
    return 0;
}
int32_t FLT_CALL Failed(uint32_t zero, uint32_t u1, uint32_t u2) {
    if (Recorder *r = Called(u1, u2, FLT_RTN_FAILED, {zero})) ++r->failures;
    return 0;
}
int32_t FLT_CALL Attribute(uint32_t code, uint32_t value, uint32_t a, uint32_t b, uint32_t u1,
                           uint32_t u2) {
    Called(u1, u2, FLT_RTN_ATTRIBUTE, {code, value, a, b});
    return 0;
}
int32_t FLT_CALL ColumnDecl(uint32_t width, uint32_t title, uint32_t five, uint32_t u1,
                            uint32_t u2) {
    if (Recorder *r = Called(u1, u2, FLT_RTN_COLUMN, {width, title, five})) {
        Column c;
        c.width = width;
        c.titleId = title;
        r->columns.push_back(c);
    }
    return 0;
}
// Applies to the column declared last, so it must follow its ColumnDecl. Without a column the call
// is logged at most.
int32_t FLT_CALL Format(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t u1, uint32_t u2) {
    Recorder *r = Called(u1, u2, FLT_RTN_FORMAT, {w1, w2, w3});
    if (r && !r->columns.empty()) {
        r->columns.back().format[0] = w1;
        r->columns.back().format[1] = w2;
        r->columns.back().format[2] = w3;
    }
    return 0;
}

// Erases the signature so that all routines fit one slot type. A call has to go through the
// original signature, which the slot number implies.
template <typename Fn>
FltRoutine AsRoutine(Fn fn) {
    return reinterpret_cast<FltRoutine>(fn);
}

}  // namespace

// Takes the first free entry, so the numbers of a destroyed Recorder are given out again. If all
// 1024 are taken, the Recorder is not registered and no lookup finds it.
Recorder::Recorder() {
    std::lock_guard<std::mutex> lock(gRecordersLock);
    for (uint32_t i = 0; i < kMaxRecorders; ++i) {
        if (gRecorders[i] == nullptr) {
            gRecorders[i] = this;
            user1_ = i + 1;
            user2_ = kCheck ^ i;
            return;
        }
    }
}

Recorder::~Recorder() {
    std::lock_guard<std::mutex> lock(gRecordersLock);
    // Once the entry is null, late calls with these numbers find no Recorder and are ignored,
    // until a new one takes the entry.
    if (user1_ != 0) gRecorders[user1_ - 1] = nullptr;
}

Recorder *Recorder::Find(uint32_t user1, uint32_t user2) { return Lookup(user1, user2); }

// The user data set here are what each routine gets back as its last two arguments. `proc` ties
// the settings to one filter instance.
void Recorder::Install(const Plugin &plugin, FilterProc *proc) {
    uint32_t local = 0;
    plugin.SetUser(user1_, user2_, proc);
    plugin.LocalUp(0, &local, proc);
    plugin.SetSoRtn(FLT_RTN_STATUS, AsRoutine(&Status), proc);
    plugin.SetSoRtn(FLT_RTN_VALUE, AsRoutine(&Value), proc);
    plugin.SetSoRtn(FLT_RTN_TEXT_FIRST, AsRoutine(&TextFirst), proc);
    plugin.SetSoRtn(FLT_RTN_TEXT_MORE, AsRoutine(&TextMore), proc);
    plugin.SetSoRtn(FLT_RTN_COLUMNS_BEGIN, AsRoutine(&ColumnsBegin), proc);
    plugin.SetSoRtn(FLT_RTN_COLUMNS_END, AsRoutine(&ColumnsEnd), proc);
    plugin.SetSoRtn(FLT_RTN_SECTION, AsRoutine(&Section), proc);
    plugin.SetSoRtn(FLT_RTN_SECTION_NAME, AsRoutine(&Name), proc);
    plugin.SetSoRtn(FLT_RTN_FAILED, AsRoutine(&Failed), proc);
    plugin.SetSoRtn(FLT_RTN_ATTRIBUTE, AsRoutine(&Attribute), proc);
    plugin.SetSoRtn(FLT_RTN_COLUMN, AsRoutine(&ColumnDecl), proc);
    plugin.SetSoRtn(FLT_RTN_FORMAT, AsRoutine(&Format), proc);
}

// Copies the text, because the caller's buffer need not outlive the call. A null text leaves the
// entry's text empty.
void Recorder::Record(int slot, std::vector<uint32_t> args, const char *text, size_t length) {
    if (!keepCalls) return;
    RoutineCall call;
    call.slot = slot;
    call.args = std::move(args);
    if (text) call.text.assign(text, length);
    call.user1 = user1_;
    call.user2 = user2_;
    calls.push_back(std::move(call));
}

void Recorder::FinishRow() {
    if (Streaming()) {
        if (onFields) {
            const size_t count = streamEnds_.size();
            if (views_.size() < count) views_.resize(count);
            const char *const bytes = streamBytes_.get();
            size_t begin = 0;
            for (size_t i = 0; i < count; ++i) {
                // streamEnds_ holds the end offset of each text, and a text begins where the one
                // before it ends: "ab" and "cde" have the ends 2 and 5, giving the ranges 0 to 2
                // and 2 to 5.
                const size_t end = streamEnds_[i];
                views_[i] = std::string_view(bytes + begin, end - begin);
                begin = end;
            }
            // The views point into buffers that the next row overwrites, so onFields must copy
            // what it wants to keep.
            onFields(RowFields{views_.data(), count, streamValues_.data(), streamValues_.size()});
        }
        // The sizes go back to zero but the memory stays, so later rows of similar size need no
        // allocation.
        streamSize_ = 0;
        streamEnds_.clear();
        streamValues_.clear();
        return;
    }
    if (onRow) onRow(current);
    if (onFields) {
        // These views point into `current`, so the callback has to run before the row is moved or
        // cleared below.
        views_.assign(current.texts.begin(), current.texts.end());
        onFields(RowFields{views_.data(), views_.size(), current.values.data(),
                           current.values.size()});
    }
    if (keepRows) {
        rows.push_back(std::move(current));
        current = Row();
    } else {
        // Streaming: the finished row's strings become the spares that the
        // next row's texts take in turn, with their capacity; the vectors
        // keep theirs. (What current.texts then holds are the spares this
        // row took, emptied by the moves.)
        spareTexts_.swap(current.texts);
        current.texts.clear();
        current.values.clear();
        nextSpare_ = 0;
    }
}

// Assigning into a spare string reuses its capacity. A new string is made once the spares from the
// previous row are used up.
void Recorder::AddRowText(const char *text, size_t length) {
    if (nextSpare_ < spareTexts_.size()) {
        current.texts.push_back(std::move(spareTexts_[nextSpare_++]));
        current.texts.back().assign(text, length);
    } else {
        current.texts.emplace_back(text, length);
    }
}

void Recorder::AddMoreText(const char *text, size_t length) {
    if (Streaming()) {
        // The last text is the last in streamBytes_.
        StreamAppend(text, length);
        // A continuation without a first text starts one; otherwise the end of the last text moves
        // forward over the added bytes.
        if (streamEnds_.empty()) streamEnds_.push_back(streamSize_);
        else streamEnds_.back() = streamSize_;
        return;
    }
    if (current.texts.empty()) current.texts.emplace_back();
    current.texts.back().append(text, length);
}

// Makes room for `length` more bytes, at least doubling so that repeated appends seldom copy. With
// room 4096, 4000 bytes used and 5000 to come, the maximum of 8192, 9000 and 4096 gives 9000.
// Pointers into the old buffer become invalid.
void Recorder::GrowStream(size_t length) {
    const size_t room = std::max({2 * streamRoom_, streamSize_ + length, size_t{4096}});
    std::unique_ptr<char[]> bytes(new char[room]);
    if (streamSize_ != 0) std::memcpy(bytes.get(), streamBytes_.get(), streamSize_);
    streamBytes_ = std::move(bytes);
    streamRoom_ = room;
}

// An empty text still counts as an open row, as the number of entries is tested and not their
// length.
bool Recorder::RowOpen() const {
    if (Streaming()) return !streamEnds_.empty() || !streamValues_.empty();
    return !current.texts.empty() || !current.values.empty();
}

std::vector<int> Recorder::Slots() const {
    std::vector<int> slots;
    slots.reserve(calls.size());
    for (const RoutineCall &c : calls) slots.push_back(c.slot);
    return slots;
}

// Drops what was recorded, including a row in progress. The columns, the section name, the
// callbacks and the registration stay.
void Recorder::Clear() {
    calls.clear();
    rows.clear();
    current = Row();
    streamSize_ = 0;
    streamEnds_.clear();
    streamValues_.clear();
    ended = false;
    failures = 0;
}

}  // namespace host
