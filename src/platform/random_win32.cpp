// The random source on Win32: the system's generator, through the C
// run-time's rand_s (RtlGenRandom underneath), which the DLL already
// imports with msvcrt.dll: no other DLL is needed beside it.
#define _CRT_RAND_S
#include <stdlib.h>

#include <cstdint>
#include <cstring>

#include "random_source.h"

namespace tarflt::platform {

bool FillFromSystem(void *out, size_t bytes) {
    auto *to = static_cast<uint8_t *>(out);
    while (bytes > 0) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) return false;
        const size_t n = bytes < sizeof value ? bytes : sizeof value;
        std::memcpy(to, &value, n);
        to += n;
        bytes -= n;
    }
    return true;
}

}  // namespace tarflt::platform
