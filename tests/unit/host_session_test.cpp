// host::Session, the driver of flthost: how List ends (ended, stopped,
// failed, interrupted, stalled), that a stopped listing resumes at the next
// row, the columns a row arrives in, and what Extract reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "linked.h"
#include "listing/listing.h"
#include "lzw_encoder.h"
#include "session.h"
#include "streams.h"
#include "tar_writer.h"

namespace {

using host::ListEnd;
using support::TarMember;

constexpr uint32_t kTime = 1234567890;

std::vector<TarMember> Members(int count) {
    std::vector<TarMember> members;
    for (int i = 0; i < count; ++i) {
        TarMember m;
        m.name = "dir/file" + std::to_string(i);
        m.data = support::Pattern(static_cast<size_t>(700 * i + 3), static_cast<uint32_t>(i));
        m.mtime = kTime + static_cast<uint32_t>(i);
        members.push_back(m);
    }
    return members;
}

// One archive in memory, opened and sectioned through the linked entry points.
struct Opened {
    host::Plugin plugin = support::LinkedPlugin();
    host::MemoryStream input;
    host::Session session{plugin};

    Opened(std::vector<uint8_t> bytes, uint16_t typeId, const std::string &name = "archive")
        : input(std::move(bytes)) {
        session.UseStream(&input, input.data.size());
        EXPECT_EQ(session.Open(typeId, name), FLT_OPEN_OK);
        session.Section();
    }

    // Lists with `pageSize`; the row callback answers Stop at row `stopAt`.
    host::ListResult List(uint32_t pageSize, std::vector<std::string> *paths,
                          uint32_t stopAt = 0xFFFFFFFFu) {
        host::ListRequest request;
        request.pageSize = pageSize;
        request.onRow = [&](const host::ListedRow &row) {
            paths->emplace_back(row.path);
            return row.number == stopAt ? host::RowAnswer::Stop : host::RowAnswer::GoOn;
        };
        return session.List(request);
    }
};

std::vector<std::string> Paths(int from, int to) {
    std::vector<std::string> paths;
    for (int i = from; i < to; ++i) paths.push_back("dir/file" + std::to_string(i));
    return paths;
}

TEST(HostSession, ListEndsAsTheListingDoes) {
    const std::vector<uint8_t> tar = support::MakeTar(Members(5));
    // Cut inside the fourth header: three rows, then a block that is no header.
    const std::vector<uint8_t> cut(tar.begin(), tar.begin() + 512 * 9 + 100);
    const struct {
        std::vector<uint8_t> bytes;
        uint16_t typeId;
        uint32_t pageSize;
        ListEnd end;
        uint32_t rows, calls;
        const char *note;
    } cases[] = {
        {tar, FLT_TYPE_TAR, 2, ListEnd::Ended, 5, 3, "pages of two rows"},
        {tar, FLT_TYPE_TAR, 0, ListEnd::Ended, 5, 1, "one call for everything"},
        {support::LzwCompress(tar), FLT_TYPE_COMPRESS, 1, ListEnd::Ended, 5, 6,
         "compressed, a row a call: the sixth call meets the end"},
        {cut, FLT_TYPE_TAR, 2, ListEnd::Failed, 3, 2, "a truncated archive"},
    };
    for (const auto &c : cases) {
        Opened o(c.bytes, c.typeId);
        std::vector<std::string> paths;
        const host::ListResult r = o.List(c.pageSize, &paths);
        EXPECT_EQ(r.end, c.end) << c.note << ": " << host::ListEndName(r.end);
        EXPECT_EQ(r.rows, c.rows) << c.note;
        EXPECT_EQ(r.calls, c.calls) << c.note;
        EXPECT_EQ(paths, Paths(0, static_cast<int>(c.rows))) << c.note;
    }
}

TEST(HostSession, StoppedListingResumesAtTheNextRow) {
    for (uint32_t pageSize : {0u, 1u, 2u}) {
        Opened o(support::MakeTar(Members(5)), FLT_TYPE_TAR);
        std::vector<std::string> paths;
        host::ListResult r = o.List(pageSize, &paths, 2);
        EXPECT_EQ(r.end, ListEnd::Stopped) << pageSize;
        EXPECT_EQ(paths, Paths(0, 3)) << pageSize;
        paths.clear();
        r = o.List(pageSize, &paths);
        EXPECT_EQ(r.end, ListEnd::Ended) << pageSize;
        EXPECT_EQ(r.rows, 2u) << pageSize;
        EXPECT_EQ(paths, Paths(3, 5)) << pageSize;
        EXPECT_EQ(o.session.rowsListed(), 5u);
    }
}

TEST(HostSession, InterruptionStopsTheListingAtTheNextQuestion) {
    Opened o(support::MakeTar(Members(5)), FLT_TYPE_TAR);
    std::vector<std::string> paths;
    o.session.interrupted = [&] { return paths.size() >= 2; };
    const host::ListResult r = o.List(0, &paths);
    EXPECT_EQ(r.end, ListEnd::Interrupted);
    EXPECT_EQ(paths, Paths(0, 2));
}

// A regression guard for the listing loop: a call that neither ends the
// listing nor gives a row would otherwise be repeated forever.
TEST(HostSession, CallWithoutProgressEndsAsStalled) {
    Opened o(support::MakeTar(Members(2)), FLT_TYPE_TAR);
    o.plugin.StreamRead = [](HostStream *, FilterProc *) -> int16_t { return 0; };
    std::vector<std::string> paths;
    const host::ListResult r = o.List(0, &paths);
    EXPECT_EQ(r.end, ListEnd::Stalled);
    EXPECT_EQ(r.calls, 1u);
    EXPECT_TRUE(paths.empty());
}

TEST(HostSession, RowsArriveByColumnWithPathAndTime) {
    Opened tar(support::MakeTar(Members(2)), FLT_TYPE_TAR);
    std::vector<host::ListedRow> rows;
    host::ListRequest request;
    request.onRow = [&](const host::ListedRow &row) {
        rows.push_back(row);
        rows.back().path = {};  // the views end with the callback
        rows.back().text.clear();
        return host::RowAnswer::GoOn;
    };
    ASSERT_EQ(tar.session.List(request).end, ListEnd::Ended);
    ASSERT_EQ(tar.session.kind(), host::SectionKind::Ustar);
    const std::vector<host::ColumnInfo> &columns = tar.session.columns();
    ASSERT_EQ(columns.size(), 5u);
    EXPECT_EQ(columns[1].role, host::ColumnRole::Size);
    EXPECT_FALSE(columns[1].text);
    ASSERT_EQ(rows.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rows[i].number, i);
        EXPECT_TRUE(rows[i].haveTime);
        EXPECT_EQ(rows[i].packedTime, tarflt::TarTimeToDosTime(kTime + i));
        EXPECT_EQ(rows[i].value[1], 700 * i + 3);
    }

    // A compressed file that holds no tar: one text column, its name, no time.
    Opened notar(support::LzwCompress(support::Pattern(3000, 9)), FLT_TYPE_COMPRESS, "notes.Z");
    std::vector<std::string> paths;
    bool haveTime = true;
    request.onRow = [&](const host::ListedRow &row) {
        paths.emplace_back(row.path);
        haveTime = row.haveTime;
        return host::RowAnswer::GoOn;
    };
    EXPECT_EQ(notar.session.List(request).end, ListEnd::Ended);
    EXPECT_EQ(notar.session.kind(), host::SectionKind::NotTar);
    EXPECT_EQ(paths, std::vector<std::string>{"notes.Z"});
    EXPECT_FALSE(haveTime);
}

uint16_t FLT_CALL GoOn(uint32_t, uint32_t) { return 0; }
uint16_t FLT_CALL Stop(uint32_t, uint32_t) { return 1; }

// A session's recorder streams the fields in a buffer of its own (flthost's
// way), a test's keeps every row as strings: both hand over the same rows,
// texts sent in pieces (longer than 128 bytes) and empty ones included.
TEST(HostSession, StreamedRowsAreTheKeptRows) {
    std::vector<TarMember> members;
    for (size_t length : {1u, 100u, 127u, 128u, 129u, 200u, 255u}) {
        TarMember m;
        // A path of `length` bytes: the name alone, or a prefix, '/' and a
        // name of 100 bytes.
        const std::string letters(length, static_cast<char>('a' + length % 26));
        m.name = letters.substr(length > 100 ? length - 100 : 0);
        if (length > 100) m.prefix = letters.substr(0, length - 101);
        m.data = support::Pattern(length, static_cast<uint32_t>(length));
        m.mtime = kTime + static_cast<uint32_t>(length);
        m.uname = length % 2 ? "" : std::string(31, 'u');
        m.gname = std::string(length % 32, 'g');
        members.push_back(m);
    }
    const std::vector<uint8_t> tar = support::MakeTar(members);
    auto listed = [&](bool keepRows, std::vector<host::Row> *kept) {
        Opened o(tar, FLT_TYPE_TAR);
        o.session.recorder().keepRows = keepRows;
        std::vector<std::string> rows;
        host::ListRequest request;
        request.pageSize = 2;
        request.onRow = [&](const host::ListedRow &row) {
            std::string line;
            for (size_t c = 0; c < row.text.size(); ++c)
                line += std::string(row.text[c]) + "|" + std::to_string(row.value[c]) + "|" +
                        std::to_string(row.present[c]) + ";";
            rows.push_back(line + std::string(row.path));
            return host::RowAnswer::GoOn;
        };
        EXPECT_EQ(o.session.List(request).end, ListEnd::Ended);
        if (kept) *kept = o.session.recorder().rows;
        return rows;
    };
    std::vector<host::Row> kept;
    const std::vector<std::string> streamed = listed(false, nullptr);
    EXPECT_EQ(streamed, listed(true, &kept));
    ASSERT_EQ(kept.size(), members.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].texts.at(0), members[i].prefix.empty() ? members[i].name
                                                                 : members[i].prefix + "/" + members[i].name);
        EXPECT_EQ(streamed[i].substr(streamed[i].rfind(';') + 1), kept[i].texts[0]);
    }
}

TEST(HostSession, ExtractTellsDoneFailedAndNotReached) {
    std::vector<TarMember> members = Members(3);
    members[2].data = support::Pattern(20000, 5);  // more than one 8192-byte piece
    Opened o(support::MakeTar(members), FLT_TYPE_TAR);
    std::vector<std::string> paths;
    ASSERT_EQ(o.List(0, &paths).end, ListEnd::Ended);
    const struct {
        uint32_t row;
        ProgressCallback progress;
        host::ExtractEnd end;
        size_t bytes;
        const char *note;
    } cases[] = {
        {2, &GoOn, host::ExtractEnd::Done, members[2].data.size(), "a listed row"},
        {2, &Stop, host::ExtractEnd::Failed, 8192, "the progress callback stops it"},
        {3, &GoOn, host::ExtractEnd::NotReached, 0, "a row the listing did not give"},
    };
    for (const auto &c : cases) {
        host::MemoryStream out;
        const host::ExtractResult r = o.session.Extract(c.row, out.stream(), c.progress, 0);
        EXPECT_EQ(r.end, c.end) << c.note;
        EXPECT_EQ(out.written.size(), c.bytes) << c.note;
        if (c.end == host::ExtractEnd::Done) EXPECT_EQ(out.written, members[2].data) << c.note;
    }
}

// flthost's file stream reads only what a listing of a plain archive needs:
// after each jump over member data the next header (and, where members are
// small, the few after it), never the data; reading on from where it stands
// it reads in growing pieces up to its whole buffer.
TEST(HostFileStream, ListingReadsTheHeadersAndReadingOnReadsLargePieces) {
    std::mt19937 rng(24);
    std::vector<TarMember> members;
    for (int i = 0; i < 300; ++i) {
        TarMember m;
        m.name = "dir/file" + std::to_string(i);
        // Mostly large members, some small ones in runs.
        const size_t size = i % 10 < 3 ? rng() % 1500 : 20000 + rng() % 80000;
        m.data = support::Pattern(size, static_cast<uint32_t>(i));
        members.push_back(m);
    }
    const std::vector<uint8_t> tar = support::MakeTar(members);
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("tarflt-stream-" + std::to_string(std::random_device{}()) + ".tar");
    std::FILE *f = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(tar.data(), 1, tar.size(), f), tar.size());
    std::fclose(f);

    {
        host::FileStream file;
        ASSERT_TRUE(file.Open(path.string()));
        host::Plugin plugin = support::LinkedPlugin();
        host::Session session{plugin};
        session.UseStream(&file, tar.size());
        ASSERT_EQ(session.Open(FLT_TYPE_TAR, "archive"), FLT_OPEN_OK);
        session.Section();
        host::ListRequest request;
        uint32_t rows = 0;
        request.onRow = [&](const host::ListedRow &) {
            ++rows;
            return host::RowAnswer::GoOn;
        };
        EXPECT_EQ(session.List(request).end, ListEnd::Ended);
        EXPECT_EQ(rows, members.size());
        EXPECT_LE(file.fetched, tar.size() / 10) << file.refills << " reads";
        EXPECT_LE(file.refills, members.size() + 2);
    }
    {
        // Read on from the start in the pieces an extraction asks for.
        host::FileStream file;
        ASSERT_TRUE(file.Open(path.string()));
        std::vector<uint8_t> all, piece(8192);
        uint32_t got = 0;
        do {
            file.ops.read(&file.ops, piece.data(), static_cast<uint32_t>(piece.size()), &got);
            all.insert(all.end(), piece.begin(), piece.begin() + got);
        } while (got != 0);
        EXPECT_TRUE(all == tar);
        EXPECT_LE(file.refills, tar.size() / (64 * 1024) + 10);
    }
    std::filesystem::remove(path);
}

}  // namespace
