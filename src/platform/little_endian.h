// Little-endian stores and loads of unsigned integers, byte by byte: the
// form of every number that the filter exchanges with a host, whatever the
// byte order of the machine it runs on. Neither needs an aligned address.
#pragma once

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tarflt::platform {

// Writes the sizeof(T) bytes of `value` at `dest`, its low byte first.
template <typename T>
constexpr void StoreLittle(uint8_t *dest, T value) {
    static_assert(std::is_unsigned_v<T>, "stores take an unsigned width");
    for (size_t i = 0; i < sizeof(T); ++i) dest[i] = static_cast<uint8_t>(value >> (CHAR_BIT * i));
}

// Reads the sizeof(T) bytes at `src`, the low byte first.
template <typename T>
constexpr T LoadLittle(const uint8_t *src) {
    static_assert(std::is_unsigned_v<T>, "loads give an unsigned width");
    if constexpr (std::endian::native == std::endian::little) {
        // One load where the machine's order is the same (the loop below is
        // not always merged into one by the compiler).
        if (!std::is_constant_evaluated()) {
            T value;
            std::memcpy(&value, src, sizeof value);
            return value;
        }
    }
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | T{src[i]} << (CHAR_BIT * i));
    return value;
}

}  // namespace tarflt::platform
