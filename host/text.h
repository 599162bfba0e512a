// Text helpers of the flthost command: JSON strings, terminal-safe display
// of archive names, the packed date and time word, base names.
//
// Member names come from the archive and are untrusted bytes in no known
// character set. JSON output keeps every byte recoverable (an invalid UTF-8
// byte b becomes the lone surrogate U+DC00+b, as a surrogateescape decoder
// reads it); terminal output never passes a control byte through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// True when `text` is valid UTF-8 throughout (no overlong form, surrogate
// or code point above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// True when the member path `path` (raw bytes) is the one that `typed` (as
// the user typed it on the command line) names: the same bytes, or on
// Win32 also the path as the listing shows it (AppendDisplayText), with '\'
// and '/' taken for the same separator, since a Win32 command line carries
// only text that the system can spell.
bool SamePathAsTyped(std::string_view path, std::string_view typed);

// Appends `text` to *out as a JSON string literal, quotes included. Valid
// UTF-8 sequences are copied; a byte that is not part of one becomes the
// escape \udcXX (U+DC00 + byte); control characters, '"' and '\' are escaped.
void AppendJsonString(std::string_view text, std::string *out);

// Appends `text` for display on a terminal: valid printable UTF-8 is copied,
// '\' is doubled (on POSIX), and control bytes, C1 controls and invalid bytes are
// written as \xHH. Returns the number of terminal cells appended: two for
// a wide or fullwidth character (CJK), none for a combining mark, else one
// (see cell_width.h).
size_t AppendDisplayText(std::string_view text, std::string *out);
// The most bytes AppendDisplayText writes for one byte of text: an escaped
// byte becomes four (\xHH).
constexpr size_t kDisplayBytesPerByte = 4;
// AppendDisplayText into a buffer of the caller's: writes `text` at `out`,
// which has room for kDisplayBytesPerByte * text.size() bytes, adds its
// cells to *cells and returns the end of what it wrote.
char *PutDisplayText(std::string_view text, char *out, size_t *cells);
// `text` made safe for a terminal, as AppendDisplayText appends it.
std::string Shown(std::string_view text);
// The terminal cells of text that AppendDisplayText made (valid UTF-8
// without control characters).
size_t DisplayCells(std::string_view shown);

// Formats a packed MS-DOS date and time word (date in the high 16 bits) as
// "YYYY-MM-DD HH:MM:SS" into `out`, which holds at least kDosTimeChars + 1
// bytes. Fields are shown as packed, without range checks.
constexpr size_t kDosTimeChars = 19;
void FormatDosTime(uint32_t packed, char *out);

// The instant that a packed date and time word (UTC, the plug-in's
// "Modified" value) stands for, in seconds since 1970-01-01 00:00:00 UTC.
// False for fields that name no day or time of the calendar (month 0,
// 1981-02-29, hour 24, ...).
bool DosTimeToUnixSeconds(uint32_t packed, int64_t *seconds);

// The last component of `path`: after the last '/' (and, on Win32, '\' or
// a drive's ':').
std::string BaseName(const std::string &path);

// Writes the decimal digits of `value` so that they end at `end`; returns
// where they begin (at most kMaxDecimal32Chars before `end`).
constexpr size_t kMaxDecimal32Chars = 10;
char *PutDecimalBefore(uint32_t value, char *end);

// Appends the decimal digits of `value`.
void AppendDecimal(uint64_t value, std::string *out);

}  // namespace host
