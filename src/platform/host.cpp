/*
 * Passes the filter's requests to the host: stream operations through the pointers in HostStream,
 * output through the numbered slots of the record. Each Call function takes the same path: Slot
 * fetches the pointer and casts it, null answers 0, and otherwise the routine runs with the two
 * user values last. Both are read from the record at call time, so SetUserValues affects the next
 * call. EmptyRoutines overwrites every slot and therefore has to precede SetRoutine.
 */
#include "host.h"

namespace tarflt {

void HostRead(HostStream *stream, void *buffer, uint16_t count, uint16_t *got) {
    uint32_t reported = 0;  // a read that fails without reporting gives 0 bytes
    // The count is compared at 32 bits before it is narrowed: with count 512, a report of 70000
    // gives 512, while a bare cast would give 4464.
    stream->read(stream, buffer, count, &reported);
    // A host that reports more than it was asked for cannot have stored it.
    *got = static_cast<uint16_t>(reported > count ? count : reported);
}

void HostSeek(HostStream *stream, uint32_t offset, uint32_t origin) {
    // The host's seek takes origin before offset, the reverse of this function's own parameters;
    // both are plain integers, so a swap would still compile.
    stream->seek(stream, origin, offset);
}

uint32_t HostTell(HostStream *stream) {
    uint32_t position = 0;
    if (stream->tell(stream, &position) != 0) return kTellFailed;
    return position;
}

extern "C" void FLT_CALL NoOpRoutine(void) {}

namespace {

// The routine in slot `slot` converted to its slot's type, or null when the
// slot is empty or holds NoOpRoutine (which is then not called at all).
template <typename Fn>
Fn Slot(const FilterProc *proc, int slot) {
    // Slots count from 1, so slot 18 is element 17. The index is not checked here; callers must
    // stay within 1..102.
    FltRoutine routine = proc->routines.outputRoutine[slot - 1];
    // NoOpRoutine takes no arguments, so calling it through another slot type would be undefined
    // behaviour.
    if (routine == nullptr || routine == &NoOpRoutine) return nullptr;
    // The cast checks nothing: Fn has to be the type the host used for this slot.
    return reinterpret_cast<Fn>(routine);
}

}  // namespace

int32_t CallStatus(FilterProc *proc, uint32_t code) {
    auto fn = Slot<FltRoutineStatus>(proc, FLT_RTN_STATUS);
    return fn ? fn(code, 0, proc->routines.userData1, proc->routines.userData2) : 0;
}
int32_t CallValue(FilterProc *proc, const uint32_t *value) {
    auto fn = Slot<FltRoutineValue>(proc, FLT_RTN_VALUE);
    return fn ? fn(value, proc->routines.userData1, proc->routines.userData2) : 0;
}
// Slots 10 and 11 share one signature, hence the slot parameter.
int32_t CallText(FilterProc *proc, int slot, const char *text, uint32_t length, uint32_t more) {
    auto fn = Slot<FltRoutineText>(proc, slot);
    return fn ? fn(text, length, more, proc->routines.userData1, proc->routines.userData2) : 0;
}
int32_t CallPlain(FilterProc *proc, int slot) {
    auto fn = Slot<FltRoutinePlain>(proc, slot);
    return fn ? fn(proc->routines.userData1, proc->routines.userData2) : 0;
}
int32_t CallSection(FilterProc *proc, uint32_t kind, uint32_t a, uint32_t b) {
    auto fn = Slot<FltRoutineSection>(proc, FLT_RTN_SECTION);
    return fn ? fn(kind, a, b, proc->routines.userData1, proc->routines.userData2) : 0;
}
int32_t CallName(FilterProc *proc, const char *name) {
    auto fn = Slot<FltRoutineName>(proc, FLT_RTN_SECTION_NAME);
    return fn ? fn(name, proc->routines.userData1, proc->routines.userData2) : 0;
}
int32_t CallFailed(FilterProc *proc) {
    auto fn = Slot<FltRoutineFailed>(proc, FLT_RTN_FAILED);
    return fn ? fn(0, proc->routines.userData1, proc->routines.userData2) : 0;
}
int32_t CallAttribute(FilterProc *proc, uint32_t code, uint32_t value) {
    auto fn = Slot<FltRoutineAttribute>(proc, FLT_RTN_ATTRIBUTE);
    return fn ? fn(code, value, 0, 0, proc->routines.userData1, proc->routines.userData2) : 0;
}
int32_t CallColumn(FilterProc *proc, uint32_t width, uint32_t titleId, uint32_t five) {
    auto fn = Slot<FltRoutineColumn>(proc, FLT_RTN_COLUMN);
    return fn ? fn(width, titleId, five, proc->routines.userData1, proc->routines.userData2) : 0;
}
int32_t CallFormat(FilterProc *proc, uint32_t w1, uint32_t w2, uint32_t w3) {
    auto fn = Slot<FltRoutineFormat>(proc, FLT_RTN_FORMAT);
    return fn ? fn(w1, w2, w3, proc->routines.userData1, proc->routines.userData2) : 0;
}

void SetRoutine(FilterProc *proc, int slot, FltRoutine routine) {
    // A null routine may be stored; Slot treats it as empty.
    proc->routines.outputRoutine[slot - 1] = routine;
}

void EmptyRoutines(FilterProc *proc) {
    for (FltRoutine &slot : proc->routines.outputRoutine) slot = &NoOpRoutine;
}

void SetUserValues(FilterProc *proc, uint32_t value1, uint32_t value2) {
    proc->routines.userData1 = value1;
    proc->routines.userData2 = value2;
}

}  // namespace tarflt
