// The host services: HostRead, HostSeek and HostTell pass the filter's
// requests to the host's stream and bound what it reports.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/host.h"
#include "streams.h"
#include "tarflt.h"

namespace {

// ---- HostRead / HostSeek / HostTell -------------------------------------------------

std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    // Since 13 is odd, the low byte takes all 256 values before the pattern repeats, so
    // neighbouring bytes differ and a read that is off by a few bytes fails the comparison.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    return bytes;
}

TEST(HostServices, ReadPassesTheCountAndReportsWhatTheHostDelivered) {
    host::MemoryStream s(Counting(1000));
    uint8_t buffer[1024];
    // A start value no read here can give: the check passes only if HostRead stores the count
    // itself.
    uint16_t got = 0xBEEF;

    tarflt::HostRead(s.stream(), buffer, 512, &got);
    EXPECT_EQ(got, 512);
    EXPECT_EQ(0, std::memcmp(buffer, s.data.data(), 512));

    tarflt::HostRead(s.stream(), buffer, 512, &got);  // only 488 are left
    EXPECT_EQ(got, 488);
    EXPECT_EQ(0, std::memcmp(buffer, s.data.data() + 512, 488));

    tarflt::HostRead(s.stream(), buffer, 512, &got);  // the end: 0 bytes
    EXPECT_EQ(got, 0);
    // One host read per HostRead, with no second try after the 488 bytes and none skipped at the
    // end.
    EXPECT_EQ(s.counts.reads, 3u);
}

TEST(HostServices, ReadReportsAShortRead) {
    host::MemoryStream s(Counting(1000));
    // Calls are counted from 1: the first read delivers its full 100 bytes, the second only 17 of
    // the 100 asked.
    s.faults.shortReadAt = 2;
    s.faults.shortReadBytes = 17;
    uint8_t buffer[512];
    uint16_t got = 0;
    tarflt::HostRead(s.stream(), buffer, 100, &got);
    EXPECT_EQ(got, 100);
    tarflt::HostRead(s.stream(), buffer, 100, &got);
    EXPECT_EQ(got, 17);
    EXPECT_EQ(0, std::memcmp(buffer, s.data.data() + 100, 17));
}

// A host stream that records what it was asked and answers as told.
struct ScriptedStream {
    // Must stay the first member: the callbacks get a pointer to `ops` and cast it back to the
    // whole ScriptedStream, which holds only while both share one address.
    HostStream ops;
    uint32_t askedCount = 0;
    uint32_t seekOrigin = 0, seekOffset = 0;
    bool reportCount = true;   // false: a failing read that stores no count
    uint32_t reportedCount = 0;
    int32_t tellResult = 0;
    uint32_t tellPosition = 0;
};

int32_t FLT_CALL ScriptedRead(HostStream *stream, void *, uint32_t count, uint32_t *got) {
    auto *s = reinterpret_cast<ScriptedStream *>(stream);
    s->askedCount = count;
    // Leaves before `*got` is touched, so whatever the caller had stored there beforehand is what
    // it sees.
    if (!s->reportCount) return -1;
    *got = s->reportedCount;
    return 0;
}
// The host takes the origin first, while tarflt::HostSeek takes the offset first.
int32_t FLT_CALL ScriptedSeek(HostStream *stream, uint32_t origin, uint32_t offset) {
    auto *s = reinterpret_cast<ScriptedStream *>(stream);
    s->seekOrigin = origin;
    s->seekOffset = offset;
    return -1;  // a failure the filter does not look at
}
int32_t FLT_CALL ScriptedTell(HostStream *stream, uint32_t *position) {
    auto *s = reinterpret_cast<ScriptedStream *>(stream);
    *position = s->tellPosition;
    return s->tellResult;
}

ScriptedStream MakeScripted() {
    ScriptedStream s;
    // Only read, seek and tell are filled in; a test that reaches one of the null entries would
    // call through a null pointer.
    s.ops = HostStream{nullptr, &ScriptedRead, nullptr, &ScriptedSeek, &ScriptedTell};
    return s;
}

TEST(HostServices, ReadThatReportsNothingGivesZeroBytes) {
    ScriptedStream s = MakeScripted();
    s.reportCount = false;
    uint8_t buffer[8192];
    // Neither this value nor the 8192 asked for may come back when the host stores no count.
    uint16_t got = 0xBEEF;
    tarflt::HostRead(&s.ops, buffer, 8192, &got);
    EXPECT_EQ(s.askedCount, 8192u);
    EXPECT_EQ(got, 0);
}

TEST(HostServices, ReadPassesTheFullSixteenBitCount) {
    ScriptedStream s = MakeScripted();
    s.reportedCount = 65535;
    // 65535 is the largest count a uint16_t holds; static keeps the buffer off the stack.
    static uint8_t buffer[65535];
    uint16_t got = 0;
    tarflt::HostRead(&s.ops, buffer, 65535, &got);
    EXPECT_EQ(s.askedCount, 65535u);
    EXPECT_EQ(got, 65535);
}

// Regression: a host that claims more bytes than asked must not make the
// filter believe its buffer holds them.
TEST(HostServices, ReadCutsAnOverlongReportToTheCountAsked) {
    ScriptedStream s = MakeScripted();
    // Does not fit 16 bits: plain narrowing would give 70000 - 65536 = 4464, so the 512 expected
    // below shows a limit applied before the narrowing.
    s.reportedCount = 70000;
    uint8_t buffer[512];
    uint16_t got = 0;
    tarflt::HostRead(&s.ops, buffer, 512, &got);
    EXPECT_EQ(got, 512);
}

TEST(HostServices, SeekPassesOriginBeforeOffset) {
    ScriptedStream s = MakeScripted();
    // An offset with the high bit set, -16 if read as signed, must arrive with its bits unchanged;
    // origin and offset differ, so swapped arguments would show.
    tarflt::HostSeek(&s.ops, 0xFFFFFFF0u, 1);
    EXPECT_EQ(s.seekOrigin, 1u);
    EXPECT_EQ(s.seekOffset, 0xFFFFFFF0u);
    tarflt::HostSeek(&s.ops, 512, 0);
    EXPECT_EQ(s.seekOrigin, 0u);
    EXPECT_EQ(s.seekOffset, 512u);
}

TEST(HostServices, SeekMovesTheNextRead) {
    host::MemoryStream s(Counting(1000));
    uint8_t byte = 0;
    uint16_t got = 0;
    tarflt::HostSeek(s.stream(), 700, 0);
    // Origin 1 counts from the current position: 700 + 5 = 705, whose byte is 210, while offsets 5
    // and 700 hold 70 and 145.
    tarflt::HostSeek(s.stream(), 5, 1);
    tarflt::HostRead(s.stream(), &byte, 1, &got);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(byte, s.data[705]);
}

TEST(HostServices, TellReportsThePosition) {
    host::MemoryStream s(Counting(1000));
    tarflt::HostSeek(s.stream(), 321, 0);
    EXPECT_EQ(tarflt::HostTell(s.stream()), 321u);
}

TEST(HostServices, FailingTellGivesAllOnes) {
    host::MemoryStream s(Counting(1000));
    // The first tell still answers 40; only the second one fails.
    s.faults.failTellAt = 2;
    tarflt::HostSeek(s.stream(), 40, 0);
    EXPECT_EQ(tarflt::HostTell(s.stream()), 40u);
    EXPECT_EQ(tarflt::HostTell(s.stream()), tarflt::kTellFailed);
    EXPECT_EQ(tarflt::kTellFailed, 0xFFFFFFFFu);
}

TEST(HostServices, FailingTellGivesAllOnesWhateverPositionItStored) {
    ScriptedStream s = MakeScripted();
    s.tellPosition = 1234;
    // Positive and negative results both count as failure, and the stored 1234 is then dropped; it
    // comes through only with result 0.
    s.tellResult = 1;
    EXPECT_EQ(tarflt::HostTell(&s.ops), 0xFFFFFFFFu);
    s.tellResult = -1;
    EXPECT_EQ(tarflt::HostTell(&s.ops), 0xFFFFFFFFu);
    s.tellResult = 0;
    EXPECT_EQ(tarflt::HostTell(&s.ops), 1234u);
}

}  // namespace
