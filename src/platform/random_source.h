// The one call each platform's random source file provides
// (random_posix.cpp, random_win32.cpp).
#pragma once

#include <cstddef>

namespace tarflt::platform {

// Fills `bytes` bytes at `out` from the system's generator; false when it
// gives fewer.
bool FillFromSystem(void *out, size_t bytes);

}  // namespace tarflt::platform
