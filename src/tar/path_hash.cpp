// The hash a hard link's target is found by: SipHash-2-4 of the path, with
// a 128-bit key that the open takes from the system's random source. An
// archive cannot know the key, so it cannot choose two paths of equal
// hash: any two of its paths collide with a chance of 2^-64.
#include <cstring>

#include "platform/little_endian.h"
#include "platform/random.h"
#include "tar.h"

namespace tarflt {
namespace {

constexpr uint64_t Rotl(uint64_t v, int n) { return v << n | v >> (64 - n); }

struct SipState {
    uint64_t v0, v1, v2, v3;
    void Round() {
        v0 += v1;
        v1 = Rotl(v1, 13);
        v1 ^= v0;
        v0 = Rotl(v0, 32);
        v2 += v3;
        v3 = Rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = Rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = Rotl(v1, 17);
        v1 ^= v2;
        v2 = Rotl(v2, 32);
    }
    void Absorb(uint64_t m) {
        v3 ^= m;
        Round();
        Round();
        v0 ^= m;
    }
    // The four rounds after the last word, and the digest.
    uint64_t Finish() {
        v2 ^= 0xFF;
        for (int r = 0; r < 4; ++r) Round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

// SipHash-2-4 fed in pieces, a byte at a time: for the paths that are
// hashed as they would read folded (below), which are rare.
struct SipStream {
    SipState s;
    uint64_t word = 0;
    uint32_t filled = 0;
    uint64_t length = 0;

    void Add(const uint8_t *data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            word |= static_cast<uint64_t>(data[i]) << (8 * filled);
            if (++filled == 8) {
                s.Absorb(word);
                word = 0;
                filled = 0;
            }
        }
        length += n;
    }
    uint64_t Finish() {
        s.Absorb(word | static_cast<uint64_t>(length & 0xFFu) << 56);
        return s.Finish();
    }
};

SipState KeyedState(const uint64_t key[2]) {
    return SipState{key[0] ^ 0x736F6D6570736575ull, key[1] ^ 0x646F72616E646F6Dull,
                    key[0] ^ 0x6C7967656E657261ull, key[1] ^ 0x7465646279746573ull};
}

// A path names the same member with every folder part that is empty or
// "." left out: "/a", "./a", "d//a" and "d/./a" are "a" and "d/a". The last
// part is kept as it is ("d/a/" names a folder, and "d/a/." too), and ".."
// is kept, since what it names depends on what lies on the way.
bool IsFoldedPart(const uint8_t *part, size_t n) { return n == 0 || (n == 1 && part[0] == '.'); }

// True when `path` has such a part: it begins with "/" or "./", or holds
// "//" or "/./". Most paths have none, and are tested a word at a time for
// a '/' followed by a '/' or a '.' (the two differ only in the lowest bit),
// which may also answer true for a path that has none: the exact test
// follows for those.
bool NeedsFolding(const uint8_t *path, size_t length) {
    if (length == 0) return false;
    if (path[0] == '/' || (length >= 2 && path[0] == '.' && path[1] == '/')) return true;
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    constexpr uint64_t kSlashes = kOnes * '/';
    static_assert(('.' | 1) == '/', "'.' and '/' differ in the lowest bit only");
    // A byte of 0 where a '/' is followed by a '/' or a '.'.
    const auto pairs = [&](size_t at) {
        const uint64_t here = platform::LoadLittle<uint64_t>(path + at) ^ kSlashes;
        const uint64_t next = (platform::LoadLittle<uint64_t>(path + at + 1) | kOnes) ^ kSlashes;
        const uint64_t x = here | next;
        return ((x - kOnes) & ~x & kHighs) != 0;
    };
    bool maybe = false;
    if (length >= 9) {
        for (size_t i = 0; i + 9 <= length && !maybe; i += 8) maybe = pairs(i);
        // The last pairs, in a word that may overlap the one before.
        maybe = maybe || pairs(length - 9);
    } else {
        for (size_t k = 0; k + 1 < length && !maybe; ++k)
            maybe = path[k] == '/' && (path[k + 1] | 1) == '/';
    }
    if (!maybe) return false;
    for (size_t k = 0; k + 1 < length; ++k) {
        if (path[k] != '/') continue;
        if (path[k + 1] == '/') return true;
        if (path[k + 1] == '.' && k + 2 < length && path[k + 2] == '/') return true;
    }
    return false;
}

// The hash of the path with its folded parts left out, as SipHash24 gives
// it for the folded path's bytes.
uint64_t FoldedHash(const uint64_t key[2], const uint8_t *path, size_t length) {
    SipStream h{KeyedState(key)};
    bool first = true;
    size_t start = 0;
    while (start <= length) {
        size_t end = start;
        while (end < length && path[end] != '/') ++end;
        const bool last = end == length;
        const size_t n = end - start;
        if (last || !IsFoldedPart(path + start, n)) {
            if (!first) h.Add(reinterpret_cast<const uint8_t *>("/"), 1);
            h.Add(path + start, n);
            first = false;
        }
        if (last) break;
        start = end + 1;
    }
    return h.Finish();
}

}  // namespace

uint64_t SipHash24(const uint64_t key[2], const uint8_t *data, size_t length) {
    SipState s = KeyedState(key);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) s.Absorb(platform::LoadLittle<uint64_t>(data + i));
    // The last 0 to 7 bytes, below the length's low byte: read as the end
    // of the last whole word where there is one, shifted down.
    uint64_t last = static_cast<uint64_t>(length & 0xFFu) << 56;
    const size_t rest = length - i;
    if (rest != 0 && length >= 8) {
        last |= platform::LoadLittle<uint64_t>(data + length - 8) >> (8 * (8 - rest));
    } else {
        for (size_t k = 0; k < rest; ++k) last |= static_cast<uint64_t>(data[i + k]) << (8 * k);
    }
    s.Absorb(last);
    return s.Finish();
}

bool TakePathKey(FilterProc *proc) {
    uint8_t bytes[16];
    proc->tar.pathKeyHeld = false;
    if (!platform::SystemRandom(bytes, sizeof bytes)) return false;
    proc->tar.pathKey[0] = platform::LoadLittle<uint64_t>(bytes);
    proc->tar.pathKey[1] = platform::LoadLittle<uint64_t>(bytes + 8);
    proc->tar.pathKeyHeld = true;
    return true;
}

uint64_t PathHash(const FilterProc *proc, const char *path, uint32_t length) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(path);
    const uint64_t h = NeedsFolding(bytes, length)
                           ? FoldedHash(proc->tar.pathKey, bytes, length)
                           : SipHash24(proc->tar.pathKey, bytes, length);
    return h == 0 ? 1 : h;
}

}  // namespace tarflt
