// The random source on Linux: the kernel's, through getrandom. It blocks
// only until the kernel's pool is first seeded, early at boot.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "random_source.h"

namespace tarflt::platform {

bool FillFromSystem(void *out, size_t bytes) {
    auto *to = static_cast<uint8_t *>(out);
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = getrandom(to + got, bytes - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace tarflt::platform
