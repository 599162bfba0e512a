// The parser of pax extended ('x') and global ('g') records:
//
//   "<length> <keyword>=<value>\n"
//
// where length counts the whole record in decimal, its own digits and the
// newline included. The data arrive in pieces, so the parser is a state
// machine over bytes, and values are taken as they pass: texts are copied up
// to their first NUL and their room (kPathMax or kOwnerMax bytes; a longer
// text is marked overlong, never kept cut), numbers are accumulated digit by
// digit, sparse map extents go straight to the map. Nothing depends on the
// record's length being small.
//
// A record is damaged (kFail) when its length is not digits and a space,
// when it is too short to hold "k=\n" after them or runs outside the data,
// when its keyword has no "=", when its last byte is not a newline, or when
// the value of a size, time or id does not read as its keyword's number (or
// passes 64 bits): the header's field would then be a value the record
// replaced, never the member's own. A NUL where a record would begin ends
// the records: writers pad with them. An empty value is a deletion.
#include <cstring>

#include "record_block.h"

namespace tarflt {
namespace {

constexpr uint8_t kLengthDigitsMax = 20;  // 64 bits
constexpr uint8_t kNumberDigitsMax = 20;
constexpr uint64_t kShortestRest = 3;     // "k=\n" after the length and space

// Value state bits (PaxParser::flags).
constexpr uint8_t kValueBad = 0x01;       // not a number of its keyword: ignored
constexpr uint8_t kValueNegative = 0x02;  // a time: a leading minus
constexpr uint8_t kValueFraction = 0x04;  // a time: after the decimal point
constexpr uint8_t kValueFracNonZero = 0x08;
constexpr uint8_t kValueTextEnded = 0x10; // a text value met its NUL
constexpr uint8_t kValueMapLength = 0x20; // GNU.sparse.map: the next number is a length
constexpr uint8_t kValueTaken = 0x40;     // a text value goes to its destination
constexpr uint8_t kValueSeenDigit = 0x80; // the current number has a digit

PaxKey LookUp(const char *keyword, uint8_t length) {
    for (uint8_t k = 1; k < kKeyCount; ++k) {
        const char *name = kPaxKeywords[k].name;
        if (std::strlen(name) == length && std::memcmp(name, keyword, length) == 0)
            return static_cast<PaxKey>(k);
    }
    return kKeyNone;
}

PaxKind KindOf(uint8_t key) { return KeywordOf(key).kind; }

// Where a text value of `key` goes, or null when it is not kept: its room
// of `max` bytes and a NUL, its length when it keeps one, and the flag (or
// the bit of a flag word) that says the value did not fit.
struct TextDest {
    char *text;
    uint16_t *length;
    uint16_t max;
    uint8_t *overlong;      // set to 1, or
    uint32_t *overlongBits; // given overlongBit
    uint32_t overlongBit;
};

void MarkOverlong(const TextDest &d, bool overlong) {
    if (d.overlong != nullptr) *d.overlong = overlong ? 1 : 0;
    if (d.overlongBits != nullptr) {
        if (overlong) *d.overlongBits |= d.overlongBit;
        else *d.overlongBits &= ~d.overlongBit;
    }
}

// Where the text of `key`'s value goes. At the start of a value (`begin`)
// a member's path or link name is taken only when no record of a higher
// rank gave it, and taking it raises the rank; later pieces of the same
// value go where its start went.
TextDest TextOf(const PaxSinks &s, uint8_t key, bool begin) {
    const TextDest none{nullptr, nullptr, 0, nullptr, nullptr, 0};
    if (s.use == PaxUse::Map) return none;
    PaxValues *v = s.values;
    if (key == kKeyUname) return {v->uname, nullptr, kOwnerMax, nullptr, &v->overlong, KeyBit(kKeyUname)};
    if (key == kKeyGname) return {v->gname, nullptr, kOwnerMax, nullptr, &v->overlong, KeyBit(kKeyGname)};
    if (s.use == PaxUse::Global) {
        GlobalRecords &g = s.block->global;
        if (key == kKeyPath) return {g.path, &g.pathLength, kPathMax, &g.pathOverlong, nullptr, 0};
        if (key == kKeyLinkPath) return {g.link, &g.linkLength, kPathMax, &g.linkOverlong, nullptr, 0};
        return none;
    }
    MemberTexts &t = s.block->member;
    if (key == kKeySparseName) {
        if (begin) t.pathRank = kRankSparseName;
        return {t.path, &t.pathLength, kPathMax, &t.pathOverlong, nullptr, 0};
    }
    if (key == kKeyPath && (!begin || t.pathRank <= kRankExtended)) {
        if (begin) t.pathRank = kRankExtended;
        return {t.path, &t.pathLength, kPathMax, &t.pathOverlong, nullptr, 0};
    }
    if (key == kKeyLinkPath && (!begin || t.linkRank <= kRankExtended)) {
        if (begin) t.linkRank = kRankExtended;
        return {t.link, &t.linkLength, kPathMax, &t.linkOverlong, nullptr, 0};
    }
    return none;
}

// Whether a record of `key` counts for this use: by the keyword's scope.
bool Wanted(const PaxSinks &s, uint8_t key) {
    if (key == kKeyNone || key >= kKeyCount) return false;
    switch (s.use) {
    case PaxUse::Map: return KeywordOf(key).scope == PaxScope::kSparse;
    case PaxUse::Global: return KeywordOf(key).scope == PaxScope::kGlobal;
    case PaxUse::Member: return true;
    }
    return false;
}

// Notes that a 'g' header sets or clears `key`: its values come back by
// reading that header again.
void Touch(const PaxSinks &s, uint8_t key) {
    if (s.use == PaxUse::Global) s.block->global.touched |= KeyBit(static_cast<PaxKey>(key));
}

// Adds a digit to a number, marking it bad when it would pass 64 bits
// (leading zeros do not count).
void AddDigit(PaxParser *p, uint8_t digit) {
    if ((p->flags & kValueBad) != 0) return;
    if (p->number == 0 && digit == 0) {
        p->flags |= kValueSeenDigit;
        return;
    }
    if (p->number > (UINT64_MAX - digit) / 10 || p->digits >= kNumberDigitsMax) {
        p->flags |= kValueBad;
        return;
    }
    p->number = p->number * 10 + digit;
    ++p->digits;
    p->flags |= kValueSeenDigit;
}

// A GNU.sparse.map number ended (at a comma or the value's end).
bool EndMapNumber(PaxParser *p, const PaxSinks &s, uint16_t index) {
    SparseMap &map = s.block->map;
    if ((p->flags & kValueSeenDigit) == 0 || (p->flags & kValueBad) != 0) {
        map.damaged = 1;
        return true;
    }
    const uint64_t n = p->number;
    p->number = 0;
    p->digits = 0;
    p->flags = static_cast<uint8_t>(p->flags & ~kValueSeenDigit);
    if ((p->flags & kValueMapLength) == 0) {
        p->mapOffset = n;
        p->flags |= kValueMapLength;
        return true;
    }
    p->flags = static_cast<uint8_t>(p->flags & ~kValueMapLength);
    return AddSparseExtent(&map, p->mapOffset, n, index, p, nullptr);
}

// Whether the value of `key` just read is a number of this use that does not
// read as one. The numbers of a sparse map's extents are left to the map,
// which a bad one marks damaged.
bool UnreadableNumber(const PaxParser *p, const PaxSinks &s, uint8_t key) {
    if (!Wanted(s, key)) return false;
    const PaxKeyword &keyword = KeywordOf(key);
    if (keyword.kind != PaxKind::kNumber && keyword.kind != PaxKind::kTime) return false;
    if (keyword.scope == PaxScope::kSparse) return false;
    return (p->flags & kValueBad) != 0 || (p->flags & kValueSeenDigit) == 0;
}

// A value of `key` has ended with its record (the parser already stands at
// the next record): stores a number, closes a text.
bool EndValue(PaxParser *p, const PaxSinks &s, uint8_t key, uint16_t index) {
    if (!Wanted(s, key)) return true;
    PaxValues *v = s.values;
    SparseMap *map = s.block != nullptr ? &s.block->map : nullptr;
    const PaxKeyword &keyword = KeywordOf(key);
    if (keyword.kind == PaxKind::kMap) {
        if (s.use == PaxUse::Member) v->set |= KeyBit(kKeySparseMap);
        // The last number, which must complete an extent.
        if ((p->flags & kValueSeenDigit) == 0) {
            map->damaged = 1;
            return true;
        }
        if (!EndMapNumber(p, s, index)) return false;
        if ((p->flags & kValueMapLength) != 0) map->damaged = 1;
        return true;
    }
    if (keyword.kind == PaxKind::kTime) {
        if ((p->flags & kValueBad) != 0 || (p->flags & kValueSeenDigit) == 0) return true;
        // Whole seconds, towards minus infinity.
        auto seconds = static_cast<int64_t>(p->number);  // clamped below 2^63 as read
        if ((p->flags & kValueNegative) != 0) {
            seconds = -seconds;
            if ((p->flags & kValueFracNonZero) != 0) --seconds;
        }
        v->*keyword.time = seconds;
        v->set |= KeyBit(static_cast<PaxKey>(key));
        Touch(s, key);
        return true;
    }
    if (keyword.kind == PaxKind::kNumber) {
        if ((p->flags & kValueBad) != 0 || (p->flags & kValueSeenDigit) == 0) return true;
        const uint64_t n = p->number;
        if (keyword.number != nullptr && v != nullptr) v->*keyword.number = n;
        // The numbers without a field of their own are the sparse map's.
        switch (key) {
        case kKeySparseOffset:
            if (map != nullptr) {
                if (map->haveOffset != 0) map->damaged = 1;
                map->haveOffset = 1;
                map->pendingOffset = n;
            }
            break;
        case kKeySparseNumBytes:
            if (map != nullptr) {
                if (map->haveOffset == 0) {
                    map->damaged = 1;
                } else {
                    map->haveOffset = 0;
                    if (!AddSparseExtent(map, map->pendingOffset, n, index, p, nullptr))
                        return false;
                }
            }
            break;
        default: break;
        }
        if (s.use != PaxUse::Map) v->set |= KeyBit(static_cast<PaxKey>(key));
        Touch(s, key);
        return true;
    }
    // Texts: the length is known once the value ends.
    if (s.use != PaxUse::Map) v->set |= KeyBit(static_cast<PaxKey>(key));
    Touch(s, key);
    return true;
}

// The first byte of the value is next: an empty value is a deletion.
void BeginValue(PaxParser *p, const PaxSinks &s) {
    p->number = 0;
    p->digits = 0;
    p->flags = 0;
    p->textUsed = 0;
    const uint8_t key = p->key;
    if (!Wanted(s, key)) return;
    const bool empty = p->recordLeft == 1;  // only the newline is left
    if (empty) {
        if (s.use == PaxUse::Member) {
            s.values->deleted |= KeyBit(static_cast<PaxKey>(key));
            s.values->set &= ~KeyBit(static_cast<PaxKey>(key));
        } else if (s.use == PaxUse::Global) {
            s.values->set &= ~KeyBit(static_cast<PaxKey>(key));
            Touch(s, key);
        }
        p->key = kKeyNone;  // nothing more to take
        return;
    }
    if (s.use == PaxUse::Member && key != kKeyNone) {
        s.values->deleted &= ~KeyBit(static_cast<PaxKey>(key));
    }
    if (KindOf(key) == PaxKind::kText) {
        TextDest d = TextOf(s, key, true);
        if (d.text != nullptr) {
            p->flags |= kValueTaken;
            d.text[0] = '\0';
            if (d.length != nullptr) *d.length = 0;
            MarkOverlong(d, false);
        }
    }
}

// One byte of a value.
bool ValueByte(PaxParser *p, const PaxSinks &s, uint8_t c, uint16_t index) {
    const uint8_t key = p->key;
    if (!Wanted(s, key)) return true;
    const PaxKind kind = KindOf(key);
    if (kind == PaxKind::kMap) {
        if (c == ',') return EndMapNumber(p, s, index);
        if (c >= '0' && c <= '9') AddDigit(p, static_cast<uint8_t>(c - '0'));
        else p->flags |= kValueBad;
        return true;
    }
    if (kind == PaxKind::kTime) {
        // [-]digits[.digits]; the integer part is clamped below 2^63.
        constexpr uint64_t kClamp = static_cast<uint64_t>(INT64_MAX) - 1;
        if (c == '-' && (p->flags & (kValueSeenDigit | kValueNegative | kValueFraction)) == 0) {
            p->flags |= kValueNegative;
        } else if (c == '.' && (p->flags & kValueFraction) == 0) {
            p->flags |= kValueFraction;
        } else if (c >= '0' && c <= '9') {
            p->flags |= kValueSeenDigit;
            if ((p->flags & kValueFraction) != 0) {
                if (c != '0') p->flags |= kValueFracNonZero;
            } else {
                const auto digit = static_cast<uint64_t>(c - '0');
                p->number = p->number > (kClamp - digit) / 10 ? kClamp : p->number * 10 + digit;
            }
        } else {
            p->flags |= kValueBad;
        }
        return true;
    }
    if (kind == PaxKind::kNumber) {
        if (c >= '0' && c <= '9') AddDigit(p, static_cast<uint8_t>(c - '0'));
        else p->flags |= kValueBad;
        return true;
    }
    if ((p->flags & kValueTaken) == 0 || (p->flags & kValueTextEnded) != 0) return true;
    if (c == 0) {
        p->flags |= kValueTextEnded;
        return true;
    }
    TextDest d = TextOf(s, key, false);
    if (d.text == nullptr) return true;
    if (p->textUsed >= d.max) {
        // No room for this byte: the value is not kept cut.
        MarkOverlong(d, true);
        return true;
    }
    d.text[p->textUsed++] = static_cast<char>(c);
    d.text[p->textUsed] = '\0';
    if (d.length != nullptr) *d.length = p->textUsed;
    return true;
}

}  // namespace

void StartPax(PaxParser *p, uint64_t dataBytes) {
    std::memset(p, 0, sizeof *p);
    p->dataLeft = dataBytes;
    p->phase = kPaxStart;
}

Status FeedPax(PaxParser *p, const uint8_t *bytes, uint32_t n, uint16_t pieceIndexBase,
               const PaxSinks &sinks, bool *stopped) {
    *stopped = false;
    if (n > p->dataLeft) n = static_cast<uint32_t>(p->dataLeft);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t c = bytes[i];
        --p->dataLeft;
        // The byte after this one, in the piece: where a cursor would resume.
        const auto next = static_cast<uint16_t>(pieceIndexBase + i + 1);
        switch (p->phase) {
        case kPaxPadding:
            break;
        case kPaxStart:
            if (c == 0) {
                p->phase = kPaxPadding;
                break;
            }
            if (c < '0' || c > '9') return kFail;
            p->number = static_cast<uint64_t>(c - '0');
            p->digits = 1;
            p->phase = kPaxLength;
            break;
        case kPaxLength:
            if (c == ' ') {
                const uint64_t used = uint64_t{p->digits} + 1;
                if (p->number < used + kShortestRest) return kFail;
                p->recordLeft = p->number - used;
                // The rest of the record must lie within the data.
                if (p->recordLeft > p->dataLeft) return kFail;
                p->keywordLength = 0;
                p->phase = kPaxKeyword;
                break;
            }
            if (c < '0' || c > '9' || p->digits >= kLengthDigitsMax) return kFail;
            if (p->number > (UINT64_MAX - 9) / 10) return kFail;
            p->number = p->number * 10 + static_cast<uint64_t>(c - '0');
            ++p->digits;
            break;
        case kPaxKeyword:
            --p->recordLeft;
            if (c == '=') {
                p->key = p->keywordLength <= kPaxKeywordMax ? LookUp(p->keyword, p->keywordLength)
                                                            : kKeyNone;
                if (p->recordLeft == 0) return kFail;  // no room for the newline
                BeginValue(p, sinks);
                p->phase = kPaxValue;
                break;
            }
            if (p->recordLeft == 0) return kFail;  // no "=" in the record
            if (p->keywordLength < kPaxKeywordMax) p->keyword[p->keywordLength] = static_cast<char>(c);
            if (p->keywordLength <= kPaxKeywordMax) ++p->keywordLength;
            break;
        case kPaxValue:
            --p->recordLeft;
            if (p->recordLeft == 0) {
                // The record's last byte. The parser stands at the next
                // record before the value is stored, so that a cursor noted
                // there resumes cleanly.
                if (c != '\n') return kFail;
                const uint8_t key = p->key;
                if (UnreadableNumber(p, sinks, key)) return kFail;
                p->phase = kPaxStart;
                p->key = kKeyNone;
                if (!EndValue(p, sinks, key, next)) {
                    *stopped = true;
                    return kOk;
                }
                break;
            }
            if (!ValueByte(p, sinks, c, next)) {
                *stopped = true;
                return kOk;
            }
            break;
        default:
            return kFail;
        }
    }
    return kOk;
}

Status FinishPax(const PaxParser *p) {
    return p->phase == kPaxStart || p->phase == kPaxPadding ? kOk : kFail;
}

}  // namespace tarflt
