// One guard for every lock of the filter: it takes a lock at its
// construction and gives it back on every way out of its scope. A lock is
// a type with
//   using Target = ...;  what is locked (a handle, a record)
//   using Held = ...;    what taking it gives (an address; bool for none)
//   static Held Take(Target target);
//   static void Give(Target target, Held held);  // undoes exactly what Take did
// The locks: platform::BlockLock (one memory block, memory.h), the stream
// buffers (StreamLock, reader.h), every buffer of an entry point that reads
// (ReadingLock, tar.h), and a block of the EntryIndex that an entry point
// may already hold (index.cpp).
#pragma once

#include "tarflt.h"

namespace tarflt::platform {

template <typename Lock>
class Guard {
public:
    using Target = typename Lock::Target;
    using Held = typename Lock::Held;
    explicit Guard(Target target) : target_(target), held_(Lock::Take(target)) {}
    ~Guard() { Lock::Give(target_, held_); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    // What Take gave: for a block, its address (null when it did not lock).
    Held address() const { return held_; }

private:
    Target target_;
    Held held_;
};

// The lock of a record's buffers that `kLock` takes and `kUnlock` gives
// back, whatever they hold.
template <void (*kLock)(FilterProc *), void (*kUnlock)(FilterProc *)>
struct BuffersLock {
    using Target = FilterProc *;
    using Held = bool;
    static bool Take(FilterProc *proc) {
        kLock(proc);
        return true;
    }
    static void Give(FilterProc *proc, bool) { kUnlock(proc); }
};

}  // namespace tarflt::platform
