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
};

}  // namespace

uint64_t SipHash24(const uint64_t key[2], const uint8_t *data, size_t length) {
    SipState s{key[0] ^ 0x736F6D6570736575ull, key[1] ^ 0x646F72616E646F6Dull,
               key[0] ^ 0x6C7967656E657261ull, key[1] ^ 0x7465646279746573ull};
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
    s.v2 ^= 0xFF;
    for (int r = 0; r < 4; ++r) s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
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
    // "a", "./a", "/a" and ".//a" name the same member below a folder.
    for (;;) {
        if (length > 0 && path[0] == '/') {
            ++path;
            --length;
        } else if (length >= 2 && path[0] == '.' && path[1] == '/') {
            path += 2;
            length -= 2;
        } else {
            break;
        }
    }
    const uint64_t h = SipHash24(proc->tar.pathKey, reinterpret_cast<const uint8_t *>(path), length);
    return h == 0 ? 1 : h;
}

}  // namespace tarflt
