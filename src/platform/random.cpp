// The test control of the random source, shared by both platforms.
#include <atomic>

#include "random.h"
#include "random_source.h"

namespace tarflt::platform {
namespace {

std::atomic<uint32_t> gCalls{0};
std::atomic<uint32_t> gFailAt{0};  // call number that fails; 0 none

}  // namespace

void FailRandomAfter(uint32_t n) {
    gFailAt.store(n == 0 ? 0 : gCalls.load() + n, std::memory_order_relaxed);
}

bool SystemRandom(void *out, size_t bytes) {
    const uint32_t n = ++gCalls;
    const uint32_t failAt = gFailAt.load(std::memory_order_relaxed);
    if (failAt != 0 && n == failAt) {
        gFailAt.store(0, std::memory_order_relaxed);
        return false;
    }
    return FillFromSystem(out, bytes);
}

}  // namespace tarflt::platform
