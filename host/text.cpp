#include "text.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// True when none of the eight bytes of `w` is one that PlainAscii turns
// down: a byte below 0x20, above 0x7E, or a backslash where it is doubled.
// (The tests may flag a byte wrongly only above one they flag rightly, so
// the answer for the word as a whole is exact.)
bool PlainAsciiWord(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    constexpr uint64_t kBackslashes = kOnes * static_cast<unsigned char>('\\');
    const uint64_t below = (w - kOnes * 0x20) & ~w;         // a byte < 0x20
    const uint64_t above = (w + kOnes * (0x7F - 0x7E)) | w;  // a byte > 0x7E
    uint64_t stop = below | above;
    if (kDoubleBackslash) {
        const uint64_t x = w ^ kBackslashes;
        stop |= (x - kOnes) & ~x;  // a backslash
    }
    return (stop & kHighs) == 0;
}

#if defined(__SSE2__)
// PlainAsciiWord for the sixteen bytes of `v`.
bool PlainAsciiVector(__m128i v) {
    // As signed bytes, those of 0x80 and more are below 0x20 too.
    __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
    if (kDoubleBackslash) stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    return _mm_movemask_epi8(stop) == 0;
}
#endif

// "00" to "99": the two digits of every number below 100, as FormatDosTime
// writes them.
struct TwoDigits {
    char pairs[200];
    constexpr TwoDigits() : pairs() {
        for (int i = 0; i < 100; ++i) {
            pairs[2 * i] = static_cast<char>('0' + i / 10);
            pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr TwoDigits kTwoDigits;

char *PutTwoDigits(uint32_t value, char *out) {
    std::memcpy(out, kTwoDigits.pairs + 2 * value, 2);
    return out + 2;
}

// PutDisplayText for a text that is not plain ASCII throughout: runs of
// plain bytes copied a word at a time, every other sequence on its own.
// Kept out of line, so that the plain case stays a small leaf function.
[[gnu::noinline]] char *PutDisplayTextSlowly(std::string_view text, char *out, size_t *cells) {
    const char *p = text.data();
    const char *const end = p + text.size();
    size_t shown = 0;
    while (p != end) {
        const char *const run = p;
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, sizeof w);
            if (!PlainAsciiWord(w)) break;
            std::memcpy(out, &w, sizeof w);
            p += 8, out += 8;
        }
        while (p != end && PlainAscii(static_cast<unsigned char>(*p))) *out++ = *p++;
        shown += static_cast<size_t>(p - run);
        if (p == end) break;
        uint32_t cp = 0;
        const size_t n = Utf8Sequence(std::string_view(p, static_cast<size_t>(end - p)), &cp);
        const bool control = n == 0 || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
        if (control) {
            // Escape every byte of it, so that no control sequence reaches the terminal.
            const size_t len = n == 0 ? 1 : n;
            for (size_t k = 0; k < len; ++k) {
                const auto b = static_cast<unsigned char>(p[k]);
                *out++ = '\\';
                *out++ = 'x';
                *out++ = kHex[b >> 4];
                *out++ = kHex[b & 15];
            }
            shown += 4 * len;
            p += len;
        } else if (cp == '\\' && kDoubleBackslash) {
            *out++ = '\\';
            *out++ = '\\';
            shown += 2;
            ++p;
        } else {
            std::memcpy(out, p, n);
            out += n;
            shown += CodePointCells(cp);
            p += n;
        }
    }
    *cells += shown;
    return out;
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
    const size_t at = out->size();
    out->resize(at + kDisplayBytesPerByte * text.size());
    size_t cells = 0;
    const char *end = PutDisplayText(text, out->data() + at, &cells);
    out->resize(static_cast<size_t>(end - out->data()));
    return cells;
}

char *PutDisplayText(std::string_view text, char *out, size_t *cells) {
    // Nearly every name is printable ASCII throughout: tested and copied a
    // vector or a 64-bit word at a time, its last bytes within its last
    // vector or word (which overlaps bytes copied already), a text of four
    // to seven bytes as its first and last four bytes. Any other byte sends
    // the text, from its start, to the general loop. Every listed name
    // passes through here.
    const char *const p = text.data();
    const size_t n = text.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time where SSE2 is there.
    if (n >= 16) {
        const auto load = [](const char *at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        };
        const auto store = [](char *at, __m128i v) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(at), v);
        };
        size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i v = load(p + i);
            if (!PlainAsciiVector(v)) return PutDisplayTextSlowly(text, out, cells);
            store(out + i, v);
        }
        if (i != n) {
            const __m128i v = load(p + n - 16);
            if (!PlainAsciiVector(v)) return PutDisplayTextSlowly(text, out, cells);
            store(out + n - 16, v);
        }
        *cells += n;
        return out + n;
    }
#endif
    uint64_t w;
    if (n >= 8) {
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::memcpy(&w, p + i, sizeof w);
            if (!PlainAsciiWord(w)) return PutDisplayTextSlowly(text, out, cells);
            std::memcpy(out + i, &w, sizeof w);
        }
        if (i != n) {
            std::memcpy(&w, p + n - 8, sizeof w);
            if (!PlainAsciiWord(w)) return PutDisplayTextSlowly(text, out, cells);
            std::memcpy(out + n - 8, &w, sizeof w);
        }
    } else if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, p, sizeof head);
        std::memcpy(&tail, p + n - 4, sizeof tail);
        if (!PlainAsciiWord(head | uint64_t{tail} << 32)) return PutDisplayTextSlowly(text, out, cells);
        std::memcpy(out, &head, sizeof head);
        std::memcpy(out + n - 4, &tail, sizeof tail);
    } else {
        for (size_t i = 0; i < n; ++i) {
            if (!PlainAscii(static_cast<unsigned char>(p[i]))) return PutDisplayTextSlowly(text, out, cells);
            out[i] = p[i];
        }
    }
    *cells += n;
    return out + n;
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
    // YYYY-MM-DD HH:MM:SS. Every field is below 100 but the year (1980 to
    // 2107), written as its two halves.
    const uint32_t year = (date >> 9) + 1980;
    char *p = PutTwoDigits(year / 100, out);
    p = PutTwoDigits(year % 100, p);
    *p++ = '-';
    p = PutTwoDigits((date >> 5) & 15, p);
    *p++ = '-';
    p = PutTwoDigits(date & 31, p);
    *p++ = ' ';
    p = PutTwoDigits(time >> 11, p);
    *p++ = ':';
    p = PutTwoDigits((time >> 5) & 63, p);
    *p++ = ':';
    p = PutTwoDigits((time & 31) * 2, p);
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

char *PutDecimalBefore(uint32_t value, char *end) {
    while (value >= 100) {
        end -= 2;
        std::memcpy(end, kTwoDigits.pairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        end -= 2;
        std::memcpy(end, kTwoDigits.pairs + 2 * value, 2);
    } else {
        *--end = static_cast<char>('0' + value);
    }
    return end;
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
