// The archives of today's formats kept in tests/data/tar, made by GNU tar
// and bsdtar (their commands are in its README): long names in 'L' and 'x'
// records, base-256 and 64-bit numbers, a pax global header, a hard link and
// sparse members in every form. Each is listed as a host lists it and every
// row extracted, on every platform (Win32 too, where the tools are not run):
// the rows must be what `tar -tv` shows and the bytes what `tar -x` writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive_session.h"
#include "linked.h"
#include "streams.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The packed date and time word of a row, written out field by field.
uint32_t Packed(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                uint32_t second) {
    const uint32_t date = (year - 1980) * 512 + month * 32 + day;
    const uint32_t time = hour * 2048 + minute * 32 + second / 2;
    return date * 65536 + time;
}

// 2020-09-13 12:26:40 UTC, the time of every member unless said otherwise.
const uint32_t kUsual = Packed(2020, 9, 13, 12, 26, 40);
// Times past 2^32 - 1 show as 2106-02-07 06:28:15, in even seconds.
const uint32_t kLatest = Packed(2106, 2, 7, 6, 28, 14);
// Times before 1970 show as 1980-01-01 00:00:00.
const uint32_t kEarliest = Packed(1980, 1, 1, 0, 0, 0);

struct Expected {
    uint32_t size;
    uint32_t packedTime;
    std::string user, group;
    Bytes data;  // what `tar -x` writes
};

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A relative path of exactly `total` bytes: folders of 90 bytes, then the
// file (the README's `lp`).
std::string LongPath(size_t total, const std::string &tag) {
    std::string path;
    size_t left = total;
    while (left > 100) {
        path += (tag + std::string(89, 'd')).substr(0, 90) + "/";
        left -= 91;
    }
    path += (tag + std::string(left, 'f')).substr(0, left);
    return path;
}

// The tree "long": names of 101 to 3000 bytes, a 255-byte file name and a
// hard link (whichever of its two names comes first holds the data).
std::map<std::string, Expected> LongTree(const std::string &user, const std::string &group) {
    std::map<std::string, Expected> m;
    for (size_t n : {101, 255, 256, 1000, 3000}) {
        const std::string tag = "n" + std::to_string(n);
        const Bytes data = Text("length " + std::to_string(n) + "\n");
        m[LongPath(n, tag)] = {static_cast<uint32_t>(data.size()), kUsual, user, group, data};
    }
    const Bytes named = Text("a file name of 255 bytes\n");
    m[std::string(251, 'f') + ".txt"] = {25, kUsual, user, group, named};
    const Bytes linked = Text("the target of a hard link\n");
    m["target.txt"] = {26, kUsual, user, group, linked};
    m["link.txt"] = {26, kUsual, user, group, linked};
    return m;
}

// The tree "num": a uid of 3000000 and times outside the 32-bit range.
std::map<std::string, Expected> NumberTree(const std::string &user, const std::string &group) {
    return {
        {"owned.txt", {21, kUsual, user, group, Text("owned by uid 3000000\n")}},
        {"before-1970.txt", {12, kEarliest, user, group, Text("before 1970\n")}},
        {"past-2106.txt", {15, kLatest, user, group, Text("just past 2106\n")}},
        {"year-2150.txt", {10, kLatest, user, group, Text("year 2150\n")}},
    };
}

// A sparse file of the README: `extents` runs of 4096 bytes, each of its
// own letter, with `gap` bytes of hole before each and after the last.
Bytes SparseFile(size_t extents, size_t gap) {
    Bytes out(extents * (4096 + gap) + gap, 0);
    for (size_t k = 0; k < extents; ++k)
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(k * (4096 + gap) + gap), 4096,
                    static_cast<uint8_t>('a' + k % 26));
    return out;
}

std::map<std::string, Expected> SparseTree(const std::string &user, const std::string &group) {
    const Bytes three = SparseFile(3, 65536), forty = SparseFile(40, 8192);
    return {
        {"three.img", {static_cast<uint32_t>(three.size()), kUsual, user, group, three}},
        {"forty.img", {static_cast<uint32_t>(forty.size()), kUsual, user, group, forty}},
    };
}

std::string WithoutDot(const std::string &path) {
    return path.compare(0, 2, "./") == 0 ? path.substr(2) : path;
}

struct KeptCase {
    const char *file;
    uint16_t typeId;
    std::map<std::string, Expected> rows;
};

std::vector<KeptCase> Cases() {
    // GNU tar's gnu format carries the user and group names as ustar does.
    return {
        {"gnu-long.tar.Z", FLT_TYPE_COMPRESS, LongTree("alice", "staff")},
        {"posix-long.tar.Z", FLT_TYPE_COMPRESS, LongTree("alice", "staff")},
        {"bsdtar-pax-long.tar.Z", FLT_TYPE_COMPRESS, LongTree("alice", "staff")},
        {"gnu-numbers.tar", FLT_TYPE_TAR, NumberTree("bigowner", "staff")},
        {"posix-global.tar", FLT_TYPE_TAR, NumberTree("globaluser", "staff")},
        {"gnu-sparse.tar.Z", FLT_TYPE_COMPRESS, SparseTree("alice", "staff")},
        {"posix-sparse-0.0.tar.Z", FLT_TYPE_COMPRESS, SparseTree("alice", "staff")},
        {"posix-sparse-0.1.tar.Z", FLT_TYPE_COMPRESS, SparseTree("alice", "staff")},
        {"posix-sparse-1.0.tar.Z", FLT_TYPE_COMPRESS, SparseTree("alice", "staff")},
    };
}

TEST(KeptFormats, ListAsTarListsAndExtractWhatTarWrites) {
    const fs::path data = fs::path(TARFLT_TEST_DATA) / "tar";
    const host::Plugin plugin = support::LinkedPlugin();
    for (const KeptCase &c : Cases()) {
        SCOPED_TRACE(c.file);
        Bytes file;
        ASSERT_TRUE(host::ReadWholeFile((data / c.file).string(), &file));
        support::ArchiveSession s(plugin, file, c.typeId, c.file);
        ASSERT_TRUE(s.opened());
        const support::ListOutcome out = s.ListAll();
        EXPECT_TRUE(out.ended);
        EXPECT_EQ(out.results.back(), 0);
        std::map<std::string, uint32_t> seen;
        ASSERT_EQ(out.rows.size(), c.rows.size());
        for (uint32_t n = 0; n < out.rows.size(); ++n) {
            const host::Row &row = out.rows[n];
            const std::string path = WithoutDot(row.texts[0]);
            SCOPED_TRACE(path.substr(0, 60));
            auto it = c.rows.find(path);
            ASSERT_NE(it, c.rows.end()) << "an unexpected row";
            EXPECT_EQ(seen.count(path), 0u) << "listed twice";
            seen[path] = n;
            const Expected &e = it->second;
            EXPECT_EQ(row.values, (std::vector<uint32_t>{e.size, e.packedTime}));
            EXPECT_EQ(row.texts[1], e.user);
            EXPECT_EQ(row.texts[2], e.group);
            const support::ExtractOutcome x = s.Extract(n);
            EXPECT_EQ(x.flag, 0u);
            EXPECT_EQ(x.failures, 0u);
            EXPECT_TRUE(x.bytes == e.data) << x.bytes.size() << " bytes written";
        }
    }
}

}  // namespace
