// The instance entry points, the information queries and the save data of
// the frame, called as a host calls them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/memory.h"
#include "platform/record.h"
#include "tarflt.h"

namespace {

// A record from FltAllocProc, released at the end of the test.
struct ProcHolder {
    // FltAllocProc may answer null, so each test that uses the holder asserts proc before it reads
    // the record.
    FilterProc *proc = FltAllocProc();
    ~ProcHolder() {
        // The destructor also runs when an ASSERT ends the test early, proc still being null if
        // the allocation failed. A test that clears selfHandle has to put it back first, since
        // FltFreeProc does nothing with a zero handle.
        if (proc != nullptr) FltFreeProc(proc);
    }
};

// The entry points have different signatures. Casting them to the table's one pointer type lets
// them be compared with its slots; the results are compared here, not called.
template <typename Fn>
FltEntryPoint AsEntry(Fn fn) {
    return reinterpret_cast<FltEntryPoint>(fn);
}

// A marker the host leaves in its table before FltGetRtns writes to it.
void FLT_CALL HostMarker(void) {}

// ---- FltGetRtns -------------------------------------------------------------

// What slots 0 to 17 must hold, whatever the host's version.
std::vector<FltEntryPoint> BaseSlots() {
    // The position in this list is the slot number, so the order matters. Positions 15 and 16 are
    // null, which means FltGetRtns has to write null there; a slot it merely skipped would still
    // hold HostMarker and fail.
    return {AsEntry(&FltStreamOpen),  AsEntry(&FltStreamSection), AsEntry(&FltStreamRead),
            AsEntry(&FltStreamTell),  AsEntry(&FltStreamSeek),    AsEntry(&FltGetInfo),
            AsEntry(&FltGetData),     AsEntry(&FltSetData),       AsEntry(&FltLocalUp),
            AsEntry(&FltLocalDown),   AsEntry(&FltAllocProc),     AsEntry(&FltFreeProc),
            AsEntry(&FltSetUser),     AsEntry(&FltSetSoRtn),      AsEntry(&FltStreamClose),
            nullptr,                  nullptr,                    AsEntry(&FltStreamReadRecord)};
}

// Expected effect of one version number on the slots above 17. Slots 0 to 17 do not depend on it
// and come from BaseSlots.
struct GetRtnsCase {
    uint16_t version;
    // True from version 19 on: FltDoSpecial is written. When false, the host's own value has to
    // survive.
    bool writesDoSpecial;   // slot 18
    // True from version 22 on: the three slots become null. When false, they keep the marker,
    // because an older host's table may end before them.
    bool clearsExtraSlots;  // slots 19, 20, 21
};

// GoogleTest finds this overload by the argument's type and uses it to describe a failing case by
// its version instead of by raw bytes.
void PrintTo(const GetRtnsCase &c, std::ostream *os) { *os << "version " << c.version; }

class GetRtnsByVersion : public ::testing::TestWithParam<GetRtnsCase> {};

TEST_P(GetRtnsByVersion, WritesTheSlotsOfThatVersionOnly) {
    const GetRtnsCase &c = GetParam();
    // One slot past the 22 catches a write beyond the host's table.
    FltEntryPoint table[FLT_ENTRY_SLOTS + 1];
    // A marker that is neither null nor an entry point tells three outcomes apart: left alone,
    // cleared to null, and filled with a routine.
    for (FltEntryPoint &slot : table) slot = &HostMarker;

    FltGetRtns(table, c.version);

    std::vector<FltEntryPoint> base = BaseSlots();
    for (size_t slot = 0; slot < base.size(); ++slot)
        EXPECT_EQ(table[slot], base[slot]) << "slot " << slot;
    // With version 18 the marker must still be here; with 19 it must be FltDoSpecial.
    EXPECT_EQ(table[18], c.writesDoSpecial ? AsEntry(&FltDoSpecial) : AsEntry(&HostMarker));
    for (int slot = 19; slot <= 21; ++slot)
        EXPECT_EQ(table[slot], c.clearsExtraSlots ? nullptr : AsEntry(&HostMarker))
            << "slot " << slot;
    // Index 22 lies beyond the 22 slots of the table, so not even version 0xFFFF may change it.
    EXPECT_EQ(table[FLT_ENTRY_SLOTS], AsEntry(&HostMarker)) << "written past the table";
}

// The versions stand on both sides of each threshold: 18 and 19 for slot 18, 21 and 22 for slots
// 19 to 21. The value 0xFFFF would be taken for -1 if the version were compared as a signed 16-bit
// number.
INSTANTIATE_TEST_SUITE_P(Frame, GetRtnsByVersion,
                         ::testing::Values(GetRtnsCase{0, false, false},
                                           GetRtnsCase{18, false, false},
                                           GetRtnsCase{19, true, false},
                                           GetRtnsCase{21, true, false},
                                           GetRtnsCase{22, true, true},
                                           GetRtnsCase{23, true, true},
                                           GetRtnsCase{0xFFFF, true, true}),
                         [](const ::testing::TestParamInfo<GetRtnsCase> &info) {
                             // GoogleTest accepts letters and digits in these names and needs them
                             // unique within the suite, which the distinct versions give.
                             return "Version" + std::to_string(info.param.version);
                         });

// ---- FltAllocProc / FltFreeProc ---------------------------------------------

TEST(Frame, AllocProcGivesAZeroFilledRecordThatKnowsItsHandle) {
    // The count has to be taken before the holder exists, because constructing the holder already
    // allocates the record.
    int32_t liveBefore = tarflt::platform::LiveBlockCount();
    ProcHolder holder;
    ASSERT_NE(holder.proc, nullptr);
    EXPECT_NE(holder.proc->frame.selfHandle, nullptr);
    EXPECT_EQ(tarflt::platform::LiveBlockCount(), liveBefore + 1);
    // Every byte but the handle's.
    const auto *bytes = reinterpret_cast<const uint8_t *>(holder.proc);
    // The handle's offset in the whole record is the offset of frame plus that of selfHandle
    // within frame.
    const size_t handleAt = offsetof(FilterProc, frame) + offsetof(tarflt::FrameState, selfHandle);
    size_t nonZero = 0;
    for (size_t i = 0; i < sizeof(FilterProc); ++i) {
        // The comparison yields 0 or 1, so the sum counts the bytes that are not zero. Padding
        // bytes are counted too: the whole block has to be cleared, not just its named fields.
        if (i < handleAt || i >= handleAt + sizeof(FltMemHandle)) nonZero += bytes[i] != 0;
    }
    EXPECT_EQ(nonZero, 0u);
}

TEST(Frame, AllocProcAnswersNullWhenMemoryIsRefused) {
    int32_t liveBefore = tarflt::platform::LiveBlockCount();
    // With 1 the very next allocation is refused; 0 switches the refusal off again. It is switched
    // off before the checks, so that a failing check cannot leave it on for later tests.
    tarflt::platform::FailAllocationAfter(1);
    FilterProc *proc = FltAllocProc();
    tarflt::platform::FailAllocationAfter(0);
    EXPECT_EQ(proc, nullptr);
    // An unchanged count shows that the refused call left no partly made record behind.
    EXPECT_EQ(tarflt::platform::LiveBlockCount(), liveBefore);
}

TEST(Frame, FreeProcReleasesTheRecord) {
    int32_t liveBefore = tarflt::platform::LiveBlockCount();
    FilterProc *proc = FltAllocProc();
    ASSERT_NE(proc, nullptr);
    FltFreeProc(proc);
    EXPECT_EQ(tarflt::platform::LiveBlockCount(), liveBefore);
}

TEST(Frame, FreeProcWithZeroSelfHandleDoesNothing) {
    ProcHolder holder;
    ASSERT_NE(holder.proc, nullptr);
    // Counted after the holder has allocated, so the number includes its record. It would drop by
    // one if the call below released that record.
    int32_t liveBefore = tarflt::platform::LiveBlockCount();
    // The handle is kept aside because FltFreeProc needs it to release the record when the holder
    // goes out of scope.
    FltMemHandle handle = holder.proc->frame.selfHandle;
    holder.proc->frame.selfHandle = nullptr;

    FltFreeProc(holder.proc);

    EXPECT_EQ(tarflt::platform::LiveBlockCount(), liveBefore);
    EXPECT_EQ(holder.proc->frame.selfHandle, nullptr);  // the record is still readable
    holder.proc->frame.selfHandle = handle;             // released by the holder
}

// ---- routine slots ----------------------------------------------------------

void FLT_CALL HostRoutineA(void) {}
void FLT_CALL HostRoutineB(void) {}

// Copies the whole slot array, so the result stays a snapshot that later FltSetSoRtn calls do not
// alter.
std::vector<FltRoutine> Slots(const FilterProc *proc) {
    return std::vector<FltRoutine>(proc->routines.outputRoutine, proc->routines.outputRoutine + FLT_ROUTINE_SLOTS);
}

TEST(Frame, SetSoRtnIgnoresSlotsOutsideOneTo102) {
    ProcHolder holder;
    ASSERT_NE(holder.proc, nullptr);
    // Both ends of the table get a known routine first, so that an index clamped to the nearest
    // valid slot would show as HostRoutineB or NoOpRoutine there.
    FltSetSoRtn(1, &HostRoutineA, holder.proc);
    FltSetSoRtn(102, &HostRoutineA, holder.proc);
    std::vector<FltRoutine> before = Slots(holder.proc);
    // The user values share a structure with the slots, so they are watched as well for a write
    // that misses the array.
    uint32_t user1 = holder.proc->routines.userData1, user2 = holder.proc->routines.userData2;

    // Slot 0 would become index -1 and slot 103 index 102, one place off either end of the array.
    // The others are -1 and the two extremes of a signed 16-bit number.
    for (int16_t slot : {int16_t{0}, int16_t{103}, int16_t{-1}, int16_t{-32768}, int16_t{32767}}) {
        FltSetSoRtn(slot, &HostRoutineB, holder.proc);
        // A null routine is replaced by NoOpRoutine rather than refused, so the range has to be
        // checked for this form of the call too.
        FltSetSoRtn(slot, nullptr, holder.proc);
        EXPECT_EQ(Slots(holder.proc), before) << "slot " << slot;
    }
    EXPECT_EQ(holder.proc->routines.userData1, user1);
    EXPECT_EQ(holder.proc->routines.userData2, user2);
}

TEST(Frame, SetSoRtnStoresSlotNAtIndexNMinusOne) {
    ProcHolder holder;
    ASSERT_NE(holder.proc, nullptr);
    // Covers both ends of the range, their inner neighbour 101 and one slot near the start; slot
    // 102, for example, has to land at index 101.
    for (int16_t slot : {int16_t{1}, int16_t{5}, int16_t{101}, int16_t{102}}) {
        FltSetSoRtn(slot, &HostRoutineA, holder.proc);
        std::vector<FltRoutine> slots = Slots(holder.proc);
        EXPECT_EQ(slots[static_cast<size_t>(slot - 1)], &HostRoutineA) << "slot " << slot;
        // A second, different routine shows that setting an occupied slot replaces what it held.
        FltSetSoRtn(slot, &HostRoutineB, holder.proc);
        EXPECT_EQ(holder.proc->routines.outputRoutine[slot - 1], &HostRoutineB) << "slot " << slot;
    }
}

TEST(Frame, SetSoRtnWithNullRoutinePutsNoOpRoutine) {
    ProcHolder holder;
    ASSERT_NE(holder.proc, nullptr);
    // The slot is filled first, so that the NoOpRoutine found afterwards must come from the null
    // call. Slot 1 below is still empty from the allocation, which covers the other starting
    // state.
    FltSetSoRtn(102, &HostRoutineA, holder.proc);
    FltSetSoRtn(102, nullptr, holder.proc);
    EXPECT_EQ(holder.proc->routines.outputRoutine[101], &tarflt::NoOpRoutine);
    FltSetSoRtn(1, nullptr, holder.proc);
    EXPECT_EQ(holder.proc->routines.outputRoutine[0], &tarflt::NoOpRoutine);
}

TEST(Frame, LocalUpAfterSetSoRtnLeavesEverySlotNoOp) {
    ProcHolder holder;
    ASSERT_NE(holder.proc, nullptr);
    // Steps of 7 reach slots 1, 8, 15 and so on up to 99; the next would be 106. The last slot,
    // 102, is therefore set separately below.
    for (int16_t slot = 1; slot <= FLT_ROUTINE_SLOTS; slot += 7)
        FltSetSoRtn(slot, &HostRoutineA, holder.proc);
    FltSetSoRtn(102, &HostRoutineB, holder.proc);
    uint32_t out = 0;

    // Does two things at once: it hands the 32-bit value back through out unchanged, and it resets
    // all slots, whether they held a routine or were still empty.
    FltLocalUp(0xCAFEF00Du, &out, holder.proc);

    EXPECT_EQ(out, 0xCAFEF00Du);
    for (int slot = 1; slot <= FLT_ROUTINE_SLOTS; ++slot)
        EXPECT_EQ(holder.proc->routines.outputRoutine[slot - 1], &tarflt::NoOpRoutine) << "slot " << slot;
}

TEST(Frame, LocalDownWritesTheValueOnly) {
    // The target is the middle element, so a write wider than 32 bits or at the wrong place would
    // change a neighbour.
    uint32_t out[3] = {1, 2, 3};
    FltLocalDown(0x89ABCDEFu, &out[1]);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 0x89ABCDEFu);
    EXPECT_EQ(out[2], 3u);
}

TEST(Frame, SetUserStoresBothValues) {
    ProcHolder holder;
    ASSERT_NE(holder.proc, nullptr);
    // Two different values, one with all 32 bits set, reveal a swap of the two or a loss of the
    // upper bits.
    FltSetUser(0xFFFFFFFFu, 7, holder.proc);
    EXPECT_EQ(holder.proc->routines.userData1, 0xFFFFFFFFu);
    EXPECT_EQ(holder.proc->routines.userData2, 7u);
}

// ---- calls through the slots ------------------------------------------------

// What the last host routine called received: its slot and its arguments,
// texts and pointed-to values included, user values last.
struct Received {
    // Zero means that no host routine was called; the recorders below note numbers from 5 up.
    int slot = 0;
    std::vector<uint32_t> args;
    std::string text;
};
// The record and the answer are globals because the routines are plain functions that receive
// nothing but the filter's arguments. A test has to reset the record before each call it examines,
// or an earlier call could satisfy its checks.
Received gReceived;
int32_t gAnswer = 0;

// The text is copied by length, so it need not end in a zero byte, and the copy outlives the
// buffer that the caller passed. Without a text the record holds an empty string.
void Note(int slot, std::vector<uint32_t> args, const char *text = nullptr, size_t length = 0) {
    gReceived.slot = slot;
    gReceived.args = std::move(args);
    gReceived.text = text == nullptr ? std::string() : std::string(text, length);
}

// Each recorder notes a fixed slot number of its own, so the record tells which routine really
// ran.
int32_t FLT_CALL RecStatus(uint32_t code, uint32_t zero, uint32_t u1, uint32_t u2) {
    Note(5, {code, zero, u1, u2});
    return gAnswer;
}
// Reads through the pointer during the call and records the value, so the test compares contents
// and not an address.
int32_t FLT_CALL RecValue(const uint32_t *value, uint32_t u1, uint32_t u2) {
    Note(9, {*value, u1, u2});
    return gAnswer;
}
int32_t FLT_CALL RecText10(const char *text, uint32_t length, uint32_t more, uint32_t u1,
                           uint32_t u2) {
    Note(10, {length, more, u1, u2}, text, length);
    return gAnswer;
}
// The same as RecText10 except for the number noted; two separate routines are needed to tell slot
// 10 from slot 11.
int32_t FLT_CALL RecText11(const char *text, uint32_t length, uint32_t more, uint32_t u1,
                           uint32_t u2) {
    Note(11, {length, more, u1, u2}, text, length);
    return gAnswer;
}
int32_t FLT_CALL RecPlain13(uint32_t u1, uint32_t u2) {
    Note(13, {u1, u2});
    return gAnswer;
}
int32_t FLT_CALL RecPlain17(uint32_t u1, uint32_t u2) {
    Note(17, {u1, u2});
    return gAnswer;
}
int32_t FLT_CALL RecSection(uint32_t kind, uint32_t a, uint32_t b, uint32_t u1, uint32_t u2) {
    Note(18, {kind, a, b, u1, u2});
    return gAnswer;
}
// This call passes no length, so the name has to end in a zero byte.
int32_t FLT_CALL RecName(const char *name, uint32_t u1, uint32_t u2) {
    Note(19, {u1, u2}, name, std::strlen(name));
    return gAnswer;
}
int32_t FLT_CALL RecFailed(uint32_t zero, uint32_t u1, uint32_t u2) {
    Note(20, {zero, u1, u2});
    return gAnswer;
}
int32_t FLT_CALL RecAttribute(uint32_t code, uint32_t value, uint32_t a, uint32_t b, uint32_t u1,
                              uint32_t u2) {
    Note(99, {code, value, a, b, u1, u2});
    return gAnswer;
}
int32_t FLT_CALL RecColumn(uint32_t width, uint32_t titleId, uint32_t five, uint32_t u1,
                           uint32_t u2) {
    Note(100, {width, titleId, five, u1, u2});
    return gAnswer;
}
int32_t FLT_CALL RecFormat(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t u1, uint32_t u2) {
    Note(101, {w1, w2, w3, u1, u2});
    return gAnswer;
}

// All eight bytes differ between the two values, so swapped, shifted or truncated user values
// cannot pass for the right ones.
constexpr uint32_t kUser1 = 0xA1B2C3D4u, kUser2 = 0x01020304u;
// A variable with static storage, since CallValue takes an address and a lambda without captures
// can name it. The same lambda then converts to the plain function pointer in SlotCall.
const uint32_t kRowValue = 0x00254BD0u;

// One way of calling out through a slot: the host routine that slot gets,
// the filter's call, and what the routine must receive.
struct SlotCall {
    const char *name;
    int16_t slot;
    FltRoutine routine;
    int32_t (*call)(FilterProc *);
    // In the order the recorder notes them: the call's own arguments, then the two user values. A
    // text's length is listed here, its characters in expectText.
    std::vector<uint32_t> expectArgs;
    std::string expectText;
};

std::vector<SlotCall> SlotCalls() {
    // The recorders differ in signature, so they are cast to the one type that FltSetSoRtn stores.
    auto R = [](auto fn) { return reinterpret_cast<FltRoutine>(fn); };
    return {
        {"Status", 5, R(&RecStatus), [](FilterProc *p) { return tarflt::CallStatus(p, 9); },
         {9, 0, kUser1, kUser2}, ""},
        {"Value", 9, R(&RecValue), [](FilterProc *p) { return tarflt::CallValue(p, &kRowValue); },
         {kRowValue, kUser1, kUser2}, ""},
        {"TextFirst", 10, R(&RecText10),
         [](FilterProc *p) { return tarflt::CallText(p, FLT_RTN_TEXT_FIRST, "dir/a.txt", 9, 1); },
         {9, 1, kUser1, kUser2}, "dir/a.txt"},
        {"TextMore", 11, R(&RecText11),
         [](FilterProc *p) { return tarflt::CallText(p, FLT_RTN_TEXT_MORE, "tail", 4, 0); },
         {4, 0, kUser1, kUser2}, "tail"},
        {"ColumnsBegin", 13, R(&RecPlain13),
         [](FilterProc *p) { return tarflt::CallPlain(p, FLT_RTN_COLUMNS_BEGIN); },
         {kUser1, kUser2}, ""},
        {"ColumnsEnd", 17, R(&RecPlain17),
         [](FilterProc *p) { return tarflt::CallPlain(p, FLT_RTN_COLUMNS_END); },
         {kUser1, kUser2}, ""},
        {"Section", 18, R(&RecSection),
         [](FilterProc *p) { return tarflt::CallSection(p, 5, 0, 0); }, {5, 0, 0, kUser1, kUser2},
         ""},
        {"SectionName", 19, R(&RecName),
         [](FilterProc *p) { return tarflt::CallName(p, "Archive Section"); }, {kUser1, kUser2},
         "Archive Section"},
        {"Failed", 20, R(&RecFailed), [](FilterProc *p) { return tarflt::CallFailed(p); },
         {0, kUser1, kUser2}, ""},
        {"Attribute", 99, R(&RecAttribute),
         [](FilterProc *p) { return tarflt::CallAttribute(p, 84, 0x00254BD0u); },
         {84, 0x00254BD0u, 0, 0, kUser1, kUser2}, ""},
        {"Column", 100, R(&RecColumn),
         [](FilterProc *p) { return tarflt::CallColumn(p, 40, FLT_TITLE_PATH, 5); },
         {40, FLT_TITLE_PATH, 5, kUser1, kUser2}, ""},
        {"Format", 101, R(&RecFormat), [](FilterProc *p) { return tarflt::CallFormat(p, 1, 2, 3); },
         {1, 2, 3, kUser1, kUser2}, ""},
    };
}

TEST(Frame, EachSlotIsCalledWithItsArgumentsAndBothUserValuesLast) {
    for (const SlotCall &c : SlotCalls()) {
        SCOPED_TRACE(c.name);
        ProcHolder holder;
        ASSERT_NE(holder.proc, nullptr);
        uint32_t out = 0;
        // This has to come before FltSetSoRtn: it resets the slots and would wipe out the
        // recorder. Afterwards the tested slot is the one slot that does not hold NoOpRoutine.
        FltLocalUp(0, &out, holder.proc);
        FltSetUser(kUser1, kUser2, holder.proc);
        FltSetSoRtn(c.slot, c.routine, holder.proc);
        gReceived = Received();
        // The answer needs more than 16 bits: cut down to 16, 0x10007 would come back as 7.
        gAnswer = 0x10007;

        int32_t result = c.call(holder.proc);

        EXPECT_EQ(gReceived.slot, c.slot);
        EXPECT_EQ(gReceived.args, c.expectArgs);
        EXPECT_EQ(gReceived.text, c.expectText);
        EXPECT_EQ(result, 0x10007);
    }
}

TEST(Frame, EmptyOrNoOpSlotsAnswerZeroAndCallNothing) {
    // The two states differ in memory, null pointers after allocation and NoOpRoutine after
    // FltLocalUp, but must behave alike. The first pass shows that calling out before FltLocalUp
    // does not jump through a null pointer.
    for (bool afterLocalUp : {false, true}) {
        SCOPED_TRACE(afterLocalUp ? "slots hold NoOpRoutine" : "slots as allocated (empty)");
        ProcHolder holder;
        ASSERT_NE(holder.proc, nullptr);
        FltSetUser(kUser1, kUser2, holder.proc);
        uint32_t out = 0;
        if (afterLocalUp) FltLocalUp(0, &out, holder.proc);
        // A host routine in a slot the calls below do not use must stay silent.
        FltSetSoRtn(1, reinterpret_cast<FltRoutine>(&RecStatus), holder.proc);
        gReceived = Received();
        // The same calls as in the test above, now without their recorders, so a zero has to come
        // from the filter's side.
        for (const SlotCall &c : SlotCalls()) EXPECT_EQ(c.call(holder.proc), 0) << c.name;
        EXPECT_EQ(gReceived.slot, 0) << "a host routine was called";
    }
}

// ---- FltGetInfo ---------------------------------------------------------------

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kInfoBuffer = 32;  // more than the longest answer (12 bytes)

struct InfoCase {
    uint16_t code;
    // Numbers are listed low byte first: 796 is 0x031C and so appears as 0x1C, 0x03. The length of
    // the list also tells the test where the untouched part of the buffer must begin.
    std::vector<uint8_t> bytes;  // exactly what is written
};

// Named for GoogleTest, which would otherwise print the padding bytes.
void PrintTo(const InfoCase &c, std::ostream *os) { *os << "query " << c.code; }

class InfoQuery : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoQuery, WritesExactlyItsAnswer) {
    const InfoCase &c = GetParam();
    uint8_t dest[kInfoBuffer];
    // The filling makes stray writes visible, zeros included, which a cleared buffer would hide.
    std::memset(dest, kCanary, sizeof dest);

    // The answer 1 means that the query is known, not how many bytes were written.
    EXPECT_EQ(FltGetInfo(dest, c.code), 1);

    EXPECT_EQ(std::vector<uint8_t>(dest, dest + c.bytes.size()), c.bytes);
    for (size_t i = c.bytes.size(); i < kInfoBuffer; ++i)
        EXPECT_EQ(dest[i], kCanary) << "byte " << i << " written";
}

// Queries 8 and 9 are left out because their answers change with each build; they have tests of
// their own that check the form. Query 12 shows the byte order of a 32-bit answer: 0x12345678 is
// written as 78 56 34 12.
INSTANTIATE_TEST_SUITE_P(
    Frame, InfoQuery,
    ::testing::Values(InfoCase{1, {10, 0}},        // size of StreamSaveData
                      InfoCase{2, {0x1C, 0x03}},   // 796
                      InfoCase{3, {34, 0}}, InfoCase{4, {0x90, 0x01}},  // 400
                      InfoCase{5, {0xB8, 0x01}},                        // 440
                      InfoCase{6, {2, 0}},                              // file types
                      InfoCase{7, {0x0E, 0x07, 0x0F, 0x07}},            // 1806, 1807
                      InfoCase{10, {0, 0}}, InfoCase{11, {0, 0}},
                      InfoCase{12, {0x78, 0x56, 0x34, 0x12}}, InfoCase{13, {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<InfoCase> &info) {
        return "Query" + std::to_string(info.param.code);
    });

TEST(Frame, InfoQueriesOutsideOneToThirteenWriteNothing) {
    // The codes 0 and 14 lie directly outside the valid range. The answer has to be 0 and the
    // buffer has to stay whole, so a host can tell an unknown query from one answered with zeros.
    for (uint16_t code : {uint16_t{0}, uint16_t{14}, uint16_t{15}, uint16_t{0x100},
                          uint16_t{0xFFFF}}) {
        uint8_t dest[kInfoBuffer];
        std::memset(dest, kCanary, sizeof dest);
        EXPECT_EQ(FltGetInfo(dest, code), 0) << "code " << code;
        for (size_t i = 0; i < kInfoBuffer; ++i)
            ASSERT_EQ(dest[i], kCanary) << "code " << code << " wrote byte " << i;
    }
}

TEST(Frame, InfoQuery8WritesTheBuildDateInTwelveBytes) {
    uint8_t dest[kInfoBuffer];
    std::memset(dest, kCanary, sizeof dest);
    ASSERT_EQ(FltGetInfo(dest, 8), 1);
    // The length is given explicitly, so the string is well formed even if the closing zero byte
    // is missing; that byte is checked on its own at index 11.
    std::string date(reinterpret_cast<const char *>(dest), 11);
    EXPECT_EQ(dest[11], 0);
    for (size_t i = 12; i < kInfoBuffer; ++i) EXPECT_EQ(dest[i], kCanary) << "byte " << i;

    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    bool month = false;
    // Compares just the first three characters with each month and keeps a match once it is found.
    for (const char *m : kMonths) month = month || date.compare(0, 3, m) == 0;
    EXPECT_TRUE(month) << date;
    EXPECT_EQ(date[3], ' ') << date;
    // A day below 10 is padded with a space, not a zero, so the fifth has a space here and a 5 in
    // the next position.
    EXPECT_TRUE(date[4] == ' ' || (date[4] >= '1' && date[4] <= '3')) << date;
    EXPECT_TRUE(date[5] >= '0' && date[5] <= '9') << date;
    EXPECT_EQ(date[6], ' ') << date;
    for (size_t i = 7; i < 11; ++i) EXPECT_TRUE(date[i] >= '0' && date[i] <= '9') << date;
}

TEST(Frame, InfoQuery9WritesTheBuildTimeInNineBytes) {
    uint8_t dest[kInfoBuffer];
    std::memset(dest, kCanary, sizeof dest);
    ASSERT_EQ(FltGetInfo(dest, 9), 1);
    std::string time(reinterpret_cast<const char *>(dest), 8);
    EXPECT_EQ(dest[8], 0);
    for (size_t i = 9; i < kInfoBuffer; ++i) EXPECT_EQ(dest[i], kCanary) << "byte " << i;
    ASSERT_EQ(time[2], ':') << time;
    ASSERT_EQ(time[5], ':') << time;
    // Turns two digits into a number: '4' and '2' give 4 * 10 + 2 = 42. It does not test for
    // digits itself, so the loop below has to run before its results are used.
    auto number = [&](size_t at) { return (time[at] - '0') * 10 + (time[at + 1] - '0'); };
    for (size_t at : {size_t{0}, size_t{3}, size_t{6}})
        ASSERT_TRUE(time[at] >= '0' && time[at] <= '9' && time[at + 1] >= '0' &&
                    time[at + 1] <= '9')
            << time;
    EXPECT_LT(number(0), 24) << time;
    EXPECT_LT(number(3), 60) << time;
    // Up to 60 is allowed, which leaves room for a leap second.
    EXPECT_LT(number(6), 61) << time;
}

// ---- FltGetData / FltSetData ----------------------------------------------------

// The record's bytes outside saveData, which FltSetData must not touch.
std::vector<uint8_t> BytesAfterSaveData(const FilterProc *proc) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(proc);
    // Starts at the first field after saveData, so any padding between the two is not compared.
    constexpr size_t kFrom = offsetof(FilterProc, routines);
    static_assert(kFrom >= FLT_SAVE_DATA_SIZE, "saveData comes first");
    return std::vector<uint8_t>(bytes + kFrom, bytes + sizeof(FilterProc));
}

// FltSetData marks the save data as the host's, for the next listing to
// match with its index; no other field changes.
TEST(Frame, SetDataThenGetDataGivesBackTheTenBytesAndNothingElseChanges) {
    // The third pattern sets the top bits of two fields: read low byte first it is base
    // 0x80000000, offset 0x00000200 and entry number 0x8000. Signed handling or a range check
    // would alter it.
    const std::vector<std::vector<uint8_t>> patterns = {
        {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // taken as they come
        {0x00, 0x00, 0x00, 0x80, 0x00, 0x02, 0x00, 0x00, 0x00, 0x80},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    ProcHolder holder;
    ASSERT_NE(holder.proc, nullptr);
    // Give every other field a value, so that a stray write shows (all but
    // the record's own handle, which its release needs; flags are read
    // back as bytes only).
    auto *bytes = reinterpret_cast<uint8_t *>(holder.proc);
    // Multiplying by 7 gives neighbouring bytes different values, and the sequence repeats only
    // after 256 bytes, so a small shift or overwrite shows. The range from frame up to reader is
    // skipped because it holds the handle.
    for (size_t i = offsetof(FilterProc, routines); i < sizeof(FilterProc); ++i) {
        if (i < offsetof(FilterProc, frame) || i >= offsetof(FilterProc, reader))
            bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    uint8_t *const restored = reinterpret_cast<uint8_t *>(&holder.proc->listing.saveRestored);

    for (const std::vector<uint8_t> &pattern : patterns) {
        // The flag is the one byte outside saveData that may change. Its old value is put back
        // after the check, so the comparison of all other bytes needs no exception and the next
        // pattern starts from the same state.
        const uint8_t mark = *restored;
        std::vector<uint8_t> others = BytesAfterSaveData(holder.proc);
        FltSetData(pattern.data(), holder.proc);
        EXPECT_EQ(*restored, 1u);
        *restored = mark;
        EXPECT_EQ(BytesAfterSaveData(holder.proc), others);

        uint8_t back[kInfoBuffer];
        std::memset(back, kCanary, sizeof back);
        FltGetData(back, holder.proc);
        EXPECT_EQ(std::vector<uint8_t>(back, back + FLT_SAVE_DATA_SIZE), pattern);
        for (size_t i = FLT_SAVE_DATA_SIZE; i < kInfoBuffer; ++i)
            EXPECT_EQ(back[i], kCanary) << "byte " << i << " written";
        // Reading the save data must leave the record alone, the restored flag included.
        EXPECT_EQ(BytesAfterSaveData(holder.proc), others);
    }
}

TEST(Frame, SaveDataIsExchangedLittleEndianByField) {
    ProcHolder holder;
    ASSERT_NE(holder.proc, nullptr);
    const uint8_t in[FLT_SAVE_DATA_SIZE] = {0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89,
                                            0x34, 0x12};
    FltSetData(in, holder.proc);
    // The first four bytes, 78 56 34 12, have the lowest one first and so make 0x12345678. The
    // offset follows at byte 4 and the 16-bit entry number at byte 8.
    EXPECT_EQ(holder.proc->saveData.pos.base, 0x12345678u);
    EXPECT_EQ(holder.proc->saveData.pos.offset, 0x89ABCDEFu);
    EXPECT_EQ(holder.proc->saveData.entryNumber, 0x1234u);

    // The other direction, with values set straight in the fields: 0x00010003 has to come out as
    // 03 00 01 00 and 0xFFFE as FE FF.
    holder.proc->saveData.pos.base = 0x00000200u;
    holder.proc->saveData.pos.offset = 0x00010003u;
    holder.proc->saveData.entryNumber = 0xFFFEu;
    uint8_t out[FLT_SAVE_DATA_SIZE];
    FltGetData(out, holder.proc);
    const uint8_t expect[FLT_SAVE_DATA_SIZE] = {0x00, 0x02, 0x00, 0x00, 0x03, 0x00,
                                                0x01, 0x00, 0xFE, 0xFF};
    EXPECT_EQ(0, std::memcmp(out, expect, sizeof out));
}

// ---- the no-op entry points -------------------------------------------------------

TEST(Frame, StreamTellAndStreamSeekAnswerZero) {
    EXPECT_EQ(FltStreamTell(), 0);
    EXPECT_EQ(FltStreamSeek(), 0);
    // These three return nothing to compare; the test just shows that a host can call them without
    // arguments and get control back.
    FltGetSectionData();
    FltSetSectionData();
    FltStreamReadRecord();
}

}  // namespace
