// Hard links: every link with a name is a row, at the size of its target
// when the target is a row listed before it, and extracts the target's data;
// one without such a target shows 0 and its extraction cannot start.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "archive_session.h"
#include "platform/memory.h"
#include "platform/random.h"
#include "tar/tar.h"
#include "linked.h"
#include "lzw_encoder.h"
#include "tar_records.h"
#include "tar_writer.h"

namespace {

using support::ArchiveSession;
using support::TarMember;
using Bytes = std::vector<uint8_t>;

TarMember File(const std::string &name, size_t size) {
    TarMember m;
    m.name = name;
    m.data = support::Pattern(size, static_cast<uint32_t>(name.size() * 31 + size));
    return m;
}

TarMember Link(const std::string &name, const std::string &target) {
    TarMember m;
    m.name = name;
    m.typeflag = '1';
    m.tweak = [target](uint8_t *b) { std::memcpy(b + 157, target.data(), std::min<size_t>(100, target.size())); };
    return m;
}

Bytes Compress(const Bytes &tar) {
    support::LzwOptions o;
    for (size_t at = 4000; at < tar.size(); at += 4000) o.clearAt.push_back(at);
    return support::LzwCompress(tar, o);
}

class HardLinks : public ::testing::TestWithParam<bool> {
protected:
    bool compressed() const { return GetParam(); }
    Bytes Archive(const std::vector<TarMember> &members) const {
        const Bytes tar = support::MakeTar(members);
        return compressed() ? Compress(tar) : tar;
    }
    uint16_t Type() const { return compressed() ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR; }
    static std::vector<std::string> PathsAndSizes(const std::vector<host::Row> &rows) {
        std::vector<std::string> out;
        for (const host::Row &r : rows) out.push_back(r.texts[0] + "=" + std::to_string(r.values[0]));
        return out;
    }
    host::Plugin plugin = support::LinkedPlugin();
};

INSTANTIATE_TEST_SUITE_P(Input, HardLinks, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Compressed" : "Plain"; });

TEST_P(HardLinks, ListAtTheirTargetsSizeAndExtractItsData) {
    const support::SparseFile sparse = support::EvenSparse(3, 1000, 5000, 3000);
    std::vector<TarMember> members = {
        File("dir/target", 9000),
        Link("dir/link", "dir/target"),
        Link("chained", "dir/link"),               // a link to a link: the first target
        Link("dotted", "./dir/target"),            // the same file under another spelling
        Link("missing", "not/in/the/archive"),     // no such row
        Link("later", "dir/after"),                // the target comes after the link
        File("dir/after", 10),
    };
    for (const TarMember &m : support::SparseMembers(support::SparseForm::Pax01, "sparse.img", sparse,
                                                     support::PackedData(sparse, 5)))
        members.push_back(m);
    members.push_back(Link("to-sparse", "sparse.img"));
    members.push_back(File("dir/target", 20));  // the same path again: later links take this one
    members.push_back(Link("to-newest", "dir/target"));
    TarMember dirLink = Link("dir-link/", "dir/target");  // a path ending in "/": no row
    members.push_back(dirLink);
    ArchiveSession s(plugin, Archive(members), Type());
    ASSERT_TRUE(s.opened());
    const support::ListOutcome out = s.ListAll();
    EXPECT_EQ(out.results, std::vector<int16_t>{0});
    EXPECT_EQ(PathsAndSizes(out.rows),
              (std::vector<std::string>{"dir/target=9000", "dir/link=9000", "chained=9000", "dotted=9000",
                                        "missing=0", "later=0", "dir/after=10", "sparse.img=21000",
                                        "to-sparse=21000", "dir/target=20", "to-newest=20"}));
    const Bytes target = File("dir/target", 9000).data;
    for (uint32_t row : {1u, 2u, 3u}) {
        const support::ExtractOutcome e = s.Extract(row);
        EXPECT_EQ(e.flag, 0u) << row;
        EXPECT_EQ(e.bytes, target) << row;
    }
    for (uint32_t row : {4u, 5u}) {
        // No target listed before it: no data to find, a request that
        // cannot start (routine 20, the flag 0), nothing written.
        const support::ExtractOutcome e = s.Extract(row);
        EXPECT_EQ(e.failures, 1u) << row;
        EXPECT_EQ(e.flag, 0u) << row;
        EXPECT_TRUE(e.bytes.empty()) << row;
        EXPECT_TRUE(e.progress.empty()) << row;
    }
    EXPECT_EQ(s.Extract(8).bytes, support::ExpandedFile(sparse, 5));
    EXPECT_EQ(s.Extract(10).bytes, File("dir/target", 20).data);
}

// A link names its target by any spelling of the same path: folder parts
// that are empty or "." do not count, in the link's name or in the
// target's; the last part and ".." do. (Regression: "d//a" and "d/./a"
// found no target and the link listed at 0.)
TEST_P(HardLinks, SpellingsOfOnePathFindTheSameTarget) {
    const struct {
        const char *target;
        const char *link;
        bool found;
    } cases[] = {
        {"d/a", "d//a", true},       {"d/a", "d/./a", true},      {"d/a", "./d/./a", true},
        {"d/a", "/d//./a", true},    {"d//a", "d/a", true},       {"d/./a", "./d//a", true},
        {"d/e/a", "d/.//e/a", true}, {"d/a", "d/a/", false},      {"d/a", "d/a/.", false},
        {"d/a", "d/../d/a", false},  {"d/a", "d/.a", false},      {"d/a", "d/a.", false},
        // Paths of nine bytes and more are tested a word at a time.
        {"include/sys/types.h", "include/sys//types.h", true},
        {"include/sys/types.h", "include/./sys/types.h", true},
        {"abcdefghij/k", "abcdefghij//k", true},
        {"abcdefghijklmnop/.q/r", "abcdefghijklmnop/.q/r", true},
        {"abcdefghijklmnop/.q/r", "abcdefghijklmnop/q/r", false},
    };
    for (const auto &c : cases) {
        const TarMember file = File(c.target, 700);
        ArchiveSession s(plugin, Archive({file, Link("l", c.link)}), Type());
        ASSERT_TRUE(s.opened());
        const support::ListOutcome out = s.ListAll();
        ASSERT_EQ(out.rows.size(), 2u) << c.target << " <- " << c.link;
        EXPECT_EQ(out.rows[1].values[0], c.found ? 700u : 0u) << c.target << " <- " << c.link;
        const support::ExtractOutcome e = s.Extract(1);
        EXPECT_EQ(e.bytes, c.found ? file.data : Bytes()) << c.target << " <- " << c.link;
    }
}

// Guards: a link row listed again after the host went back shows what it
// showed the first time, even when the index now holds later rows of the
// target's path; a new open resumed from save data first records the rows
// before their position, so its links find targets listed before it too.
TEST_P(HardLinks, ListingAgainShowsTheSameSizesAndANewOpenKnowsTheRowsBefore) {
    const std::vector<TarMember> members = {File("a", 100), Link("b", "a"), Link("c", "x"), File("x", 7),
                                            Link("d", "x")};
    const Bytes archive = Archive(members);
    ArchiveSession s(plugin, archive, Type());
    const support::SavedListing saved = support::ListSavingEveryRow(s);
    ASSERT_EQ(PathsAndSizes(saved.rows), (std::vector<std::string>{"a=100", "b=100", "c=0", "x=7", "d=7"}));
    s.Restore(saved.saves[0]);
    EXPECT_EQ(PathsAndSizes(s.ListAll().rows), (std::vector<std::string>{"b=100", "c=0", "x=7", "d=7"}));
    EXPECT_EQ(s.Extract(1).bytes, File("a", 100).data);
    EXPECT_EQ(s.Extract(2).failures, 1u);

    ArchiveSession resumed(plugin, archive, Type());
    resumed.Restore(saved.saves[0]);
    EXPECT_EQ(PathsAndSizes(resumed.ListAll().rows), (std::vector<std::string>{"b=100", "c=0", "x=7", "d=7"}));
    EXPECT_EQ(resumed.Extract(1).bytes, File("a", 100).data);
    EXPECT_EQ(resumed.Extract(0).bytes, File("a", 100).data) << "row 0, never shown, was recorded";
    EXPECT_EQ(resumed.Extract(4).bytes, File("x", 7).data);
}

// Regression: a link's target was found by an unkeyed 64-bit hash with no
// byte comparison, and each of its steps can be undone; the link below to
// "cblg/srcRYc=-_<!.txt", which no member has, listed at the size of
// "docs/readme-0001.txt" (the two paths collide under that hash) and
// extracted its data.
TEST_P(HardLinks, APathMadeToCollideFindsNoTarget) {
    const std::vector<TarMember> members = {File("docs/readme-0001.txt", 700),
                                            Link("innocent", "cblg/srcRYc=-_<!.txt")};
    ArchiveSession s(plugin, Archive(members), Type());
    ASSERT_TRUE(s.opened());
    const support::ListOutcome out = s.ListAll();
    EXPECT_EQ(out.results, std::vector<int16_t>{0});
    EXPECT_EQ(PathsAndSizes(out.rows),
              (std::vector<std::string>{"docs/readme-0001.txt=700", "innocent=0"}));
    const support::ExtractOutcome e = s.Extract(1);
    EXPECT_EQ(e.failures, 1u) << "no data for a link without a target";
    EXPECT_TRUE(e.bytes.empty());
}

// Without a key from the system's random source no hash can be trusted:
// the files before the first link are listed, and the listing fails at the
// link instead of guessing its target.
TEST_P(HardLinks, NoRandomKeyFailsTheListingAtTheFirstLink) {
    const std::vector<TarMember> members = {File("a", 10), File("b", 20), Link("c", "a"), File("d", 5)};
    tarflt::platform::FailRandomAfter(1);
    ArchiveSession s(plugin, Archive(members), Type());
    tarflt::platform::FailRandomAfter(0);
    ASSERT_TRUE(s.opened());
    const support::ListOutcome out = s.ListAll();
    EXPECT_EQ(PathsAndSizes(out.rows), (std::vector<std::string>{"a=10", "b=20"}));
    EXPECT_EQ(out.failures, 1u);
    EXPECT_EQ(s.Extract(1).bytes, File("b", 20).data);
    // The next open takes a key again.
    ArchiveSession again(plugin, Archive(members), Type());
    EXPECT_EQ(PathsAndSizes(again.ListAll().rows),
              (std::vector<std::string>{"a=10", "b=20", "c=10", "d=5"}));
}

// A member that is no row: a symbolic link, directory, FIFO or device.
TarMember NonRow(const std::string &name, char typeflag) {
    TarMember m;
    m.name = name;
    m.typeflag = typeflag;
    if (typeflag == '2') m.tweak = [](uint8_t *b) { std::memcpy(b + 157, "elsewhere", 9); };
    return m;
}

// Regression: a hard link found the newest row of its path even when a
// later member that is no row took the path: file "a" (3 bytes), symbolic
// link "a", link "l" -> "a" listed l at 3 bytes and extracted the file's.
// Each case: the members, then each row as path, size and the member whose
// data it extracts (-1: none, the request cannot start).
struct ShadowCase {
    const char *name;
    std::vector<TarMember> members;
    std::vector<std::tuple<std::string, uint32_t, int>> rows;
};

std::vector<ShadowCase> ShadowCases() {
    return {
        {"symlink replaces the file", {File("a", 3), NonRow("a", '2'), Link("l", "a")}, {{"a", 3, 0}, {"l", 0, -1}}},
        {"directory without a slash", {File("a", 3), NonRow("a", '5'), Link("l", "a")}, {{"a", 3, 0}, {"l", 0, -1}}},
        {"FIFO", {File("a", 3), NonRow("a", '6'), Link("l", "a")}, {{"a", 3, 0}, {"l", 0, -1}}},
        {"character device", {File("a", 3), NonRow("a", '3'), Link("l", "a")}, {{"a", 3, 0}, {"l", 0, -1}}},
        {"directory with a slash is another path", {File("a", 3), NonRow("a/", '5'), Link("l", "a")},
         {{"a", 3, 0}, {"l", 3, 0}}},
        {"another path's symlink", {File("a", 3), NonRow("b", '2'), Link("l", "a")}, {{"a", 3, 0}, {"l", 3, 0}}},
        {"link to a link to the symlink",
         {File("a", 3), NonRow("a", '2'), Link("l", "a"), Link("m", "l")},
         {{"a", 3, 0}, {"l", 0, -1}, {"m", 0, -1}}},
        {"symlink before the file", {NonRow("a", '2'), File("a", 3), Link("l", "a")}, {{"a", 3, 1}, {"l", 3, 1}}},
        {"a file again after the symlink", {File("a", 3), NonRow("a", '2'), File("a", 5), Link("l", "a")},
         {{"a", 3, 0}, {"a", 5, 2}, {"l", 5, 2}}},
        {"symlink after a link",
         {File("a", 3), Link("k", "a"), NonRow("a", '2'), Link("l", "a"), Link("m", "k")},
         {{"a", 3, 0}, {"k", 3, 0}, {"l", 0, -1}, {"m", 3, 0}}},
        {"a file again once links are known",
         {File("a", 3), Link("k", "a"), NonRow("a", '5'), File("a", 5), Link("l", "a")},
         {{"a", 3, 0}, {"k", 3, 0}, {"a", 5, 3}, {"l", 5, 3}}},
        {"symlink over a link", {File("a", 3), Link("k", "a"), NonRow("k", '2'), Link("l", "k")},
         {{"a", 3, 0}, {"k", 3, 0}, {"l", 0, -1}}},
        {"other spellings", {File("./a", 3), NonRow("/a", '2'), Link("l", "a"), File("b", 4), NonRow("./b", '6'), Link("m", "/b")},
         {{"./a", 3, 0}, {"l", 0, -1}, {"b", 4, 3}, {"m", 0, -1}}},
        {"folder parts empty or '.'", {File("d/a", 3), NonRow("d//a", '2'), Link("l", "d/./a")},
         {{"d/a", 3, 0}, {"l", 0, -1}}},
        {"two paths, one file again",
         {File("a", 3), File("b", 4), NonRow("a", '2'), NonRow("b", '5'), File("b", 6), Link("la", "a"), Link("lb", "b")},
         {{"a", 3, 0}, {"b", 4, 1}, {"b", 6, 4}, {"la", 0, -1}, {"lb", 6, 4}}},
    };
}

class ReplacedTargets : public HardLinks {
protected:
    // Checks the listed rows from row `from` on and the extraction of every row.
    void Check(const ShadowCase &c, ArchiveSession &s, const std::vector<host::Row> &rows, size_t from) {
        std::vector<std::string> expected;
        for (size_t i = from; i < c.rows.size(); ++i)
            expected.push_back(std::get<0>(c.rows[i]) + "=" + std::to_string(std::get<1>(c.rows[i])));
        EXPECT_EQ(PathsAndSizes(rows), expected);
        for (uint32_t row = 0; row < c.rows.size(); ++row) {
            const int member = std::get<2>(c.rows[row]);
            const support::ExtractOutcome e = s.Extract(row);
            if (member < 0) {
                EXPECT_EQ(e.failures, 1u) << "row " << row;
                EXPECT_TRUE(e.bytes.empty()) << "row " << row;
            } else {
                EXPECT_EQ(e.failures, 0u) << "row " << row;
                EXPECT_EQ(e.bytes, c.members[static_cast<size_t>(member)].data) << "row " << row;
            }
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Input, ReplacedTargets, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Compressed" : "Plain"; });

TEST_P(ReplacedTargets, ALinkFindsTheNewestMemberOfItsPathWhateverItsType) {
    for (const ShadowCase &c : ShadowCases()) {
        SCOPED_TRACE(c.name);
        const Bytes archive = Archive(c.members);
        {
            ArchiveSession s(plugin, archive, Type());
            ASSERT_TRUE(s.opened());
            const support::ListOutcome out = s.ListAll();
            EXPECT_EQ(out.results, std::vector<int16_t>{0});
            Check(c, s, out.rows, 0);
        }
        // Listed part of the way one row per call, then from the start
        // again: the members passed before are not taken in twice.
        for (size_t k = 1; k < c.rows.size(); ++k) {
            ArchiveSession s(plugin, archive, Type());
            const StreamSaveData start = s.SaveData();
            s.session.answers = [](uint32_t code) { return code == FLT_STATUS_ROW ? 1 : 0; };
            for (size_t i = 0; i < k; ++i) s.Read();
            s.session.answers = nullptr;
            s.Restore(start);
            Check(c, s, s.ListAll().rows, 0);
        }
        // A new open resumed from the save data after each row.
        ArchiveSession first(plugin, archive, Type());
        const support::SavedListing saved = support::ListSavingEveryRow(first);
        ASSERT_EQ(saved.saves.size(), c.rows.size());
        for (size_t j = 0; j + 1 < saved.saves.size(); ++j) {
            ArchiveSession resumed(plugin, archive, Type());
            resumed.Restore(saved.saves[j]);
            Check(c, resumed, resumed.ListAll().rows, j + 1);
        }
    }
}

// Refused memory for the first member that is no row fails the listing
// after the row before it; the next call takes the member in and goes on.
TEST_P(ReplacedTargets, NoMemoryForAReplacingMemberFailsTheListingUntilThereIs) {
    const ShadowCase c = ShadowCases()[0];
    ArchiveSession s(plugin, Archive(c.members), Type());
    ASSERT_TRUE(s.opened());
    tarflt::platform::FailAllocationAfter(1);
    const support::ListOutcome failed = s.ListAll();
    tarflt::platform::FailAllocationAfter(0);
    EXPECT_EQ(PathsAndSizes(failed.rows), std::vector<std::string>{"a=3"});
    EXPECT_EQ(failed.failures, 1u);
    Check(c, s, s.ListAll().rows, 1);
}

// Thousands of files across two chunks of rows, every other one replaced
// by a symbolic link, then a link to each: before the link table exists
// (the first link comes last) and after (one link comes first).
TEST(ReplacedTargetsAtScale, MarksReachEveryRowBeforeAndAfterTheLinkTable) {
    constexpr size_t kFiles = 4200;
    for (const bool tableFirst : {false, true}) {
        SCOPED_TRACE(tableFirst ? "link table first" : "link table last");
        std::vector<TarMember> members;
        if (tableFirst) members.push_back(File("z", 1)), members.push_back(Link("lz", "z"));
        for (size_t i = 0; i < kFiles; ++i) members.push_back(File("f/" + std::to_string(i), i % 5 + 1));
        for (size_t i = 1; i < kFiles; i += 2) members.push_back(NonRow("f/" + std::to_string(i), '2'));
        for (size_t i = 0; i < kFiles; ++i) members.push_back(Link("l/" + std::to_string(i), "f/" + std::to_string(i)));
        ArchiveSession s(support::LinkedPlugin(), support::MakeTar(members), FLT_TYPE_TAR);
        ASSERT_TRUE(s.opened());
        s.recorder.keepCalls = false;
        const support::ListOutcome out = s.ListAll();
        const size_t first = tableFirst ? 2 : 0;
        ASSERT_EQ(out.rows.size(), first + 2 * kFiles);
        for (size_t i = 0; i < kFiles; ++i)
            ASSERT_EQ(out.rows[first + kFiles + i].values[0], i % 2 == 0 ? i % 5 + 1 : 0u) << i;
        const uint32_t last = static_cast<uint32_t>(first + 2 * kFiles - 2);  // the link to f/4198
        EXPECT_EQ(s.Extract(last).bytes, File("f/4198", 4198 % 5 + 1).data);
        EXPECT_EQ(s.Extract(last + 1).failures, 1u);
    }
}

// SipHash-2-4 gives the reference digests of its authors' test vectors: key
// 00 01 .. 0f, message 00 01 .. of each length below 16 tried here.
TEST(PathHash, SipHashMatchesTheReferenceVectors) {
    const uint64_t key[2] = {0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};
    uint8_t message[15];
    for (uint8_t i = 0; i < 15; ++i) message[i] = i;
    const struct {
        size_t length;
        uint64_t digest;
    } vectors[] = {{0, 0x726FDB47DD0E0E31ull}, {1, 0x74F839C593DC67FDull}, {2, 0x0D6C8009D9A94F5Aull},
                   {3, 0x85676696D7FB7E2Dull}, {4, 0xCF2794E0277187B7ull}, {5, 0x18765564CD99A68Dull},
                   {6, 0xCBC9466E58FEE3CEull}, {7, 0xAB0200F58B01D137ull}, {8, 0x93F5F5799A932462ull},
                   {9, 0x9E0082DF0BA9E4B0ull}, {15, 0xA129CA6149BE45E5ull}};
    for (const auto &v : vectors)
        EXPECT_EQ(tarflt::SipHash24(key, message, v.length), v.digest) << v.length << " bytes";
}

// Thousands of links, to one file each and all to one shared file, through
// several growths of the index: every one is a row at its target's size.
// (The lookup is by hash, so listing links costs about what listing as many
// files does; the figure for 30,000 is measured outside the tests.)
TEST(HardLinksAtScale, ThousandsOfLinksFindTheirTargets) {
    constexpr size_t kLinks = 3000;
    std::vector<TarMember> members;
    members.push_back(File("shared", 123));
    for (size_t i = 0; i < kLinks; ++i) {
        members.push_back(File("f/" + std::to_string(i), i % 7));
        members.push_back(Link("l/" + std::to_string(i), "f/" + std::to_string(i)));
        members.push_back(Link("s/" + std::to_string(i), "shared"));
    }
    ArchiveSession s(support::LinkedPlugin(), support::MakeTar(members), FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    s.recorder.keepCalls = false;
    const support::ListOutcome out = s.ListAll();
    ASSERT_EQ(out.rows.size(), 1u + 3u * kLinks);
    for (size_t i = 0; i < kLinks; ++i) {
        const size_t at = 1 + 3 * i;
        ASSERT_EQ(out.rows[at].values[0], i % 7) << i;
        ASSERT_EQ(out.rows[at + 1].values[0], i % 7) << i;
        ASSERT_EQ(out.rows[at + 2].values[0], 123u) << i;
    }
    EXPECT_EQ(s.Extract(static_cast<uint32_t>(3 * kLinks)).bytes, File("shared", 123).data);
    EXPECT_EQ(s.Extract(static_cast<uint32_t>(3 * kLinks - 1)).bytes, File("f/2999", 2999 % 7).data);
}

}  // namespace
