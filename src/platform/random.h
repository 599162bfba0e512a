// The system's random source: the key of every keyed hash the filter takes
// comes from it, fresh at each open, so that no archive can be written to
// make two of its paths collide.
//
// Linux asks the kernel (getrandom); Win32 the system's generator (rand_s of
// the C run-time, RtlGenRandom underneath). Neither is ever replaced by a weaker source: where the
// system gives no bytes, SystemRandom says so and the caller goes without
// what the key would have protected.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarflt::platform {

// Fills `bytes` bytes at `out` from the system's random source; false when
// the system cannot give them (what `out` holds is then of no use).
bool SystemRandom(void *out, size_t bytes);

// Test control: the n-th call from now on (1 the very next one) fails, as a
// system without a random source would; 0 disables. Process-wide state for
// tests alone, as the memory layer's controls.
void FailRandomAfter(uint32_t n);

}  // namespace tarflt::platform
