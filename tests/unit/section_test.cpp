// FltStreamSection: the exact series of routine calls that declares the
// "Archive Section" and its columns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive_session.h"
#include "linked.h"
#include "lzw_encoder.h"
#include "platform/record.h"
#include "recorder.h"
#include "tar_writer.h"

namespace {

// One expected routine call. The args vector is compared whole, so a call with too many or too few
// arguments fails as well as one with a wrong value; text stays empty for calls that carry none.
struct Expected {
    int slot;
    std::vector<uint32_t> args;
    std::string text;
};

// Each column costs three calls in a fixed order: slot 100 takes the width and title, slot 101
// takes the three words unchanged, and the closing slot 99 call is the same for every column.
std::vector<Expected> Column(uint32_t width, uint32_t title, uint32_t w1, uint32_t w2,
                             uint32_t w3) {
    return {{100, {width, title, 5}, ""}, {101, {w1, w2, w3}, ""}, {99, {79, 2, 0, 0}, ""}};
}

// The whole series for an archive kind.
std::vector<Expected> SeriesFor(int16_t kind) {
    // Four opening calls come before the columns and one slot 17 call ends the series, so kind 0
    // gives 4 + 3 + 1 = 8 calls and any other kind gives 4 + 5 * 3 + 1 = 20.
    std::vector<Expected> s = {{18, {5, 0, 0}, ""},
                               {19, {}, "Archive Section"},
                               {99, {84, 0x00254BD0u, 0, 0}, ""},
                               {13, {}, ""}};
    auto add = [&s](std::vector<Expected> more) { s.insert(s.end(), more.begin(), more.end()); };
    add(Column(25, 0x10113, 0x00000000, 0x08000000, 0x0001000C));
    if (kind != 0) {
        // Only the title ids of the last two columns depend on this. Kinds 2 and 3 therefore yield
        // identical series, and kind 1 differs from them in two calls.
        const bool ustar = kind == 2 || kind == 3;  // ustar and GNU headers carry names
        add(Column(10, 0x10114, 0x00000000, 0x10000008, 0x00020001));
        add(Column(18, 0x10115, 0x00094688, 0x142B4100, 0x00010001));
        add(Column(10, ustar ? 0x10120 : 0x10122, 0x00094688, 0x00000000, 0x0001000C));
        add(Column(10, ustar ? 0x10121 : 0x10123, 0x00094688, 0x00000000, 0x0001000C));
    }
    s.push_back({17, {}, ""});
    return s;
}

void ExpectSeries(const host::Recorder &recorder, const std::vector<Expected> &expected) {
    // The sizes must match before the loop indexes both lists. A fatal failure here returns from
    // this helper only, so the calling test carries on and still frees its record.
    ASSERT_EQ(recorder.calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const host::RoutineCall &call = recorder.calls[i];
        EXPECT_EQ(call.slot, expected[i].slot) << "call " << i;
        EXPECT_EQ(call.args, expected[i].args) << "call " << i << " slot " << call.slot;
        EXPECT_EQ(call.text, expected[i].text) << "call " << i;
        // The user values must reach every routine call unchanged, whatever its slot.
        EXPECT_EQ(call.user1, recorder.user1()) << "call " << i;
        EXPECT_EQ(call.user2, recorder.user2()) << "call " << i;
    }
}

// A record as the open leaves it for each kind, without a stream: the
// section reads nothing but archiveKind and the user values.
struct KindCase {
    int16_t kind;
    const char *name;
};

TEST(Section, DeclaresTheColumnsOfEachArchiveKind) {
    const KindCase cases[] = {{0, "not tar: one column"},
                              {1, "old tar: numeric owner titles"},
                              {2, "ustar: owner name titles"},
                              {3, "GNU: owner name titles"}};
    host::Plugin plugin = support::LinkedPlugin();
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.name);
        FilterProc *proc = plugin.AllocProc();
        // A new recorder for each case keeps the calls of earlier kinds out of the comparison.
        host::Recorder recorder;
        recorder.Install(plugin, proc);
        proc->tar.archiveKind = c.kind;
        EXPECT_EQ(plugin.StreamSection(nullptr, proc), 0);
        ExpectSeries(recorder, SeriesFor(c.kind));
        plugin.FreeProc(proc);
    }
}

TEST(Section, RepeatsTheSameSeriesAndChangesNothingInTheRecord) {
    host::Plugin plugin = support::LinkedPlugin();
    FilterProc *proc = plugin.AllocProc();
    host::Recorder recorder;
    recorder.Install(plugin, proc);
    proc->tar.archiveKind = 2;
    // The snapshot is taken after Install and after the kind is set, so only writes made by the
    // two section calls can show up as a difference.
    std::vector<uint8_t> before(sizeof(FilterProc));
    std::memcpy(before.data(), proc, sizeof(FilterProc));
    plugin.StreamSection(nullptr, proc);
    plugin.StreamSection(nullptr, proc);
    std::vector<Expected> twice = SeriesFor(2);
    // A second vector is needed because insert must not be given a range from the vector it is
    // growing.
    std::vector<Expected> once = SeriesFor(2);
    twice.insert(twice.end(), once.begin(), once.end());
    ExpectSeries(recorder, twice);
    EXPECT_EQ(std::memcmp(before.data(), proc, sizeof(FilterProc)), 0);
    plugin.FreeProc(proc);
}

// The kind comes from the open: old tar, ustar, and a compressed file that
// holds no tar archive.
TEST(Section, FollowsTheKindTheOpenDecided) {
    support::TarMember ustar{.name = "a.txt", .data = support::Bytes("hello")};
    // The copy keeps the same name and data, so the two archives differ only in header format.
    support::TarMember old = ustar;
    old.format = support::TarMember::V7;
    std::vector<uint8_t> text(3000, 'x');
    struct OpenCase {
        std::vector<uint8_t> bytes;
        uint16_t typeId;
        int16_t kind;
        const char *name;
    } cases[] = {
        {support::MakeTar({old}), FLT_TYPE_TAR, 1, "plain old tar"},
        {support::MakeTar({ustar}), FLT_TYPE_TAR, 2, "plain ustar"},
        {support::LzwCompress(support::MakeTar({ustar})), FLT_TYPE_COMPRESS, 2, "compressed ustar"},
        {support::LzwCompress(text), FLT_TYPE_COMPRESS, 0, "compressed text"},
    };
    host::Plugin plugin = support::LinkedPlugin();
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.name);
        support::ArchiveSession session(plugin, c.bytes, c.typeId, "file");
        // A failed open ends the whole test here, and the remaining cases do not run.
        ASSERT_TRUE(session.opened()) << session.openStatus;
        // Drops anything recorded up to this point, so that index 0 is the section's first call.
        session.recorder.Clear();
        EXPECT_EQ(session.Section(), 0);
        ExpectSeries(session.recorder, SeriesFor(c.kind));
    }
}

}  // namespace
