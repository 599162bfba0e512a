#include "text.h"

#include <cstdint>
#include <cstring>

#include "cell_width.h"
#include "os.h"

namespace host {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// On POSIX a backslash is an ordinary name byte and is doubled on display,
// so that an escape such as \x1b cannot be mistaken for one; on Win32 it
// separates folders and is shown as it is.
constexpr bool kDoubleBackslash = !kWindowsPaths;

// Length of the valid UTF-8 sequence at the start of `s` (1 to 4), or 0
// when the first byte does not begin one. Rejects overlong forms,
// surrogates and code points above U+10FFFF, so that every sequence copied
// is one a strict decoder accepts. Writes the code point to *cp.
size_t Utf8Sequence(std::string_view s, uint32_t *cp) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    size_t n;
    uint32_t c, min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, c = b0 & 0x1Fu, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, c = b0 & 0x0Fu, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, c = b0 & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3Fu);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *cp = c;
    return n;
}

void AppendHexByte(const char *prefix, unsigned char b, std::string *out) {
    out->append(prefix);
    out->push_back(kHex[b >> 4]);
    out->push_back(kHex[b & 15]);
}

// True for a byte that AppendDisplayText copies as it is and that takes one
// cell: printable ASCII, but a backslash where it is doubled.
bool PlainAscii(unsigned char b) {
    return b >= 0x20 && b < 0x7F && !(kDoubleBackslash && b == '\\');
}

// The end of the run of PlainAscii bytes that begins at text[i]. Whole
// 64-bit words are tested at once (a byte below 0x20, above 0x7E or a
// backslash stops a word), the last bytes one at a time: every listed name
// passes through here.
size_t PlainAsciiRunEnd(std::string_view text, size_t i) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    constexpr uint64_t kBackslashes = kOnes * static_cast<unsigned char>('\\');
    while (i + sizeof(uint64_t) <= text.size()) {
        uint64_t w;
        std::memcpy(&w, text.data() + i, sizeof w);
        const uint64_t below = (w - kOnes * 0x20) & ~w;         // a byte < 0x20
        const uint64_t above = (w + kOnes * (0x7F - 0x7E)) | w;  // a byte > 0x7E
        uint64_t stop = below | above;
        if (kDoubleBackslash) {
            const uint64_t x = w ^ kBackslashes;
            stop |= (x - kOnes) & ~x;  // a backslash
        }
        if ((stop & kHighs) != 0) break;
        i += sizeof w;
    }
    while (i < text.size() && PlainAscii(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        const size_t n = Utf8Sequence(text.substr(i), &cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool SamePathAsTyped(std::string_view path, std::string_view typed) {
    if (path == typed) return true;
    if (!kWindowsPaths) return false;
    std::string shown;
    AppendDisplayText(path, &shown);
    if (shown.size() != typed.size()) return false;
    for (size_t i = 0; i < shown.size(); ++i) {
        const char a = shown[i] == '\\' ? '/' : shown[i];
        const char b = typed[i] == '\\' ? '/' : typed[i];
        if (a != b) return false;
    }
    return true;
}

void AppendJsonString(std::string_view text, std::string *out) {
    out->push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        // Copy the longest run that needs no escape in one append.
        size_t run = i;
        while (run < text.size()) {
            const auto b = static_cast<unsigned char>(text[run]);
            if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
            ++run;
        }
        if (run > i) {
            out->append(text.data() + i, run - i);
            i = run;
            if (i == text.size()) break;
        }
        const auto b = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0;
        size_t n = Utf8Sequence(text.substr(i), &cp);
        if (n > 1) {
            out->append(text.data() + i, n);
            i += n;
            continue;
        }
        ++i;
        switch (b) {
        case '"': out->append("\\\""); break;
        case '\\': out->append("\\\\"); break;
        case '\b': out->append("\\b"); break;
        case '\f': out->append("\\f"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        default:
            // A control character (\u00XX) or a byte outside valid UTF-8
            // (\udcXX, which a surrogateescape decoder turns back into it).
            AppendHexByte(b < 0x80 ? "\\u00" : "\\udc", b, out);
            break;
        }
    }
    out->push_back('"');
}

size_t AppendDisplayText(std::string_view text, std::string *out) {
    size_t cells = 0;
    size_t i = 0;
    while (i < text.size()) {
        // Most names are printable ASCII: copy the longest such run at once.
        const size_t run = PlainAsciiRunEnd(text, i);
        if (run > i) {
            out->append(text.data() + i, run - i);
            cells += run - i;
            i = run;
            if (i == text.size()) break;
        }
        uint32_t cp = 0;
        size_t n = Utf8Sequence(text.substr(i), &cp);
        const bool control = n == 0 || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
        if (control) {
            // Escape every byte of it, so that no control sequence reaches the terminal.
            size_t len = n == 0 ? 1 : n;
            for (size_t k = 0; k < len; ++k)
                AppendHexByte("\\x", static_cast<unsigned char>(text[i + k]), out);
            cells += 4 * len;
            i += len;
        } else if (cp == '\\' && kDoubleBackslash) {
            out->append("\\\\");
            cells += 2;
            ++i;
        } else {
            out->append(text.data() + i, n);
            cells += CodePointCells(cp);
            i += n;
        }
    }
    return cells;
}

std::string Shown(std::string_view text) {
    std::string out;
    AppendDisplayText(text, &out);
    return out;
}

size_t DisplayCells(std::string_view shown) {
    size_t cells = 0;
    size_t i = 0;
    while (i < shown.size()) {
        if (static_cast<unsigned char>(shown[i]) < 0x80) {  // ASCII: one cell
            ++cells;
            ++i;
            continue;
        }
        uint32_t cp = 0;
        const size_t n = Utf8Sequence(shown.substr(i), &cp);
        cells += n == 0 ? 1 : CodePointCells(cp);
        i += n == 0 ? 1 : n;
    }
    return cells;
}

void FormatDosTime(uint32_t packed, char *out) {
    const uint32_t date = packed >> 16, time = packed & 0xFFFFu;
    const uint32_t fields[6] = {(date >> 9) + 1980, (date >> 5) & 15, date & 31,
                                time >> 11,         (time >> 5) & 63, (time & 31) * 2};
    // YYYY-MM-DD HH:MM:SS: four digits, then five two-digit fields.
    char *p = out;
    uint32_t year = fields[0];
    p[0] = static_cast<char>('0' + year / 1000 % 10);
    p[1] = static_cast<char>('0' + year / 100 % 10);
    p[2] = static_cast<char>('0' + year / 10 % 10);
    p[3] = static_cast<char>('0' + year % 10);
    p += 4;
    static constexpr char kSeparators[] = "-- ::";
    for (int f = 1; f < 6; ++f) {
        *p++ = kSeparators[f - 1];
        *p++ = static_cast<char>('0' + fields[f] / 10 % 10);
        *p++ = static_cast<char>('0' + fields[f] % 10);
    }
    *p = '\0';
}

bool DosTimeToUnixSeconds(uint32_t packed, int64_t *seconds) {
    // Days from 1970-01-01 to 1980-01-01, where the packed years begin.
    constexpr int64_t kDaysBefore1980 = 3652;
    static constexpr uint32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    auto isLeap = [](uint32_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); };
    const uint32_t date = packed >> 16, time = packed & 0xFFFFu;
    const uint32_t year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
    const uint32_t hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
    auto monthDays = [&](uint32_t m) { return kMonthDays[m - 1] + (m == 2 && isLeap(year) ? 1u : 0u); };
    if (month < 1 || month > 12 || day < 1 || day > monthDays(month) || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    int64_t days = kDaysBefore1980;
    for (uint32_t y = 1980; y < year; ++y) days += isLeap(y) ? 366 : 365;
    for (uint32_t m = 1; m < month; ++m) days += monthDays(m);
    days += day - 1;
    *seconds = days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
    return true;
}

std::string BaseName(const std::string &path) {
    // A drive's ':' ends it on Win32 too ("C:name").
    size_t cut = path.find_last_of(kWindowsPaths ? "/\\:" : "/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

void AppendDecimal(uint64_t value, std::string *out) {
    char digits[20];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out->push_back(digits[--n]);
}

}  // namespace host
