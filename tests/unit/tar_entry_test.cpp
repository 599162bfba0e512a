// Decoding one member's header into an EntryRecord.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "tar/tar.h"
#include "tar_reading.h"
#include "tar_writer.h"

namespace {

using support::TarMember;

// Opens `members` as a plain archive and decodes its first entry.
struct FirstEntry {
    tarflt::Status status = static_cast<tarflt::Status>(0xFFFF);  // none: not decoded
    support::DecodedEntry record{};
    int16_t kind = -1;
};

FirstEntry DecodeFirst(const std::vector<uint8_t> &archive, const EntryRecord *initial = nullptr) {
    FirstEntry out;
    support::OpenedStream s(archive, FLT_TYPE_TAR);
    EXPECT_EQ(s.status, FLT_OPEN_OK);
    if (s.status != FLT_OPEN_OK) return out;
    out.kind = s.proc->tar.archiveKind;
    s.Lock();
    tarflt::PositionReader(s.proc->saveData.pos, tarflt::kBlockSize, s.proc);
    EXPECT_EQ(s.proc->reader.failed, 0);
    if (initial != nullptr) static_cast<EntryRecord &>(out.record) = *initial;
    out.status = tarflt::DecodeEntry(&out.record, s.proc);
    if (out.status == tarflt::kOk) {
        out.record.path.assign(tarflt::EntryPath(s.proc), out.record.pathLength);
        out.record.link.assign(tarflt::EntryLink(s.proc), out.record.linkLength);
    }
    return out;
}

FirstEntry DecodeFirst(const TarMember &m) { return DecodeFirst(support::MakeTar({m})); }

struct PathCase {
    const char *note;
    TarMember::Format format;
    std::string prefix, name;
    std::string path;
};

TEST(EntryPath, BuiltFromPrefixAndNameAndCutToFit) {
    const std::string p155(155, 'p');
    const std::string n100 = std::string(99, 'n') + "Z";
    const std::vector<PathCase> cases = {
        {"ustar prefix and name", TarMember::Ustar, "usr/share", "doc/readme",
         "usr/share/doc/readme"},
        {"ustar without prefix", TarMember::Ustar, "", "doc/readme", "doc/readme"},
        {"GNU ignores text in the prefix field (its times are there)", TarMember::OldGnu,
         "usr/share", "doc/readme", "doc/readme"},
        {"v7 ignores text in the prefix field", TarMember::V7, "usr/share", "readme", "readme"},
        {"name of 100 characters without NUL", TarMember::Ustar, "", n100, n100},
        {"155 + 1 + 100 characters are kept whole", TarMember::Ustar, p155, n100,
         p155 + "/" + n100},
    };
    for (const PathCase &c : cases) {
        TarMember m;
        m.format = c.format;
        m.prefix = c.prefix;
        m.name = c.name;
        FirstEntry e = DecodeFirst(m);
        ASSERT_EQ(e.status, tarflt::kOk) << c.note;
        EXPECT_EQ(std::string(e.record.path), c.path) << c.note;
    }
}

struct FlagCase {
    std::string name;
    char typeflag;
    char expected;
};

TEST(EntryTypeFlag, DirectoryLikeOrEmptyPathsGetQuestionMark) {
    const std::vector<FlagCase> cases = {
        {"docs/", '5', '?'}, {"docs/", '\0', '?'}, {"docs/", '0', '?'}, {"a/b", '\0', '0'},
        {"a/b", '2', '2'},   {"a/b", '0', '0'},    {"a/b", '5', '5'},   {"", '0', '?'},
        {"/", '0', '?'},     {"a", '7', '0'},     {"a", '1', '1'},    {"a", 'S', '0'},
    };
    for (const FlagCase &c : cases) {
        TarMember m;
        m.name = c.name;
        m.typeflag = c.typeflag;
        FirstEntry e = DecodeFirst(m);
        ASSERT_EQ(e.status, tarflt::kOk) << c.name;
        EXPECT_EQ(e.record.typeFlag, c.expected) << "name '" << c.name << "' flag " << c.typeflag;
    }
}

TEST(EntryTypeFlag, WholeUstarPathKeepsTheComponentAfterItsLastSlash) {
    // 155 prefix characters, "/", then a name whose 99th character is "/":
    // the path of 256 characters ends in "x", not in the "/" at which a cut
    // to 255 once made it a directory.
    TarMember m;
    m.prefix = std::string(155, 'p');
    m.name = std::string(98, 'n') + "/x";
    FirstEntry e = DecodeFirst(m);
    ASSERT_EQ(e.status, tarflt::kOk);
    EXPECT_EQ(e.record.path.size(), 256u);
    EXPECT_EQ(e.record.typeFlag, '0');
}

struct OwnerCase {
    const char *note;
    std::string uidField;  // 8 bytes written over the uid field
    std::string user;
};

TEST(EntryOwner, OldTarKeepsTheUidAndGidTexts) {
    const std::vector<OwnerCase> cases = {
        {"spaces stay", std::string("  1750 \0", 8), "  1750 "},
        {"eight digits without NUL", "12345670", "12345670"},
        {"tool form", std::string("0001750\0", 8), "0001750"},
        {"all NULs", std::string(8, '\0'), ""},
    };
    for (const OwnerCase &c : cases) {
        TarMember m;
        m.name = "f";
        m.format = TarMember::V7;
        std::string field = c.uidField;
        m.tweak = [field](uint8_t *b) {
            std::memcpy(b + 108, field.data(), 8);
            std::memcpy(b + 116, field.data(), 8);
        };
        FirstEntry e = DecodeFirst(m);
        ASSERT_EQ(e.status, tarflt::kOk) << c.note;
        EXPECT_EQ(e.kind, tarflt::OldTar);
        EXPECT_EQ(std::string(e.record.user), c.user) << c.note;
        EXPECT_EQ(std::string(e.record.group), c.user) << c.note;
    }
}

// GNU tar's default format (magic "ustar  ") carries names where ustar
// does, and times and sparse data where ustar keeps the prefix.
TEST(EntryOwner, GnuAndUstarShowNamesAndTheIdInDecimalWhereANameIsEmpty) {
    struct Case {
        const char *note;
        TarMember::Format format;
        std::string uname, gname;
        std::string user, group;
    };
    const std::vector<Case> cases = {
        {"GNU names", TarMember::OldGnu, "alice", "staff", "alice", "staff"},
        {"GNU, empty names: ids", TarMember::OldGnu, "", "", "1000", "100"},
        {"ustar, empty user name", TarMember::Ustar, "", "staff", "1000", "staff"},
        {"a name of 32 bytes without NUL is whole", TarMember::OldGnu, std::string(31, 'u') + "U",
         "g", std::string(31, 'u') + "U", "g"},
    };
    for (const Case &c : cases) {
        TarMember m;
        m.name = "f";
        m.format = c.format;
        m.uid = 01750;
        m.gid = 0144;
        m.uname = c.uname;
        m.gname = c.gname;
        m.prefix = "not/a/prefix";  // GNU keeps other data there
        FirstEntry e = DecodeFirst(m);
        ASSERT_EQ(e.status, tarflt::kOk) << c.note;
        EXPECT_EQ(e.kind, c.format == TarMember::Ustar ? tarflt::Ustar : tarflt::GnuTar) << c.note;
        EXPECT_EQ(e.record.path, c.format == TarMember::Ustar ? "not/a/prefix/f" : "f") << c.note;
        EXPECT_EQ(std::string(e.record.user), c.user) << c.note;
        EXPECT_EQ(std::string(e.record.group), c.group) << c.note;
    }
}

TEST(EntryNumbers, SizeAndTimeAreOctal) {
    TarMember m;
    m.name = "f";
    m.data.assign(512, 'd');
    m.mtime = 0;
    FirstEntry e = DecodeFirst(m);
    ASSERT_EQ(e.status, tarflt::kOk);
    EXPECT_EQ(e.record.size, 512u);
    EXPECT_EQ(e.record.mtime, 0u);

    m.data.clear();
    m.sizeField = 077777777777ull;  // 8 GiB - 1: every digit kept
    m.mtime = 1700000000;
    FirstEntry big = DecodeFirst(support::MakeTar({m}, 0));
    ASSERT_EQ(big.status, tarflt::kOk);
    EXPECT_EQ(big.record.size, 077777777777ull);
    EXPECT_EQ(big.record.mtime, 1700000000u);
}

EntryRecord Filled() {
    EntryRecord r;
    std::memset(&r, 0xAB, sizeof(r));
    return r;
}

TEST(EntryEnd, ZeroBlockEndsTheArchiveAndLeavesTheRecord) {
    EntryRecord initial = Filled();
    FirstEntry e = DecodeFirst(std::vector<uint8_t>(1024, 0), &initial);
    EXPECT_EQ(e.status, tarflt::kEndOfArchive);
    EXPECT_EQ(std::memcmp(static_cast<const EntryRecord *>(&e.record), &initial, sizeof(initial)), 0);
}

TEST(EntryEnd, ChecksumOnlyBlockIsAnEmptyEntry) {
    // All zero but the checksum of eight spaces (octal 400).
    std::vector<uint8_t> block(1024, 0);
    std::memcpy(block.data() + 148, "000400\0 ", 8);
    FirstEntry e = DecodeFirst(block);
    ASSERT_EQ(e.status, tarflt::kOk);
    EXPECT_EQ(e.record.path, "");
    EXPECT_EQ(e.record.typeFlag, '?');
    EXPECT_EQ(e.record.size, 0u);
}

TEST(EntryFailure, NoHeaderOrNoInputLeavesTheRecord) {
    TarMember a, b;
    a.name = "a";
    a.data = support::Bytes("12345");
    b.name = "b";
    b.tweak = [](uint8_t *blk) { blk[100] = 'z'; };  // bad mode
    support::OpenedStream s(support::MakeTar({a, b}), FLT_TYPE_TAR);
    ASSERT_EQ(s.status, FLT_OPEN_OK);
    s.Lock();
    support::DecodedArchive d = support::DecodeAllEntries(s.proc);
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.endStatus, tarflt::kFail);

    // The reader stands at b's header now; decoding it again fails and
    // writes nothing.
    tarflt::PositionReader(StreamPos{1024, 0}, tarflt::kBlockSize, s.proc);
    ASSERT_EQ(s.proc->reader.failed, 0);
    EntryRecord initial = Filled(), record = initial;
    EXPECT_EQ(tarflt::DecodeEntry(&record, s.proc), tarflt::kFail);
    EXPECT_EQ(std::memcmp(&record, &initial, sizeof(initial)), 0);
}

TEST(EntryEnd, InputEndingRightAfterAWholeMemberEndsTheArchive) {
    TarMember a;
    a.name = "a";
    a.data.assign(700, 'x');
    const std::vector<uint8_t> whole = support::MakeTar({a}, 0);
    // Cut: after the padding, inside the padding, inside a next header.
    struct Case {
        const char *note;
        std::vector<uint8_t> bytes;
        tarflt::Status end;
    };
    std::vector<uint8_t> padding(whole.begin(), whole.end() - 100);
    std::vector<uint8_t> header = whole;
    header.insert(header.end(), 300, 'h');
    const std::vector<Case> cases = {
        {"after the padding", whole, tarflt::kEndOfArchive},
        {"inside the padding", padding, tarflt::kFail},
        {"inside the next header", header, tarflt::kFail},
    };
    for (const Case &c : cases) {
        support::OpenedStream s(c.bytes, FLT_TYPE_TAR);
        ASSERT_EQ(s.status, FLT_OPEN_OK) << c.note;
        s.Lock();
        support::DecodedArchive d = support::DecodeAllEntries(s.proc);
        EXPECT_EQ(d.entries.size(), 1u) << c.note;
        EXPECT_EQ(d.endStatus, c.end) << c.note;
    }
}

TEST(EntryFailure, EarlierFailureOfTheEntryPointFails) {
    TarMember a;
    a.name = "a";
    support::OpenedStream s(support::MakeTar({a}), FLT_TYPE_TAR);
    ASSERT_EQ(s.status, FLT_OPEN_OK);
    s.Lock();
    tarflt::PositionReader(s.proc->saveData.pos, tarflt::kBlockSize, s.proc);
    ASSERT_EQ(s.proc->reader.failed, 0);
    s.proc->reader.failed = 1;
    EntryRecord initial = Filled(), record = initial;
    EXPECT_EQ(tarflt::DecodeEntry(&record, s.proc), tarflt::kFail);
    EXPECT_EQ(std::memcmp(&record, &initial, sizeof(initial)), 0);
}

TEST(EntryWalk, DecodesMembersInOrder) {
    std::vector<TarMember> ms(3);
    ms[0].name = "one";
    ms[0].data.assign(1, '1');
    ms[1].name = "dir/";
    ms[1].typeflag = '5';
    ms[2].name = "two";
    ms[2].data.assign(1025, '2');
    ms[2].mtime = 0755;
    support::OpenedStream s(support::MakeTar(ms), FLT_TYPE_TAR);
    ASSERT_EQ(s.status, FLT_OPEN_OK);
    s.Lock();
    support::DecodedArchive d = support::DecodeAllEntries(s.proc);
    EXPECT_EQ(d.endStatus, tarflt::kEndOfArchive);
    ASSERT_EQ(d.entries.size(), 3u);
    EXPECT_EQ(d.entries[0].path, "one");
    EXPECT_EQ(d.entries[1].typeFlag, '?');
    EXPECT_EQ(d.entries[2].path, "two");
    EXPECT_EQ(d.entries[2].size, 1025u);
    EXPECT_EQ(d.entries[2].mtime, 0755u);
    EXPECT_STREQ(d.entries[2].user, "user");
    EXPECT_STREQ(d.entries[2].group, "group");
}

}  // namespace
