// The records that describe a member (GNU long names, pax extended and
// global headers) and base-256 numbers, as DecodeEntry applies them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive_session.h"
#include "linked.h"
#include "listing/listing.h"
#include "lzw_encoder.h"
#include "reader/reader.h"
#include "tar/tar.h"
#include "tar_reading.h"
#include "tar_records.h"
#include "tar_writer.h"

namespace {

using support::ArchiveSession;
using support::PaxRecord;
using support::RecordMember;
using support::TarMember;
using Bytes = std::vector<uint8_t>;

TarMember File(const std::string &name, size_t size = 5) {
    TarMember m;
    m.name = name;
    m.data = support::Pattern(size, static_cast<uint32_t>(name.size() + size));
    m.mtime = 1234567890;
    return m;
}

support::DecodedArchive Decode(const Bytes &archive) {
    support::OpenedStream s(archive, FLT_TYPE_TAR);
    EXPECT_EQ(s.status, FLT_OPEN_OK);
    if (s.status != FLT_OPEN_OK) return {};
    s.Lock();
    return support::DecodeAllEntries(s.proc, 1000, true);
}

// ---- numbers ------------------------------------------------------------

struct NumberCase {
    const char *note;
    Bytes field;
    tarflt::Status status;
    int64_t value;
};

Bytes Field(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
    return out;
}

TEST(NumericField, ReadsOctalAndBase256) {
    const std::vector<NumberCase> cases = {
        {"octal keeps every digit", Field({'7', '7', '7', '7', '7', '7', '7', '7', '7', '7', '7', 0}),
         tarflt::kOk, 077777777777ll},
        {"0x80: positive, big-endian", Field({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), tarflt::kOk, 1},
        {"8 GiB", Field({0x80, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}), tarflt::kOk, 0x200000000ll},
        {"uid 3000000 in 8 bytes", Field({0x80, 0, 0, 0, 0, 0x2D, 0xC6, 0xC0}), tarflt::kOk, 3000000},
        {"0xFF: minus one", Field({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         tarflt::kOk, -1},
        {"-1000000", Field({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xBD, 0xC0}),
         tarflt::kOk, -1000000},
        {"beyond 63 bits: clamped", Field({0x80, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}), tarflt::kOk,
         INT64_MAX},
        {"below -2^63: clamped", Field({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0}), tarflt::kOk,
         INT64_MIN},
        {"0x81 is neither form", Field({0x81, 0, 0, 0, 0, 0, 0, 0}), tarflt::kFail, 0},
        {"0xFE is neither form", Field({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), tarflt::kFail, 0},
    };
    for (const NumberCase &c : cases) {
        int64_t value = 12345;
        EXPECT_EQ(tarflt::ParseNumericField(c.field.data(), static_cast<int32_t>(c.field.size()), &value),
                  c.status)
            << c.note;
        if (c.status == tarflt::kOk) EXPECT_EQ(value, c.value) << c.note;
    }
}

TEST(NumericField, Base256FieldsPassTheHeaderTestAndReachTheRecord) {
    struct Case {
        TarMember::Format format;
        const char *user;
    };
    for (const Case c : {Case{TarMember::Ustar, "bigowner"}, Case{TarMember::V7, "3000000"}}) {
        TarMember m = File("f", 0);
        m.format = c.format;
        m.uname = "bigowner";
        m.tweak = [](uint8_t *b) {
            support::PutBase256(b + 108, 8, 3000000);
            support::PutBase256(b + 116, 8, 3000001);
            support::PutBase256(b + 136, 12, -1000000);
            support::PutBase256(b + 124, 12, 0x200000000ll);  // 8 GiB of data that never come
        };
        support::OpenedStream s(support::MakeTar({m}, 0), FLT_TYPE_TAR);
        ASSERT_EQ(s.status, FLT_OPEN_OK) << "the first header is a header";
        s.Lock();
        tarflt::PositionReader(s.proc->saveData.pos, tarflt::kBlockSize, s.proc);
        ASSERT_EQ(s.proc->reader.failed, 0);
        EntryRecord r{};
        ASSERT_EQ(tarflt::DecodeEntry(&r, s.proc), tarflt::kOk);
        EXPECT_EQ(r.size, 0x200000000ull);
        EXPECT_EQ(r.mtime, -1000000);
        EXPECT_STREQ(r.user, c.user);
        EXPECT_STREQ(r.group, c.format == TarMember::Ustar ? "group" : "3000001");
    }
}

TEST(NumericField, NegativeSizeIsADamagedHeader) {
    TarMember m = File("f", 0);
    m.tweak = [](uint8_t *b) { support::PutBase256(b + 124, 12, -512); };
    support::DecodedArchive d = Decode(support::MakeTar({File("a"), m}));
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.endStatus, tarflt::kFail);
}

// ---- records ---------------------------------------------------------------

struct RecordCase {
    const char *note;
    std::vector<TarMember> before;  // records, then the member below
    TarMember member;
    std::string path, link;
    uint64_t size;
    int64_t mtime;
    std::string user;
};

TarMember Linked(const std::string &name, const std::string &target, char flag = '1') {
    TarMember m;
    m.name = name;
    m.typeflag = flag;
    m.mtime = 1234567890;
    m.tweak = [target](uint8_t *b) { std::memcpy(b + 157, target.data(), std::min<size_t>(100, target.size())); };
    return m;
}

TEST(Records, GiveTheMemberItsPathLinkSizeTimeAndOwnerByPrecedence) {
    const std::string name3000 = std::string(2990, 'n') + "/0123456.x";
    const std::string name5000(5000, 'p');
    const std::string path4096(4096, 'q');
    TarMember sized = File("short", 600);
    sized.sizeField = 0;
    const std::vector<RecordCase> cases = {
        {"L: the long name", {support::LongName(name3000)}, File("cut"), name3000, "", 5, 1234567890, "user"},
        {"K: the long link target", {support::LongName(name3000, 'K')}, Linked("l", "cut"), "l", name3000, 0,
         1234567890, "user"},
        {"x path", {RecordMember('x', PaxRecord("path", "from/x"))}, File("short"), "from/x", "", 5, 1234567890,
         "user"},
        {"x outranks L", {support::LongName("from/L"), RecordMember('x', PaxRecord("path", "from/x"))},
         File("short"), "from/x", "", 5, 1234567890, "user"},
        {"x before L still outranks it", {RecordMember('x', PaxRecord("path", "from/x")), support::LongName("from/L")},
         File("short"), "from/x", "", 5, 1234567890, "user"},
        {"g path", {RecordMember('g', PaxRecord("path", "from/g"))}, File("short"), "from/g", "", 5, 1234567890,
         "user"},
        {"g outranks L", {RecordMember('g', PaxRecord("path", "from/g")), support::LongName("from/L")},
         File("short"), "from/g", "", 5, 1234567890, "user"},
        {"x outranks g",
         {RecordMember('g', PaxRecord("path", "from/g") + PaxRecord("uname", "guser")),
          RecordMember('x', PaxRecord("path", "from/x") + PaxRecord("uname", "xuser"))},
         File("short"), "from/x", "", 5, 1234567890, "xuser"},
        {"an empty x value makes the header's field apply over g",
         {RecordMember('g', PaxRecord("uname", "guser") + PaxRecord("path", "from/g")),
          RecordMember('x', PaxRecord("uname", "") + PaxRecord("path", ""))},
         File("short"), "short", "", 5, 1234567890, "user"},
        {"x linkpath", {RecordMember('x', PaxRecord("linkpath", "target/x"))}, Linked("l", "cut"), "l",
         "target/x", 0, 1234567890, "user"},
        {"x size: the data that follow", {RecordMember('x', PaxRecord("size", "600"))}, sized, "short", "", 600,
         1234567890, "user"},
        {"x mtime: the fraction dropped", {RecordMember('x', PaxRecord("mtime", "5680281600.75"))}, File("t"), "t",
         "", 5, 5680281600ll, "user"},
        {"x mtime below zero: towards minus infinity", {RecordMember('x', PaxRecord("mtime", "-1.5"))}, File("t"),
         "t", "", 5, -2, "user"},
        {"x mtime -1000000", {RecordMember('x', PaxRecord("mtime", "-1000000"))}, File("t"), "t", "", 5, -1000000,
         "user"},
        {"x mtime with a point and no fraction", {RecordMember('x', PaxRecord("mtime", "1000000000."))}, File("t"),
         "t", "", 5, 1000000000, "user"},
        {"x size with leading zeros past 20 digits", {RecordMember('x', PaxRecord("size", std::string(24, '0') + "600"))},
         sized, "short", "", 600, 1234567890, "user"},
        {"a long name of 5000 bytes is whole", {support::LongName(name5000)}, File("cut"), name5000, "", 5,
         1234567890, "user"},
        {"a long name ends at its NUL", {RecordMember('L', std::string("abc\0def", 7), TarMember::OldGnu)},
         File("cut"), "abc", "", 5, 1234567890, "user"},
        {"an x path of 4096 bytes is whole", {RecordMember('x', PaxRecord("path", path4096))}, File("cut"),
         path4096, "", 5, 1234567890, "user"},
        {"unknown and overlong keywords are ignored",
         {RecordMember('x', PaxRecord("comment", "path=no") + PaxRecord(std::string(40, 'k'), "x") +
                                PaxRecord("SCHILY.xattr.user.path", "no"))},
         File("short"), "short", "", 5, 1234567890, "user"},
        {"NULs after the last record are padding",
         {RecordMember('x', PaxRecord("path", "from/x") + std::string(30, '\0'))}, File("short"), "from/x", "", 5,
         1234567890, "user"},
        {"a value may hold '=' and spaces", {RecordMember('x', PaxRecord("path", "a = b/c d"))}, File("short"),
         "a = b/c d", "", 5, 1234567890, "user"},
    };
    for (const RecordCase &c : cases) {
        // A ustar member first, so that the archive is ustar and shows names.
        std::vector<TarMember> members = {File("first")};
        members.insert(members.end(), c.before.begin(), c.before.end());
        members.push_back(c.member);
        members.push_back(File("after"));
        support::DecodedArchive d = Decode(support::MakeTar(members));
        ASSERT_EQ(d.endStatus, tarflt::kEndOfArchive) << c.note;
        ASSERT_EQ(d.entries.size(), 3u) << c.note << ": records are never entries of their own";
        d.entries.erase(d.entries.begin());
        d.data.erase(d.data.begin());
        const support::DecodedEntry &e = d.entries[0];
        EXPECT_EQ(e.path, c.path) << c.note;
        EXPECT_EQ(e.link, c.link) << c.note;
        EXPECT_EQ(e.size, c.size) << c.note;
        EXPECT_EQ(e.mtime, c.mtime) << c.note;
        EXPECT_STREQ(e.user, c.user.c_str()) << c.note;
        EXPECT_EQ(d.data[0], c.member.data) << c.note;
        // A global path names every later member too.
        bool globalPath = false;
        for (const TarMember &r : c.before)
            if (r.typeflag == 'g' && std::string(r.data.begin(), r.data.end()).find(" path=") != std::string::npos)
                globalPath = true;
        EXPECT_EQ(d.entries[1].path, globalPath ? "from/g" : "after") << c.note;
        EXPECT_EQ(d.data[1], File("after").data) << c.note;
    }
}

TEST(Records, PaxIdsShowInDecimalForOldTar) {
    TarMember m = File("f");
    m.format = TarMember::V7;
    TarMember first = File("first-old", 0);
    first.format = TarMember::V7;
    support::DecodedArchive d = Decode(support::MakeTar(
        {first, RecordMember('x', PaxRecord("uid", "3000000") + PaxRecord("gid", "7"), TarMember::OldGnu),
         m}));
    ASSERT_EQ(d.entries.size(), 2u);
    EXPECT_STREQ(d.entries[1].user, "3000000");
    EXPECT_STREQ(d.entries[1].group, "7");
}

TEST(Records, GlobalValuesLastUntilAnotherGlobalHeaderOverridesThem) {
    support::DecodedArchive d = Decode(support::MakeTar(
        {File("a"), RecordMember('g', PaxRecord("uname", "g1") + PaxRecord("gname", "gg")), File("b"),
         RecordMember('x', PaxRecord("uname", "x")), File("c"), File("d"),
         RecordMember('g', PaxRecord("uname", "g2")), File("e"), RecordMember('g', PaxRecord("gname", "")),
         File("f")}));
    ASSERT_EQ(d.endStatus, tarflt::kEndOfArchive);
    ASSERT_EQ(d.entries.size(), 6u);
    const char *users[] = {"user", "g1", "x", "g1", "g2", "g2"};
    const char *groups[] = {"group", "gg", "gg", "gg", "gg", "group"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(d.entries[i].user, users[i]) << i;
        EXPECT_STREQ(d.entries[i].group, groups[i]) << i;
    }
}

// A record's length runs outside its data, or its data are cut short: the
// member fails as a damaged header does, after the members before it.
TEST(Records, DamagedOrCutShortRecordsFailAtTheirMember) {
    struct Case {
        const char *note;
        TarMember record;
    };
    TarMember bigData = RecordMember('x', PaxRecord("path", "x"));
    bigData.sizeField = 100000;  // more data than the archive holds
    TarMember bigName = support::LongName("name");
    bigName.sizeField = 100000;
    const std::vector<Case> cases = {
        {"length of letters", RecordMember('x', "ab path=x\n")},
        {"no space after the length", RecordMember('x', "10path=xy\n")},
        {"length too short for its record", RecordMember('x', "9 path=abcdef\n")},
        {"length beyond the data", RecordMember('x', "99 path=x\n")},
        {"length of 21 digits", RecordMember('x', "000000000000000000012 path=x\n")},
        {"no '=' in the record", RecordMember('x', "11 pathxyz\n")},
        {"not ending in a newline", RecordMember('x', "11 path=xyz")},
        {"data ending inside a length", RecordMember('x', PaxRecord("path", "x") + "12")},
        {"a zero length", RecordMember('x', "0 path=x\n")},
        {"a global record", RecordMember('g', "ab uname=x\n")},
        {"x data beyond the end of the archive", bigData},
        {"L data beyond the end of the archive", bigName},
        // A number that does not read as one would leave the header's field,
        // a value the record replaced: the member is not shown with it.
        {"x mtime 12e5", RecordMember('x', PaxRecord("mtime", "12e5"))},
        {"x mtime +5", RecordMember('x', PaxRecord("mtime", "+5"))},
        {"x mtime with a leading space", RecordMember('x', PaxRecord("mtime", " 5"))},
        {"x mtime of a minus sign alone", RecordMember('x', PaxRecord("mtime", "-"))},
        {"x mtime 1.2.3", RecordMember('x', PaxRecord("mtime", "1.2.3"))},
        {"x size -5", RecordMember('x', PaxRecord("size", "-5"))},
        {"x size 1x", RecordMember('x', PaxRecord("size", "1x"))},
        {"x uid 12x", RecordMember('x', PaxRecord("uid", "12x"))},
        {"x gid past 64 bits", RecordMember('x', PaxRecord("gid", "18446744073709551616"))},
        {"x GNU.sparse.realsize of letters", RecordMember('x', PaxRecord("GNU.sparse.realsize", "big"))},
        {"g mtime 12e5", RecordMember('g', PaxRecord("mtime", "12e5"))},
    };
    for (const Case &c : cases) {
        support::DecodedArchive d = Decode(support::MakeTar({File("a"), c.record, File("b")}));
        ASSERT_EQ(d.entries.size(), 1u) << c.note;
        EXPECT_EQ(d.entries[0].path, "a") << c.note;
        EXPECT_EQ(d.endStatus, tarflt::kFail) << c.note;
    }
}

// The room of the texts: a path or link name of 32767 bytes and an owner
// name of 255 are whole, and one byte more fails the member (kTextTooLong,
// after the members before it) instead of showing a cut text. A record of
// higher rank that replaces the long text leaves the member whole.
TEST(Records, TextsAreWholeUpToTheirRoomAndOneByteMoreFailsTheMember) {
    const std::string path(32767, 'p'), owner(255, 'o');
    const std::string longPath = path + "q", longOwner = owner + "q";
    struct Case {
        const char *note;
        std::vector<TarMember> before;  // records of the member
        size_t whole;                   // members decoded before the walk ends
        tarflt::Status end;
        std::string path, link, user, group;  // of the member, when decoded
    };
    const tarflt::Status tooLong = tarflt::kTextTooLong, end = tarflt::kEndOfArchive;
    const std::vector<Case> cases = {
        {"L of 32767", {support::LongName(path)}, 3, end, path, "", "user", "group"},
        {"L of 32768", {support::LongName(longPath)}, 1, tooLong},
        {"K of 32767", {support::LongName(path, 'K')}, 3, end, "m", path, "user", "group"},
        {"K of 32768", {support::LongName(longPath, 'K')}, 1, tooLong},
        {"x path of 32767", {RecordMember('x', PaxRecord("path", path))}, 3, end, path, "", "user", "group"},
        {"x path of 32768", {RecordMember('x', PaxRecord("path", longPath))}, 1, tooLong},
        {"x linkpath of 32768", {RecordMember('x', PaxRecord("linkpath", longPath))}, 1, tooLong},
        {"x GNU.sparse.name of 32768", {RecordMember('x', PaxRecord("GNU.sparse.name", longPath))}, 1, tooLong},
        {"an x path over an L of 32768",
         {support::LongName(longPath), RecordMember('x', PaxRecord("path", "x/path"))}, 3, end, "x/path", "",
         "user", "group"},
        {"a later L over an L of 32768", {support::LongName(longPath), support::LongName("l/path")}, 3, end,
         "l/path", "", "user", "group"},
        // A global path names every later member: the one after fails too.
        {"g path of 32767", {RecordMember('g', PaxRecord("path", path))}, 3, end, path, "", "user", "group"},
        {"g path of 32768", {RecordMember('g', PaxRecord("path", longPath))}, 1, tooLong},
        {"an x path over a g path of 32768",
         {RecordMember('g', PaxRecord("path", longPath)), RecordMember('x', PaxRecord("path", "x/path"))}, 2,
         tooLong, "x/path", "", "user", "group"},
        {"x uname of 255", {RecordMember('x', PaxRecord("uname", owner))}, 3, end, "m", "", owner, "group"},
        {"x uname of 256", {RecordMember('x', PaxRecord("uname", longOwner))}, 1, tooLong},
        {"g gname of 255", {RecordMember('g', PaxRecord("gname", owner))}, 3, end, "m", "", "user", owner},
        {"g gname of 256", {RecordMember('g', PaxRecord("gname", longOwner))}, 1, tooLong},
        {"an empty x uname over a g uname of 256",
         {RecordMember('g', PaxRecord("uname", longOwner)), RecordMember('x', PaxRecord("uname", ""))}, 2,
         tooLong, "m", "", "user", "group"},
    };
    for (const Case &c : cases) {
        std::vector<TarMember> members = {File("first")};
        members.insert(members.end(), c.before.begin(), c.before.end());
        members.push_back(File("m"));
        members.push_back(File("after"));
        support::DecodedArchive d = Decode(support::MakeTar(members));
        EXPECT_EQ(d.endStatus, c.end) << c.note;
        ASSERT_EQ(d.entries.size(), c.whole) << c.note;
        if (c.whole < 2) continue;
        const support::DecodedEntry &e = d.entries[1];
        EXPECT_EQ(e.path, c.path) << c.note;
        EXPECT_EQ(e.link, c.link) << c.note;
        EXPECT_EQ(std::string(e.user), c.user) << c.note;
        EXPECT_EQ(std::string(e.group), c.group) << c.note;
    }
}

// The rows of a listing as a host sees them, listed through the linked
// entry points.
class RecordListing : public ::testing::Test {
protected:
    host::Plugin plugin = support::LinkedPlugin();
};

// "path:user" of each row.
std::vector<std::string> Users(const std::vector<host::Row> &rows) {
    std::vector<std::string> out;
    for (const host::Row &r : rows) out.push_back(r.texts[0] + ":" + r.texts[1]);
    return out;
}

// "user:group:time" of each row.
std::vector<std::string> Owners(const std::vector<host::Row> &rows) {
    std::vector<std::string> out;
    for (const host::Row &r : rows) out.push_back(r.texts[1] + ":" + r.texts[2] + ":" + std::to_string(r.values[1]));
    return out;
}

// Guards: rows listed again after going back in the same open, and a
// member extracted from its index position, see the global records of their
// own position, not those of a later 'g' header the open has met since.
TEST_F(RecordListing, GoingBackSeesTheGlobalRecordsOfThatPosition) {
    const TarMember g2 = RecordMember('g', PaxRecord("uname", "g2"));
    const Bytes tar = support::MakeTar(
        {File("a"), RecordMember('g', PaxRecord("uname", "g1")), File("b"), File("c"), g2, File("d")});
    ArchiveSession s(plugin, tar, FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    const support::SavedListing saved = support::ListSavingEveryRow(s);
    ASSERT_EQ(Users(saved.rows), (std::vector<std::string>{"a:user", "b:g1", "c:g1", "d:g2"}));
    for (size_t from : {0u, 1u, 2u}) {
        StreamSaveData start = from == 0 ? StreamSaveData{{0, 0}, 0} : saved.saves[from - 1];
        s.Restore(start);
        const support::ListOutcome again = s.ListAll();
        std::vector<std::string> expected = Users(saved.rows);
        expected.erase(expected.begin(), expected.begin() + static_cast<long>(from));
        EXPECT_EQ(Users(again.rows), expected) << "from row " << from;
    }
    for (uint32_t row = 0; row < 4; ++row) EXPECT_EQ(s.Extract(row).flag, 0u) << row;
}

// A listing resumed in a new open from save data has the global records of
// its position too: the open reads the members before it once, from the
// archive's start.
TEST_F(RecordListing, ANewOpenFromSaveDataSeesTheGlobalRecordsBeforeItsPosition) {
    const Bytes tar = support::MakeTar(
        {File("a"), RecordMember('g', PaxRecord("uname", "g1")), File("b"), File("c")});
    StreamSaveData afterA{}, afterB{};
    {
        ArchiveSession s(plugin, tar, FLT_TYPE_TAR);
        const support::SavedListing saved = support::ListSavingEveryRow(s);
        ASSERT_EQ(saved.saves.size(), 3u);
        afterA = saved.saves[0];
        afterB = saved.saves[1];
    }
    ArchiveSession resumed(plugin, tar, FLT_TYPE_TAR);
    resumed.Restore(afterA);  // the next header is the 'g' header
    EXPECT_EQ(Users(resumed.ListAll().rows), (std::vector<std::string>{"b:g1", "c:g1"}));
    ArchiveSession later(plugin, tar, FLT_TYPE_TAR);
    later.Restore(afterB);  // past the 'g' header
    EXPECT_EQ(Users(later.ListAll().rows), (std::vector<std::string>{"c:g1"}));
    EXPECT_EQ(later.Extract(2).bytes, File("c").data);
}

// Save data that name no member of the archive (here: a header inside a
// member's data), in a new open after a 'g' header: the reading from the
// start passes over the place, so the listing fails instead of listing with
// values of no position.
TEST_F(RecordListing, ANewOpenFromSaveDataOffTheChainFails) {
    TarMember holder = File("holder", 0);
    holder.data = support::MakeTar({File("inner")}, 0);  // a header inside the data
    const Bytes tar = support::MakeTar({RecordMember('g', PaxRecord("uname", "g1")), holder, File("b")});
    ArchiveSession s(plugin, tar, FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    s.Restore(StreamSaveData{{3 * 512, 0}, 1});  // the inner header
    s.recorder.Clear();
    EXPECT_EQ(s.Read(), 1);
    EXPECT_EQ(support::Trace(s.recorder), std::vector<std::string>{"20(0)"});
}

// ---- global headers, however many ----------------------------------------

// An archive of `members` files, each led by 'g' headers of its own (the
// first by `leading` of them), which set the uname, now and then the gname,
// the mtime, or clear the uname; then a 'g' header that sets size=3000 and
// a file of 3000 bytes. What every row must show and extract.
struct GlobalArchive {
    Bytes tar;
    std::vector<std::string> users;  // "user:group:packed time" of each row
    std::vector<Bytes> data;
};

std::string Owner(const std::string &user, const std::string &group, int64_t mtime) {
    return user + ":" + group + ":" + std::to_string(tarflt::TarTimeToDosTime(tarflt::ClampTarTime(mtime)));
}

GlobalArchive ManyGlobalHeaders(size_t members, size_t leading) {
    GlobalArchive a;
    std::vector<TarMember> list;
    std::string user = "user", group = "group";
    int64_t mtime = 1234567890;
    for (size_t i = 0; i < members; ++i) {
        for (size_t k = 0; k < (i == 0 ? leading : 1); ++k) {
            const std::string n = std::to_string(i) + "." + std::to_string(k);
            std::string records = PaxRecord("uname", "u" + n);
            user = "u" + n;
            if (i % 7 == 3) {
                records += PaxRecord("gname", "g" + n);
                group = "g" + n;
            }
            if (i % 5 == 2) {
                mtime = 1000000000 + static_cast<int64_t>(i) * 86400;
                records += PaxRecord("mtime", std::to_string(mtime));
            }
            if (i % 11 == 10) {
                records += PaxRecord("uname", "");
                user = "user";
            }
            list.push_back(RecordMember('g', records));
        }
        TarMember f = File("f" + std::to_string(i), 18 + i % 5);
        list.push_back(f);
        a.users.push_back(Owner(user, group, mtime));
        a.data.push_back(f.data);
    }
    list.push_back(RecordMember('g', PaxRecord("size", "3000")));
    TarMember big = File("big", 3000);
    list.push_back(big);
    a.users.push_back(Owner(user, group, mtime));
    a.data.push_back(big.data);
    a.tar = support::MakeTar(list);
    return a;
}

struct GlobalCase {
    const char *note;
    size_t members, leading;
};

class ManyGlobals : public ::testing::TestWithParam<std::tuple<GlobalCase, bool>> {
protected:
    const GlobalCase &shape() const { return std::get<0>(GetParam()); }
    bool compressed() const { return std::get<1>(GetParam()); }
    uint16_t type() const { return compressed() ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR; }
    Bytes Archive(const Bytes &tar) const {
        if (!compressed()) return tar;
        support::LzwOptions o;
        for (size_t at = 7000; at < tar.size(); at += 30000) o.clearAt.push_back(at);
        return support::LzwCompress(tar, o);
    }
    host::Plugin plugin = support::LinkedPlugin();
};

// Up to 64 members with 'g' headers every one is kept; past that the kept
// points thin out (65: every second; 200: every fourth), and a point
// between them is read again from the one before.
const GlobalCase kGlobalShapes[] = {
    {"17 'g' headers before the first member", 1, 17},
    {"17 members with 'g' headers", 17, 1},
    {"64 members with 'g' headers", 64, 1},
    {"65 members with 'g' headers", 65, 1},
    {"200 members with 'g' headers, the first with 20", 200, 20},
};

INSTANTIATE_TEST_SUITE_P(
    Shapes, ManyGlobals, ::testing::Combine(::testing::ValuesIn(kGlobalShapes), ::testing::Bool()),
    [](const auto &info) {
        const GlobalCase &c = std::get<0>(info.param);
        return std::to_string(c.members) + "x" + std::to_string(c.leading) +
               (std::get<1>(info.param) ? "Compressed" : "Plain");
    });

// Regression: past 16 'g' headers an extraction after the listing saw the
// values of the furthest point read, so a later 'g' header's size=3000 made
// the 18-byte first member extract as 3,000 bytes with success.
TEST_P(ManyGlobals, EveryRowExtractsWithTheValuesOfItsPosition) {
    const GlobalArchive a = ManyGlobalHeaders(shape().members, shape().leading);
    ArchiveSession s(plugin, Archive(a.tar), type());
    ASSERT_TRUE(s.opened());
    const support::ListOutcome listed = s.ListAll();
    ASSERT_TRUE(listed.ended);
    ASSERT_EQ(Owners(listed.rows), a.users);
    const auto rows = static_cast<uint32_t>(a.data.size());
    // Backwards, forwards, and jumping about.
    std::vector<uint32_t> order;
    for (uint32_t r = rows; r-- > 0;) order.push_back(r);
    for (uint32_t r = 0; r < rows; ++r) order.push_back(r);
    for (uint32_t i = 0; i < rows; ++i) order.push_back(i * 37 % rows);
    for (uint32_t row : order) {
        const support::ExtractOutcome e = s.Extract(row);
        ASSERT_EQ(e.flag, 0u) << "row " << row;
        ASSERT_EQ(e.failures, 0u) << "row " << row;
        ASSERT_TRUE(e.bytes == a.data[row]) << "row " << row << ": " << e.bytes.size() << " bytes";
    }
}

TEST_P(ManyGlobals, ResumedListingsShowTheValuesOfTheirPosition) {
    const GlobalArchive a = ManyGlobalHeaders(shape().members, shape().leading);
    const Bytes archive = Archive(a.tar);
    ArchiveSession s(plugin, archive, type());
    ASSERT_TRUE(s.opened());
    const support::SavedListing saved = support::ListSavingEveryRow(s);
    ASSERT_EQ(Owners(saved.rows), a.users);
    const size_t n = saved.saves.size();
    auto suffix = [&a](size_t from) {
        return std::vector<std::string>(a.users.begin() + static_cast<std::ptrdiff_t>(from), a.users.end());
    };
    // In the same open, after an extraction has moved the values elsewhere.
    for (size_t i = 0; i < n; ++i) {
        const size_t k = i * 13 % n;
        ASSERT_EQ(s.Extract(static_cast<uint32_t>((k * 7) % n)).flag, 0u);
        s.Restore(saved.saves[k]);
        ASSERT_EQ(Owners(s.ListAll().rows), suffix(k + 1)) << "after row " << k;
    }
    // In a new open, from a few of the saved points; the rows listed there
    // extract too.
    for (size_t k : {size_t{0}, n / 2, n - 2}) {
        if (k + 1 >= n) continue;
        ArchiveSession resumed(plugin, archive, type());
        resumed.Restore(saved.saves[k]);
        ASSERT_EQ(Owners(resumed.ListAll().rows), suffix(k + 1)) << "new open after row " << k;
        const support::ExtractOutcome e = resumed.Extract(static_cast<uint32_t>(n - 1));
        EXPECT_EQ(e.flag, 0u);
        EXPECT_TRUE(e.bytes == a.data.back());
    }
}

// Regression: paths longer than 4095 bytes were listed cut to their first
// 4095, so that two members differing only after that byte (two pax paths
// of 4100 bytes) got the same row path, and a hard link to the second found
// the first.
TEST_F(RecordListing, PathsThatDifferAfterByte4095AreTwoRows) {
    const std::string stem = std::string(4000, 'a') + "/" + std::string(95, 'b');
    const std::string first = stem + "first", second = stem + "secnd";
    const TarMember one = File("one", 10), two = File("two", 700);
    TarMember link = Linked("link", "");
    const Bytes tar = support::MakeTar({RecordMember('x', PaxRecord("path", first)), one,
                                        RecordMember('x', PaxRecord("path", second)), two,
                                        RecordMember('x', PaxRecord("linkpath", second)), link});
    ArchiveSession s(plugin, tar, FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    const support::ListOutcome out = s.ListAll();
    EXPECT_EQ(out.results.back(), 0);
    ASSERT_EQ(out.rows.size(), 3u);
    EXPECT_EQ(out.rows[0].texts[0], first);
    EXPECT_EQ(out.rows[1].texts[0], second);
    EXPECT_EQ(out.rows[2].values[0], 700u) << "the link shows the size of its target";
    EXPECT_EQ(s.Extract(0).bytes, one.data);
    EXPECT_EQ(s.Extract(2).bytes, two.data);
}

// A member whose path is longer than 32767 bytes ends the listing with a
// failure there (routine 20, then the end): its row is never shown cut.
TEST_F(RecordListing, EndsWithAFailureAtAPathTooLongToKeep) {
    const TarMember a = File("a", 10);
    const Bytes tar =
        support::MakeTar({a, RecordMember('x', PaxRecord("path", std::string(32768, 'p'))), File("b"), File("c")});
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        ArchiveSession s(plugin, compressed ? support::LzwCompress(tar) : tar,
                         compressed ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR);
        ASSERT_TRUE(s.opened());
        for (int call = 0; call < 2; ++call) {
            s.recorder.Clear();
            s.recorder.keepCalls = true;
            EXPECT_EQ(s.Read(), 1);
            const std::vector<std::string> trace = support::Trace(s.recorder);
            ASSERT_GE(trace.size(), 2u);
            EXPECT_EQ(std::vector<std::string>(trace.end() - 2, trace.end()),
                      (std::vector<std::string>{"20(0)", "5(2,0)"}));
            EXPECT_EQ(s.recorder.rows.size(), call == 0 ? 1u : 0u) << "call " << call;
            EXPECT_EQ(s.SaveData().entryNumber, 1) << "the save data stay after the last row";
        }
        EXPECT_EQ(s.Extract(0).bytes, a.data);
    }
}

TEST_F(RecordListing, LongPathsGoToTheHostIn128BytePieces) {
    const std::string path = std::string(4000, 'a') + "/" + std::string(94, 'b');  // 4095 bytes
    ArchiveSession s(plugin, support::MakeTar({support::LongName(path), File("x")}), FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    s.recorder.keepCalls = true;
    const support::ListOutcome out = s.ListAll();
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0].texts[0], path);
    const std::vector<std::string> trace = support::Trace(s.recorder);
    size_t pieces = 0;
    for (const std::string &call : trace)
        if (call.rfind("11(", 0) == 0) ++pieces;
    EXPECT_EQ(pieces, 31u) << "4095 bytes: 10(128,1), then 31 pieces, the last of 127";
}

}  // namespace
