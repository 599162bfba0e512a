// FltStreamRead, EmitText, EmitRow: the rows of the listing, the save data
// that resumes it, the host's questions and every way a listing ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_session.h"
#include "linked.h"
#include "listing/listing.h"
#include "lzw_encoder.h"
#include "platform/memory.h"
#include "plugin.h"
#include "reader/reader.h"
#include "recorder.h"
#include "streams.h"
#include "tar/tar.h"
#include "tar_writer.h"

namespace {

using support::ArchiveSession;
using support::TarMember;

using support::Pattern;

TarMember File(const std::string &name, size_t size, uint32_t mtime = 1234567890) {
    TarMember m;
    m.name = name;
    m.data = Pattern(size, static_cast<uint32_t>(name.size() * 131 + size));
    m.mtime = mtime;
    return m;
}

TarMember Entry(const std::string &name, char typeflag) {
    TarMember m;
    m.name = name;
    m.typeflag = typeflag;
    return m;
}

host::Row RowOf(const TarMember &m) {
    std::string path = m.prefix.empty() ? m.name : m.prefix + "/" + m.name;
    return support::TarRow(path, static_cast<uint32_t>(m.data.size()),
                           tarflt::TarTimeToDosTime(m.mtime), m.uname, m.gname);
}

std::vector<host::Row> RowsOf(const std::vector<TarMember> &members) {
    std::vector<host::Row> rows;
    for (const TarMember &m : members)
        if (m.typeflag == '0' && !m.name.empty() && m.name.back() != '/') rows.push_back(RowOf(m));
    return rows;
}

// Compressed with a clear code every 3000 input bytes, so that positions
// carry several restart points.
std::vector<uint8_t> Compress(const std::vector<uint8_t> &bytes) {
    support::LzwOptions options;
    for (size_t at = 3000; at < bytes.size(); at += 3000) options.clearAt.push_back(at);
    return support::LzwCompress(bytes, options);
}

// A mixed archive: regular files of assorted sizes, a directory and a link.
std::vector<TarMember> MixedMembers() {
    return {File("one.txt", 0),        File("two.bin", 511),     Entry("dir/", '5'),
            File("dir/three", 512),    File("dir/four", 513),    Entry("dir/link", '2'),
            File("five", 20000),       File("six", 1),           File("seven", 8192 * 3 + 7),
            File("eight", 100)};
}

// The per-call trace of one row of `m`, as the host receives it.
std::vector<std::string> RowTrace(const TarMember &m) {
    const host::Row r = RowOf(m);
    return {"10(" + std::to_string(r.texts[0].size()) + ",0,'" + r.texts[0] + "')",
            "9(" + std::to_string(r.values[0]) + ")",
            "9(" + std::to_string(r.values[1]) + ")",
            "10(" + std::to_string(r.texts[1].size()) + ",0,'" + r.texts[1] + "')",
            "10(" + std::to_string(r.texts[2].size()) + ",0,'" + r.texts[2] + "')",
            "5(5,0)"};
}

class Listing : public ::testing::Test {
protected:
    host::Plugin plugin = support::LinkedPlugin();
};

// ---- EmitText ----

TEST_F(Listing, EmitTextSendsPiecesOfAtMost128Bytes) {
    struct Case {
        uint32_t length;
        std::vector<std::string> trace;  // slot(length,more) per piece
    } cases[] = {
        {0, {"10(0,0)"}},
        {1, {"10(1,0)"}},
        {128, {"10(128,0)"}},
        {129, {"10(128,1)", "11(1,0)"}},
        {200, {"10(128,1)", "11(72,0)"}},
        {255, {"10(128,1)", "11(127,0)"}},
        {256, {"10(128,1)", "11(128,0)"}},
        {257, {"10(128,1)", "11(128,1)", "11(1,0)"}},
        {600, {"10(128,1)", "11(128,1)", "11(128,1)", "11(128,1)", "11(88,0)"}},
    };
    std::string text(600, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        FilterProc *proc = plugin.AllocProc();
        host::Recorder recorder;
        recorder.Install(plugin, proc);
        tarflt::EmitText(text.data(), c.length, proc);
        std::vector<std::string> got;
        std::string joined;
        for (const host::RoutineCall &call : recorder.calls) {
            got.push_back(std::to_string(call.slot) + "(" + std::to_string(call.args[0]) + "," +
                          std::to_string(call.args[1]) + ")");
            joined += call.text;
        }
        EXPECT_EQ(got, c.trace);
        EXPECT_EQ(joined, text.substr(0, c.length));
        plugin.FreeProc(proc);
    }
}

// ---- rows and their call series ----

TEST_F(Listing, SendsEachRegularFileAsOneRowOfFiveFields) {
    std::vector<TarMember> members = {File("a.txt", 5, 951827696), Entry("d/", '5'),
                                      File("d/b", 1000, 0)};
    members[2].uname = "somebody";
    members[2].gname = "staff";
    ArchiveSession s(plugin, support::MakeTar(members), FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    s.recorder.Clear();
    EXPECT_EQ(s.Read(), 0);
    std::vector<std::string> expected = RowTrace(members[0]);
    std::vector<std::string> second = RowTrace(members[2]);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.push_back("5(2,0)");
    EXPECT_EQ(support::Trace(s.recorder), expected);
    EXPECT_EQ(s.recorder.calls.front().user1, s.recorder.user1());
    EXPECT_EQ(s.recorder.calls.front().user2, s.recorder.user2());
}

TEST_F(Listing, SplitsA200CharacterPathInto128And72) {
    TarMember m = File(std::string(99, 'n'), 10);
    m.prefix = std::string(100, 'p');  // prefix "/" name: 200 characters
    ArchiveSession s(plugin, support::MakeTar({m}), FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    s.recorder.Clear();
    EXPECT_EQ(s.Read(), 0);
    const std::string path = m.prefix + "/" + m.name;
    ASSERT_EQ(path.size(), 200u);
    const std::vector<std::string> trace = support::Trace(s.recorder);
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0], "10(128,1,'" + path.substr(0, 128) + "')");
    EXPECT_EQ(trace[1], "11(72,0,'" + path.substr(128) + "')");
    ASSERT_EQ(s.recorder.rows.size(), 1u);
    EXPECT_EQ(s.recorder.rows[0].texts[0], path);
}

TEST_F(Listing, OldTarRowsCarryTheOwnerIdsAsOctalText) {
    TarMember m = File("x", 3);
    m.format = TarMember::V7;
    m.uid = 01750;
    m.gid = 0144;
    ArchiveSession s(plugin, support::MakeTar({m}), FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    s.ListAll();
    ASSERT_EQ(s.recorder.rows.size(), 1u);
    EXPECT_EQ(s.recorder.rows[0].texts[1], "0001750");
    EXPECT_EQ(s.recorder.rows[0].texts[2], "0000144");
}

TEST_F(Listing, ListsOnlyRegularFilesAndSavesThePositionOfTheNextHeader) {
    // a/ (directory), a/x (1000 bytes), a/y (symbolic link), two zero blocks.
    std::vector<TarMember> members = {Entry("a/", '5'), File("a/x", 1000), Entry("a/y", '2')};
    ArchiveSession s(plugin, support::MakeTar(members), FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    auto outcome = s.ListAll();
    EXPECT_EQ(support::DescribeRows(outcome.rows), support::DescribeRows(RowsOf(members)));
    EXPECT_EQ(outcome.results, std::vector<int16_t>{0});
    EXPECT_TRUE(outcome.ended);
    // Header of a/y: after a/ (1 block), a/x (1 + 2 blocks).
    EXPECT_EQ(s.SaveData().pos.base, 4u * 512);
    EXPECT_EQ(s.SaveData().pos.offset, 0u);
    EXPECT_EQ(s.SaveData().entryNumber, 1);
}

TEST_F(Listing, EndsAnEmptyArchiveWithoutARow) {
    ArchiveSession s(plugin, support::MakeTar({}), FLT_TYPE_TAR);
    if (!s.opened()) GTEST_SKIP() << "the open refuses an archive of zero blocks";
    s.recorder.Clear();
    EXPECT_EQ(s.Read(), 0);
    EXPECT_EQ(support::Trace(s.recorder), std::vector<std::string>{"5(2,0)"});
}

TEST_F(Listing, ListsACompressedNonTarFileByItsName) {
    ArchiveSession s(plugin, support::LzwCompress(Pattern(5000, 7)), FLT_TYPE_COMPRESS,
                     "notes.txt.Z");
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.proc->tar.archiveKind, 0);
    const StreamSaveData start = s.SaveData();
    s.recorder.Clear();
    EXPECT_EQ(s.Read(), 0);
    EXPECT_EQ(support::Trace(s.recorder),
              (std::vector<std::string>{"10(11,0,'notes.txt.Z')", "5(2,0)"}));
    EXPECT_EQ(s.SaveData().entryNumber, 1);
    EXPECT_EQ(s.SaveData().pos.base, start.pos.base);
    EXPECT_EQ(s.SaveData().pos.offset, start.pos.offset);
    // Slot 0 holds the start of the content.
    tarflt::LockStreamBuffers(s.proc);
    StreamPos pos{};
    ASSERT_TRUE(tarflt::FindEntryPos(0, &pos, s.proc));
    tarflt::UnlockStreamBuffers(s.proc);
    EXPECT_EQ(pos.base, start.pos.base);
    EXPECT_EQ(pos.offset, start.pos.offset);
}

// ---- plain and compressed give the same rows ----

TEST_F(Listing, ListsPlainAndCompressedArchivesAlike) {
    const std::vector<TarMember> members = MixedMembers();
    const std::vector<uint8_t> tar = support::MakeTar(members);
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t typeId;
        const char *name;
    } cases[] = {{tar, FLT_TYPE_TAR, "plain"},
                 {support::LzwCompress(tar), FLT_TYPE_COMPRESS, "compressed"},
                 {Compress(tar), FLT_TYPE_COMPRESS, "compressed with clear codes"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveSession s(plugin, c.bytes, c.typeId);
        ASSERT_TRUE(s.opened());
        auto outcome = s.ListAll();
        EXPECT_EQ(support::DescribeRows(outcome.rows), support::DescribeRows(RowsOf(members)));
        EXPECT_EQ(outcome.results, std::vector<int16_t>{0});
        EXPECT_EQ(outcome.failures, 0u);
        EXPECT_EQ(s.proc->tar.index.count, RowsOf(members).size());
    }
}

// Regression: a directory header whose size field says 1024 (some writers
// store the directory's own size) made the listing pass over the next two
// blocks as its data, dropping the member whose header and data they were.
TEST_F(Listing, ADirectoryHasNoDataWhateverItsSizeFieldSays) {
    TarMember dir = Entry("dir/", '5');
    dir.sizeField = 1024;
    TarMember named = Entry("named", '5');  // no slash: typeflag 5 alone says directory
    named.sizeField = 600;
    const std::vector<TarMember> members = {File("a", 3), dir, File("b", 100), named, File("c", 600),
                                            File("d", 1)};
    const std::vector<uint8_t> tar = support::MakeTar(members);
    for (const auto &[bytes, typeId] : {std::pair{tar, FLT_TYPE_TAR}, std::pair{Compress(tar), FLT_TYPE_COMPRESS}}) {
        SCOPED_TRACE(typeId);
        ArchiveSession s(plugin, bytes, typeId);
        ASSERT_TRUE(s.opened());
        const support::ListOutcome outcome = s.ListAll();
        EXPECT_EQ(support::DescribeRows(outcome.rows), support::DescribeRows(RowsOf(members)));
        EXPECT_EQ(outcome.results, std::vector<int16_t>{0});
        EXPECT_EQ(s.Extract(1).bytes, members[2].data);
        EXPECT_EQ(s.Extract(2).bytes, members[4].data);
    }
}

TEST_F(Listing, PassesOverPlainMemberDataWithOneSeekEach) {
    const std::vector<TarMember> members = {File("a", 20000), File("b", 0), File("c", 513)};
    ArchiveSession s(plugin, support::MakeTar(members), FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    const uint32_t seeksBefore = s.input->counts.seeks;
    const uint64_t readBefore = s.input->counts.bytesRead;
    s.ListAll();
    ASSERT_EQ(s.recorder.rows.size(), 3u);
    // One restart seek to the saved position, then one per member.
    EXPECT_EQ(s.input->counts.seeks - seeksBefore, 1u + 3u);
    // Only header blocks are read: four headers and the zero block.
    EXPECT_EQ(s.input->counts.bytesRead - readBefore, 4u * 512);
}

// ---- the host's answers ----

TEST_F(Listing, AHostAnsweringOneGetsOneRowPerCall) {
    const std::vector<TarMember> members = MixedMembers();
    const std::vector<uint8_t> tar = support::MakeTar(members);
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        ArchiveSession s(plugin, compressed ? Compress(tar) : tar,
                         compressed ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR);
        ASSERT_TRUE(s.opened());
        s.session.answers = [](uint32_t code) { return code == FLT_STATUS_ROW ? 1 : 0; };
        const size_t expected = RowsOf(members).size();
        for (size_t call = 0; call < expected; ++call) {
            EXPECT_EQ(s.Read(), 0) << "call " << call;
            EXPECT_EQ(s.recorder.rows.size(), call + 1) << "call " << call;
            EXPECT_FALSE(s.recorder.ended);
        }
        EXPECT_EQ(s.Read(), 0);
        EXPECT_TRUE(s.recorder.ended);
        EXPECT_EQ(s.recorder.rows.size(), expected);
        EXPECT_EQ(support::DescribeRows(s.recorder.rows), support::DescribeRows(RowsOf(members)));
    }
}

TEST_F(Listing, OnlyTheLow16BitsOfTheAnswerCount) {
    const std::vector<TarMember> members = {File("a", 1), File("b", 2)};
    ArchiveSession s(plugin, support::MakeTar(members), FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    s.session.answers = [](uint32_t) { return 0x10000; };
    EXPECT_EQ(s.Read(), 0);
    EXPECT_EQ(s.recorder.rows.size(), 2u);
    EXPECT_TRUE(s.recorder.ended);
}

// The rows (1-based, within a call) after which code 9 was asked.
std::vector<size_t> RowsAskedAfter(const host::Recorder &recorder) {
    std::vector<size_t> asked;
    size_t rows = 0;
    for (const host::RoutineCall &call : recorder.calls) {
        if (call.slot != FLT_RTN_STATUS) continue;
        if (call.args[0] == FLT_STATUS_ROW) ++rows;
        if (call.args[0] == FLT_STATUS_CONTINUE) asked.push_back(rows);
    }
    return asked;
}

TEST_F(Listing, AsksWithCode9OnlyAfterTheThirdRowAndMoreThan150Blocks) {
    // blocksRead counts a header and the member's data blocks: size 0 is 1
    // block, 512 is 2, 513 is 3.
    struct Case {
        std::vector<size_t> sizes;
        std::vector<size_t> askedAfter;
        const char *name;
    } cases[] = {
        {{73 * 512, 73 * 512, 0, 0}, {}, "148 + 1 + 1 = 150 blocks: never above 150"},
        {{73 * 512, 73 * 512, 512, 0}, {4}, "148 + 2 = 150 after row 3, 151 after row 4"},
        {{73 * 512, 73 * 512, 513, 0}, {3, 4}, "148 + 3 = 151 after row 3"},
        {{200 * 512, 200 * 512, 0, 0, 0}, {3, 4, 5}, "many blocks, but not after rows 1 and 2"},
        {{10 * 512, 10 * 512, 10 * 512}, {}, "few blocks"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TarMember> members;
        for (size_t i = 0; i < c.sizes.size(); ++i)
            members.push_back(File("m" + std::to_string(i), c.sizes[i]));
        const std::vector<uint8_t> tar = support::MakeTar(members);
        ArchiveSession compressed(plugin, Compress(tar), FLT_TYPE_COMPRESS);
        ASSERT_TRUE(compressed.opened());
        compressed.recorder.Clear();
        EXPECT_EQ(compressed.Read(), 0);
        EXPECT_EQ(RowsAskedAfter(compressed.recorder), c.askedAfter);
        // Plain input is never asked.
        ArchiveSession plain(plugin, tar, FLT_TYPE_TAR);
        ASSERT_TRUE(plain.opened());
        plain.recorder.Clear();
        EXPECT_EQ(plain.Read(), 0);
        EXPECT_EQ(RowsAskedAfter(plain.recorder), std::vector<size_t>{});
    }
}

TEST_F(Listing, AnswerToCode9EndsTheCallAndTheNextCallCountsAfresh) {
    std::vector<TarMember> members;
    for (int i = 0; i < 8; ++i) members.push_back(File("m" + std::to_string(i), 100 * 512));
    ArchiveSession s(plugin, Compress(support::MakeTar(members)), FLT_TYPE_COMPRESS);
    ASSERT_TRUE(s.opened());
    s.session.answers = [](uint32_t code) { return code == FLT_STATUS_CONTINUE ? 1 : 0; };
    // Each call lists three rows (the question comes after the third) until
    // fewer remain.
    std::vector<size_t> rowsPerCall;
    for (int call = 0; call < 10 && !s.recorder.ended; ++call) {
        const size_t before = s.recorder.rows.size();
        EXPECT_EQ(s.Read(), 0);
        rowsPerCall.push_back(s.recorder.rows.size() - before);
    }
    EXPECT_EQ(rowsPerCall, (std::vector<size_t>{3, 3, 2}));
    EXPECT_EQ(support::DescribeRows(s.recorder.rows), support::DescribeRows(RowsOf(members)));
}

// ---- resuming from save data ----

TEST_F(Listing, ResumesFromTheSaveDataOfAnyRow) {
    const std::vector<TarMember> members = MixedMembers();
    const std::vector<uint8_t> tar = support::MakeTar(members);
    support::LzwOptions narrow;  // 10-bit codes, cleared whenever full: many restart points
    narrow.maxBits = 10;
    narrow.clearWhenFull = true;
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t typeId;
        const char *name;
    } cases[] = {{tar, FLT_TYPE_TAR, "plain"},
                 {Compress(tar), FLT_TYPE_COMPRESS, "compressed"},
                 {support::LzwCompress(tar, narrow), FLT_TYPE_COMPRESS, "compressed, 10 bits"}};
    const std::vector<host::Row> all = RowsOf(members);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveSession s(plugin, c.bytes, c.typeId);
        ASSERT_TRUE(s.opened());
        const support::SavedListing saved = support::ListSavingEveryRow(s);
        ASSERT_EQ(support::DescribeRows(saved.rows), support::DescribeRows(all));
        ASSERT_TRUE(saved.outcome.ended);
        const uint32_t count = s.proc->tar.index.count;
        EXPECT_EQ(count, all.size());
        // Restore the data after row k, in an order that jumps back and forth.
        for (size_t i = 0; i < saved.saves.size(); ++i) {
            const size_t k = (i * 7) % saved.saves.size();
            SCOPED_TRACE("resumed after row " + std::to_string(k));
            s.Restore(saved.saves[k]);
            const size_t before = s.recorder.rows.size();
            const support::ListOutcome outcome = s.ListAll();
            const std::vector<host::Row> expected(all.begin() + static_cast<std::ptrdiff_t>(k + 1),
                                                  all.end());
            EXPECT_EQ(support::DescribeRows(outcome.rows), support::DescribeRows(expected));
            EXPECT_EQ(s.recorder.rows.size() - before, expected.size());
            EXPECT_EQ(s.proc->tar.index.count, count) << "a member was recorded twice";
            EXPECT_EQ(s.SaveData().entryNumber, count);
        }
    }
}

TEST_F(Listing, RelistingOnlyCountsRowsTheIndexHolds) {
    std::vector<TarMember> members;
    for (int i = 0; i < 10; ++i) members.push_back(File("f" + std::to_string(i), 600));
    ArchiveSession s(plugin, support::MakeTar(members), FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    const support::SavedListing saved = support::ListSavingEveryRow(s);
    ASSERT_EQ(saved.rows.size(), 10u);
    auto slots = [&s]() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        tarflt::LockStreamBuffers(s.proc);
        for (uint32_t n = 0; n < s.proc->tar.index.count; ++n) {
            StreamPos pos{};
            if (tarflt::FindEntryPos(n, &pos, s.proc)) {
                out.push_back({pos.base, pos.offset});
            }
        }
        tarflt::UnlockStreamBuffers(s.proc);
        return out;
    };
    const auto before = slots();
    ASSERT_EQ(before.size(), 10u);
    // The data after row 3 name row 4 (entry number 4) next.
    s.Restore(saved.saves[3]);
    EXPECT_EQ(s.SaveData().entryNumber, 4);
    s.session.answers = [](uint32_t code) { return code == FLT_STATUS_ROW ? 1 : 0; };
    EXPECT_EQ(s.Read(), 0);
    EXPECT_EQ(support::Describe(s.recorder.rows.back()), support::Describe(RowOf(members[4])));
    EXPECT_EQ(s.SaveData().entryNumber, 5);
    EXPECT_EQ(s.proc->tar.index.count, 10);
    EXPECT_EQ(slots(), before);
}

// Regression: a decoding that met the end of the archive, or a block that is
// not a header, left the previous member and lastHeaderPos == saveData.pos
// behind, so a call from the same save data listed that member again.
TEST_F(Listing, ACallAfterTheListingEndedListsNothingAgain) {
    std::vector<uint8_t> damaged = support::MakeTar({File("good", 100), File("bad", 100)});
    damaged[2 * 512 + 148] ^= 0x11;  // the second header's checksum no longer matches
    const struct {
        const char *what;
        std::vector<uint8_t> tar;
        int16_t result;
        std::vector<bool> kinds;  // compressed or plain
    } cases[] = {
        {"end of the archive", support::MakeTar({File("only", 700)}), 0, {false, true}},
        {"damaged header", damaged, 1, {false}},
    };
    for (const auto &c : cases) {
        for (bool compressed : c.kinds) {
            SCOPED_TRACE(std::string(c.what) + (compressed ? ", compressed" : ", plain"));
            ArchiveSession s(plugin, compressed ? Compress(c.tar) : c.tar,
                             compressed ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR);
            ASSERT_TRUE(s.opened());
            EXPECT_EQ(s.Read(), c.result);
            ASSERT_EQ(s.recorder.rows.size(), 1u);
            s.recorder.Clear();
            EXPECT_EQ(s.Read(), c.result);
            EXPECT_EQ(support::Trace(s.recorder), std::vector<std::string>{"5(2,0)"});
        }
    }
}

// Regression: headers were read from inStream while plain member data were
// passed over on the stream object given, so a host that gave another object
// of the same file (a reopened file) got member data read as headers.
TEST_F(Listing, ReadsAnotherStreamObjectAfreshFromTheSaveData) {
    const std::vector<TarMember> members = MixedMembers();
    const std::vector<uint8_t> tar = support::MakeTar(members);
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        ArchiveSession s(plugin, compressed ? Compress(tar) : tar,
                         compressed ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR);
        ASSERT_TRUE(s.opened());
        s.session.answers = [](uint32_t code) { return code == FLT_STATUS_ROW ? 1 : 0; };
        for (int row = 0; row < 3; ++row) ASSERT_EQ(s.Read(), 0);
        host::MemoryStream other(s.input->data);
        other.pos = 100;         // stands anywhere
        s.input->data.clear();   // the first object is of no use any more
        s.session.answers = nullptr;
        EXPECT_EQ(s.plugin.StreamRead(other.stream(), s.proc), 0);
        EXPECT_TRUE(s.recorder.ended);
        EXPECT_EQ(support::DescribeRows(s.recorder.rows), support::DescribeRows(RowsOf(members)));
        // Members listed from either object extract from the new one.
        support::ExtractOptions fromOther;
        fromOther.input = other.stream();
        for (uint32_t row = 0; row < s.recorder.rows.size(); row += 3)
            EXPECT_EQ(s.Extract(row, fromOther).bytes.size(), s.recorder.rows[row].values[0]);
    }
}

// ---- damaged and truncated archives ----

TEST_F(Listing, StopsAtADamagedBlockAfterListingTheMembersBeforeIt) {
    const std::vector<TarMember> members = {File("a", 1000), File("b", 10), File("c", 10)};
    std::vector<uint8_t> tar = support::MakeTar(members);
    const size_t third = (1 + 2) * 512 + (1 + 1) * 512;
    tar[third + 124] = 'x';  // the third header's size field is not octal
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        ArchiveSession s(plugin, compressed ? Compress(tar) : tar,
                         compressed ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR);
        ASSERT_TRUE(s.opened());
        s.recorder.Clear();
        EXPECT_EQ(s.Read(), 1);
        EXPECT_EQ(support::DescribeRows(s.recorder.rows),
                  support::DescribeRows({RowOf(members[0]), RowOf(members[1])}));
        EXPECT_EQ(support::Trace(s.recorder).back(), "5(2,0)");
        EXPECT_EQ(s.recorder.failures, 0u);
        EXPECT_EQ(s.SaveData().entryNumber, 2);
        if (!compressed) EXPECT_EQ(s.SaveData().pos.base, third);
        // The rows before the damage extract exactly.
        for (uint32_t row = 0; row < 2; ++row) {
            const support::ExtractOutcome out = s.Extract(row);
            EXPECT_EQ(out.bytes, members[row].data) << "row " << row;
            EXPECT_EQ(out.flag, 0u);
        }
    }
}

// Regression: a compressed archive whose last member's data run past the
// end of the decoded input was reported as complete (result 0).
TEST_F(Listing, ReportsACompressedMemberCutShortAsAFailedEnd) {
    const std::vector<TarMember> members = {File("whole", 3000), File("cut", 30000)};
    std::vector<uint8_t> tar = support::MakeTar(members);
    tar.resize(512 + 3072 + 512 + 10000);  // 10000 of the second member's 30000 bytes
    ArchiveSession s(plugin, Compress(tar), FLT_TYPE_COMPRESS);
    ASSERT_TRUE(s.opened());
    s.recorder.Clear();
    EXPECT_EQ(s.Read(), 1);
    EXPECT_EQ(support::DescribeRows(s.recorder.rows), support::DescribeRows({RowOf(members[0])}));
    EXPECT_EQ(support::Trace(s.recorder).back(), "5(2,0)");
    EXPECT_EQ(s.recorder.failures, 0u);
    EXPECT_EQ(s.proc->tar.index.count, 1);
    // Asked again from the same save data, it says the same, without reading:
    // the cut member's header is already decoded and its data passed over.
    const uint32_t reads = s.input->counts.reads;
    s.recorder.Clear();
    EXPECT_EQ(s.Read(), 1);
    EXPECT_EQ(support::Trace(s.recorder), std::vector<std::string>{"5(2,0)"});
    EXPECT_EQ(s.input->counts.reads, reads);
    // The row before the cut extracts exactly.
    EXPECT_EQ(s.Extract(0).bytes, members[0].data);
}

// Regression: an archive whose content ends right after a whole member
// (header, data, padding), without end blocks, listed every row and then
// reported a damaged archive (result 1). That end is the end of the
// archive; an end inside a header, a member's data or its padding, or
// between a member's records and its header, is damage as before.
TEST_F(Listing, AnInputEndingAfterAWholeMemberEndsTheArchive) {
    const TarMember a = File("a", 700), dir = Entry("dir/", '5');
    TarMember link = Entry("sym", '2');
    link.data = Pattern(600, 3);  // an unlisted member with data
    const std::vector<uint8_t> two = support::MakeTar({a, File("b", 1024)}, 0);
    const std::vector<uint8_t> withDir = support::MakeTar({a, dir}, 0);
    const std::vector<uint8_t> withLink = support::MakeTar({a, link}, 0);
    std::vector<uint8_t> withRecord = support::MakeTar({a}, 0);
    const std::vector<uint8_t> record = support::MakeTar({Entry("././@LongLink", 'L')}, 0);
    withRecord.insert(withRecord.end(), record.begin(), record.end());
    auto cut = [](std::vector<uint8_t> bytes, size_t less) {
        bytes.resize(bytes.size() - less);
        return bytes;
    };
    struct Case {
        const char *note;
        std::vector<uint8_t> bytes;
        int16_t result;
        size_t rows, plainRows;  // a plain listing seeks over data, and lists a member cut short
    };
    const std::vector<Case> cases = {
        {"after the last member's padding", two, 0, 2, 2},
        {"after a directory", withDir, 0, 1, 1},
        {"inside the last member's padding", cut(two, 100), 1, 1, 2},
        {"inside the last member's data", cut(two, 600), 1, 1, 2},
        {"inside an unlisted member's padding", cut(withLink, 100), 1, 1, 1},
        {"after a record, before its member", withRecord, 1, 1, 1},
        {"inside a header", cut(two, 1024 + 300), 1, 1, 1},
    };
    for (const Case &c : cases) {
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(std::string(c.note) + (compressed ? ", compressed" : ", plain"));
            const std::vector<uint8_t> input = compressed ? Compress(c.bytes) : c.bytes;
            const uint16_t type = compressed ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR;
            ArchiveSession s(plugin, input, type);
            ASSERT_TRUE(s.opened());
            const support::ListOutcome out = s.ListAll();
            EXPECT_EQ(out.results.back(), c.result);
            EXPECT_EQ(out.rows.size(), compressed ? c.rows : c.plainRows);
            EXPECT_EQ(s.Extract(0).bytes, a.data);
            if (c.result != 0) continue;
            // Resumed row by row from the save data, the same end.
            ArchiveSession again(plugin, input, type);
            const support::SavedListing saved = support::ListSavingEveryRow(again);
            EXPECT_EQ(saved.rows.size(), c.rows);
            EXPECT_EQ(saved.outcome.results.back(), 0);
            EXPECT_EQ(saved.outcome.failures, 0u);
        }
    }
}

TEST_F(Listing, ListsAPlainMemberCutShortThenFailsAtTheNextHeader) {
    const std::vector<TarMember> members = {File("whole", 3000), File("cut", 30000)};
    std::vector<uint8_t> tar = support::MakeTar(members);
    tar.resize(512 + 3072 + 512 + 10240);
    ArchiveSession s(plugin, tar, FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    s.recorder.Clear();
    EXPECT_EQ(s.Read(), 1);
    EXPECT_EQ(support::DescribeRows(s.recorder.rows), support::DescribeRows(RowsOf(members)));
    EXPECT_EQ(support::Trace(s.recorder).back(), "5(2,0)");
}

// Regression: a plain member whose size is near 4 GiB rounded up to whole
// blocks wrapped to a seek of 0, so its data were read as the next headers
// and a member hidden in them was listed.
TEST_F(Listing, EndsAtAPlainMemberThatCannotEndInsideTheFile) {
    TarMember hidden = File("hidden", 10);
    std::vector<uint8_t> inner = support::MakeTar({hidden});
    TarMember huge;
    huge.name = "huge";
    huge.typeflag = 'D';  // a GNU dump directory, whose data follow it; not listed itself
    huge.data = inner;
    huge.sizeField = 0xFFFFFFFFu;
    ArchiveSession s(plugin, support::MakeTar({File("first", 3), huge}), FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    s.recorder.Clear();
    EXPECT_EQ(s.Read(), 1);
    EXPECT_EQ(support::DescribeRows(s.recorder.rows), support::DescribeRows({RowOf(File("first", 3))}));
    EXPECT_EQ(support::Trace(s.recorder).back(), "5(2,0)");
}

TEST_F(Listing, ReportsAFailedHeaderReadThroughRoutine20) {
    const std::vector<TarMember> members = {File("a", 100), File("b", 100)};
    ArchiveSession s(plugin, support::MakeTar(members), FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    // Every read from now on delivers 100 bytes: a short plain read.
    s.input->faults.shortReadAt = s.input->counts.reads + 1;
    s.input->faults.shortReadBytes = 100;
    s.input->faults.shortReadsFrom = true;
    s.recorder.Clear();
    EXPECT_EQ(s.Read(), 1);
    EXPECT_EQ(s.recorder.rows.size(), 0u);
    EXPECT_EQ(support::Trace(s.recorder), std::vector<std::string>{"20(0)"});
}

TEST_F(Listing, ReportsAStartPositionItCannotReach) {
    ArchiveSession s(plugin, support::MakeTar({File("a", 100)}), FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    s.Restore(StreamSaveData{{0, 1u << 20}, 0});  // a million bytes past a small file's start
    s.recorder.Clear();
    EXPECT_EQ(s.Read(), 1);
    EXPECT_EQ(support::Trace(s.recorder), std::vector<std::string>{"20(0)"});
}

TEST_F(Listing, ReportsDamagedCompressedMemberDataThroughRoutine20) {
    // The archive as one literal code per byte, with a code that names no
    // entry in the middle of the second member's data.
    const std::vector<TarMember> members = {File("a", 600), File("b", 2000), File("c", 10)};
    const std::vector<uint8_t> tar = support::MakeTar(members);
    std::vector<uint32_t> codes(tar.begin(), tar.end());
    const size_t at = 512 + 1024 + 512 + 1000;
    codes.insert(codes.begin() + static_cast<std::ptrdiff_t>(at), 4000);  // entries end near 3300
    ArchiveSession s(plugin, support::LzwFromCodes(codes, 0x90), FLT_TYPE_COMPRESS);
    ASSERT_TRUE(s.opened());
    s.recorder.Clear();
    EXPECT_EQ(s.Read(), 1);
    EXPECT_EQ(support::DescribeRows(s.recorder.rows), support::DescribeRows({RowOf(members[0])}));
    EXPECT_EQ(support::Trace(s.recorder).back(), "20(0)");
    EXPECT_EQ(s.SaveData().entryNumber, 1);
}

TEST_F(Listing, ReportsAnIndexThatCannotGrow) {
    std::vector<TarMember> members;
    for (int i = 0; i < 66; ++i) members.push_back(File("f" + std::to_string(i), 1));
    ArchiveSession s(plugin, support::MakeTar(members), FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    tarflt::platform::FailAllocationAfter(1);  // the growth at the 65th row
    s.recorder.Clear();
    EXPECT_EQ(s.Read(), 1);
    tarflt::platform::FailAllocationAfter(0);
    EXPECT_EQ(support::Trace(s.recorder).back(), "20(0)");
    EXPECT_EQ(s.proc->tar.index.count, 64);
    EXPECT_EQ(s.SaveData().entryNumber, 64);
    // With memory back the listing resumes at the row the index could not
    // take, under the same number, and records every member once.
    s.recorder.Clear();
    EXPECT_EQ(s.Read(), 0);
    EXPECT_EQ(support::DescribeRows(s.recorder.rows),
              support::DescribeRows({RowOf(members[64]), RowOf(members[65])}));
    EXPECT_EQ(s.proc->tar.index.count, 66);
    const support::ExtractOutcome last = s.Extract(65);
    EXPECT_EQ(last.bytes, members[65].data);
}

// The row of a compressed file that holds no tar archive comes with every
// call, under the next number, at the start of the content: save data of
// any number it reached list it again under that number, others are
// refused. Every one extracts the content.
TEST_F(Listing, ANonTarFileListsItsRowUnderTheNextNumberEachCall) {
    ArchiveSession s(plugin, support::LzwCompress(Pattern(100, 3)), FLT_TYPE_COMPRESS, "n.Z");
    ASSERT_TRUE(s.opened());
    const StreamSaveData start = s.SaveData();
    for (uint16_t call = 1; call <= 3; ++call) {
        s.recorder.Clear();
        EXPECT_EQ(s.Read(), 0);
        EXPECT_EQ(support::Trace(s.recorder), (std::vector<std::string>{"10(3,0,'n.Z')", "5(2,0)"}));
        EXPECT_EQ(s.SaveData().entryNumber, call);
    }
    EXPECT_EQ(s.proc->tar.index.count, 3u);
    const struct {
        uint16_t number;
        bool listed;
        uint16_t after;
    } cases[] = {{1, true, 2}, {0, true, 1}, {3, true, 4}, {64, false, 64}};
    for (const auto &c : cases) {
        StreamSaveData data = start;
        data.entryNumber = c.number;
        s.Restore(data);
        s.recorder.Clear();
        EXPECT_EQ(s.Read(), c.listed ? 0 : 1) << c.number;
        const std::vector<std::string> trace =
            c.listed ? std::vector<std::string>{"10(3,0,'n.Z')", "5(2,0)"} : std::vector<std::string>{"20(0)"};
        EXPECT_EQ(support::Trace(s.recorder), trace) << c.number;
        EXPECT_EQ(s.SaveData().entryNumber, c.after) << c.number;
    }
    EXPECT_EQ(s.proc->tar.index.count, 4u);
    for (uint32_t row = 0; row < 4; ++row) EXPECT_EQ(s.Extract(row).bytes, Pattern(100, 3)) << row;
}

// ---- a record with no open stream ----

enum class NoStream { RefusedHeader, RefusedNotTar, Closed };

class NoStreamTest : public ::testing::TestWithParam<NoStream> {};

// Regression: listing or extracting on a record with no open stream (after a
// refused open or after the close) read through a null I/O buffer; after a
// plain file refused as no tar archive, the listing gave a row with an empty
// name and reported success.
TEST_P(NoStreamTest, ListingAndExtractionReportAFailureAndReadNothing) {
    host::Plugin p = support::LinkedPlugin();
    FilterProc *proc = p.AllocProc();
    ASSERT_NE(proc, nullptr);
    host::Recorder recorder;
    recorder.Install(p, proc);

    support::TarMember member;
    member.name = "a.txt";
    member.data = std::vector<uint8_t>(100, 'a');
    host::MemoryStream tar(support::MakeTar({member}));
    host::MemoryStream gzip(std::vector<uint8_t>{0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0});
    host::MemoryStream text(std::vector<uint8_t>(2048, 'x'));
    OpenFileInfo info{};
    if (GetParam() == NoStream::RefusedHeader) {
        ASSERT_EQ(p.StreamOpen(gzip.stream(), FLT_TYPE_COMPRESS, "x.gz", &info, proc),
                  FLT_OPEN_REFUSED);
    } else if (GetParam() == NoStream::RefusedNotTar) {
        ASSERT_EQ(p.StreamOpen(text.stream(), FLT_TYPE_TAR, "x.txt", &info, proc),
                  FLT_OPEN_REFUSED);
    } else {
        ASSERT_EQ(p.StreamOpen(tar.stream(), FLT_TYPE_TAR, "a.tar", &info, proc), FLT_OPEN_OK);
        ASSERT_EQ(p.StreamRead(tar.stream(), proc), 0);
        p.StreamClose(tar.stream(), proc);
    }
    HostStream *input = GetParam() == NoStream::Closed          ? tar.stream()
                        : GetParam() == NoStream::RefusedNotTar ? text.stream()
                                                                : gzip.stream();
    const uint32_t readsBefore = tar.counts.reads + gzip.counts.reads + text.counts.reads;

    recorder.Clear();
    EXPECT_EQ(p.StreamRead(input, proc), 1);
    EXPECT_EQ(recorder.failures, 1u);
    EXPECT_TRUE(recorder.rows.empty() && recorder.current.texts.empty()) << "no row";

    host::MemoryStream out;
    FltMemHandle request = host::NewExtractRequest(out.stream(), 0);
    uint16_t outFailed = 7;
    p.DoSpecial(input, request, nullptr, 0, &outFailed, 0, proc);
    host::FreeExtractRequest(request);
    EXPECT_EQ(recorder.failures, 2u);
    EXPECT_EQ(outFailed, 7) << "a request that cannot start leaves the flag alone";
    EXPECT_EQ(out.counts.writes, 0u);
    EXPECT_EQ(tar.counts.reads + gzip.counts.reads + text.counts.reads, readsBefore);
    p.FreeProc(proc);
}

INSTANTIATE_TEST_SUITE_P(Record, NoStreamTest,
                         ::testing::Values(NoStream::RefusedHeader, NoStream::RefusedNotTar,
                                           NoStream::Closed));

}  // namespace
