// The table of restart points (restart_points.h): 16 bytes a point, base,
// offset, group position, and the next entry with the width in its top
// byte, in stream order.
#include "restart_points.h"

#include "platform/host.h"
#include "platform/little_endian.h"

namespace tarflt {
namespace {

using platform::LoadLittle;
using platform::StoreLittle;

RestartPoint PointAt(const uint8_t *points, uint32_t n) {
    const uint8_t *at = points + size_t{kRestartPointBytes} * n;
    const uint32_t state = LoadLittle<uint32_t>(at + 12);
    return RestartPoint{LoadLittle<uint32_t>(at), LoadLittle<uint32_t>(at + 4),
                        LoadLittle<uint32_t>(at + 8), state & 0xFFFFFFu, state >> 24};
}

void PutPoint(uint8_t *points, uint32_t n, const RestartPoint &p) {
    uint8_t *at = points + size_t{kRestartPointBytes} * n;
    StoreLittle<uint32_t>(at, p.base);
    StoreLittle<uint32_t>(at + 4, p.offset);
    StoreLittle<uint32_t>(at + 8, p.groupPos);
    StoreLittle<uint32_t>(at + 12, (p.freeEntry & 0xFFFFFFu) | p.width << 24);
}

bool Before(uint32_t base, uint32_t offset, const RestartPoint &p) {
    return base < p.base || (base == p.base && offset < p.offset);
}

}  // namespace

void ResetRestartPoints(FilterProc *proc) {
    RestartTable &r = proc->reader.restarts;
    r.count = 0;
    r.interval = kFirstRestartInterval;
    r.due = kNoRestartDue;
    r.tableBase = 0;
    r.tableFurthest = 0;
    r.runClean = false;
}

void AddRestartPoint(FilterProc *proc, const RestartPoint &point) {
    RestartTable &r = proc->reader.restarts;
    if (r.points == nullptr || r.capacity == 0) return;
    if (r.count != 0 && !Before(PointAt(r.points, r.count - 1).base, PointAt(r.points, r.count - 1).offset, point))
        return;
    if (r.count >= r.capacity) {
        // Every second point goes: the first of each pair stays.
        uint32_t kept = 0;
        for (uint32_t n = 0; n < r.count; n += 2) PutPoint(r.points, kept++, PointAt(r.points, n));
        r.count = kept;
        if (r.interval <= 0x7FFFFFFFu) r.interval *= 2;
    }
    PutPoint(r.points, r.count++, point);
}

uint32_t NextRestartDue(const FilterProc *proc, uint32_t base, uint64_t offset) {
    const RestartTable &r = proc->reader.restarts;
    if (base == kTellFailed || r.points == nullptr) return kNoRestartDue;
    uint64_t due = r.interval;
    if (r.count != 0) {
        const RestartPoint last = PointAt(r.points, r.count - 1);
        if (last.base > base) return kNoRestartDue;
        if (last.base == base) due = uint64_t{last.offset} + r.interval;
    }
    if (due <= offset) due = offset + 1;
    return due >= kNoRestartDue ? kNoRestartDue : static_cast<uint32_t>(due);
}

bool FindRestartPoint(const FilterProc *proc, StreamPos target, RestartPoint *point) {
    const RestartTable &r = proc->reader.restarts;
    if (r.points == nullptr || r.count == 0 || target.base == kTellFailed) return false;
    // The first point after the target, by halving; the one before it is
    // the answer when it lies in the target's run.
    uint32_t lo = 0, hi = r.count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (Before(target.base, target.offset, PointAt(r.points, mid))) hi = mid;
        else lo = mid + 1;
    }
    if (lo == 0) return false;
    const RestartPoint found = PointAt(r.points, lo - 1);
    if (found.base != target.base) return false;
    *point = found;
    return true;
}

}  // namespace tarflt
