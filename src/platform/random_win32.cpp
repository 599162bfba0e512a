// The random source on Win32: the system's preferred generator, through
// BCryptGenRandom.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <bcrypt.h>

#include <cstdint>

#include "random_source.h"

namespace tarflt::platform {

bool FillFromSystem(void *out, size_t bytes) {
    auto *to = static_cast<uint8_t *>(out);
    while (bytes > 0) {
        const ULONG n = bytes > 0x10000u ? 0x10000u : static_cast<ULONG>(bytes);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, to, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        to += n;
        bytes -= n;
    }
    return true;
}

}  // namespace tarflt::platform
