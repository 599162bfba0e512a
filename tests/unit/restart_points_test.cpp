// Restart points: a member of a compressed archive is reached by decoding
// from a code group near its header, with the code table that an earlier
// decoding of the run left, or after decoding the run only until its table
// is full; and every byte, failure and piece of damage is what a decoding
// from the run's clear code gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "archive_session.h"
#include "linked.h"
#include "lzw_encoder.h"
#include "platform/record.h"
#include "reader_fixture.h"
#include "reader/reader.h"
#include "reader/restart_points.h"
#include "tar/tar.h"
#include "tar_writer.h"

namespace {

using support::ArchiveSession;
using support::TarMember;
using Bytes = std::vector<uint8_t>;

// Member data of three kinds: words (long strings, the table fills
// slowly), noise (short strings, it fills fast) and runs of one byte.
Bytes MemberData(uint32_t n, std::mt19937 &rng) {
    const size_t size = 100 + rng() % 14000;
    Bytes data(size);
    switch (n % 3) {
    case 0: {
        static const char *const kWords[] = {"archive ", "member ", "restart ", "point ", "group ",
                                             "code ", "table ", "entry ", "width ", "clear\n"};
        size_t at = 0;
        while (at < size) {
            const char *w = kWords[rng() % 10];
            for (; *w != '\0' && at < size; ++w) data[at++] = static_cast<uint8_t>(*w);
        }
        break;
    }
    case 1:
        for (uint8_t &b : data) b = static_cast<uint8_t>(rng());
        break;
    default:
        std::fill(data.begin(), data.end(), static_cast<uint8_t>('a' + n % 26));
        break;
    }
    return data;
}

// Members until the archive holds `bytes` bytes.
std::vector<TarMember> Members(size_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<TarMember> members;
    size_t total = 0;
    for (uint32_t n = 0; total < bytes; ++n) {
        TarMember m;
        m.name = "m/" + std::to_string(n);
        m.data = MemberData(n, rng);
        total += 512 + (m.data.size() + 511) / 512 * 512;
        members.push_back(std::move(m));
    }
    return members;
}

// Extracts every row in `order` and checks each against its member.
void ExpectEveryMember(ArchiveSession &s, const std::vector<TarMember> &members,
                       const std::vector<uint32_t> &order, const std::string &what) {
    for (uint32_t row : order) {
        const support::ExtractOutcome out = s.Extract(row);
        ASSERT_EQ(out.flag, 0u) << what << ", row " << row;
        ASSERT_TRUE(out.bytes == members[row].data) << what << ", row " << row;
    }
}

// The differential test: archives of every width from 9 to 16, without a
// clear code and with some, their runs crossing width changes and a full
// table; after a listing, every member extracted in a random order (so
// each after an extraction of another member) is the bytes of a decoding
// from the start. The last member is reached through a restart point: the
// extraction reads a fraction of the compressed input before it.
TEST(RestartPoints, EveryMemberInAnyOrderIsWhatAFullDecodeGives) {
    for (int bits = 9; bits <= 16; ++bits) {
        for (bool clears : {false, true}) {
            const std::string what = "-b " + std::to_string(bits) + (clears ? ", clear codes" : "");
            SCOPED_TRACE(what);
            // Large enough to fill the table a few times over at 16 bits.
            const size_t size = bits >= 15 ? 600000 : 200000;
            const std::vector<TarMember> members = Members(size, static_cast<uint32_t>(bits));
            const Bytes tar = support::MakeTar(members);
            support::LzwOptions o;
            o.maxBits = bits;
            if (clears)
                for (size_t at = tar.size() / 3; at < tar.size(); at += tar.size() / 3) o.clearAt.push_back(at);
            ArchiveSession s(support::LinkedPlugin(), support::LzwCompress(tar, o), FLT_TYPE_COMPRESS);
            ASSERT_TRUE(s.opened());
            s.recorder.keepCalls = false;
            const support::ListOutcome listed = s.ListAll();
            ASSERT_EQ(listed.rows.size(), members.size());
            EXPECT_GT(s.proc->reader.restarts.count, 0u);

            const uint64_t before = s.input->counts.bytesRead;
            const uint32_t last = static_cast<uint32_t>(members.size() - 1);
            ExpectEveryMember(s, members, {last}, what);
            EXPECT_LT(s.input->counts.bytesRead - before, s.input->data.size() / 4)
                << "the last member is reached without decoding its run again";

            std::vector<uint32_t> order(members.size());
            for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
            std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<uint32_t>(bits)));
            ExpectEveryMember(s, members, order, what);
        }
    }
}

// A run decoded from its clear code only until its table is full: the
// member near its end is reached from there without decoding the rest of
// the run.
TEST(RestartPoints, AnotherRunIsDecodedOnlyUntilItsTableIsFull) {
    const std::vector<TarMember> members = Members(900000, 77);
    const Bytes tar = support::MakeTar(members);
    support::LzwOptions o;
    o.clearAt = {tar.size() * 5 / 6};  // the listing ends in the second run
    const Bytes file = support::LzwCompress(tar, o);
    ArchiveSession s(support::LinkedPlugin(), file, FLT_TYPE_COMPRESS);
    ASSERT_TRUE(s.opened());
    s.recorder.keepCalls = false;
    ASSERT_EQ(s.ListAll().rows.size(), members.size());
    // The last member that lies wholly in the first run, 700 KB into it.
    size_t at = 0;
    uint32_t row = 0;
    for (uint32_t n = 0; n < members.size(); ++n) {
        const size_t next = at + 512 + (members[n].data.size() + 511) / 512 * 512;
        if (next > o.clearAt[0]) break;
        row = n;
        at = next;
    }
    ASSERT_GT(at, 600000u);
    const uint64_t before = s.input->counts.bytesRead;
    ExpectEveryMember(s, members, {row}, "first run");
    EXPECT_LT(s.input->counts.bytesRead - before, at / 2);
}

// Damage inside a run fails where a decoding from the run's clear code
// fails, with the same bytes before it, whether the extraction begins at a
// restart point or at the clear code; the rows before it extract whole.
TEST(RestartPoints, DamageInsideARunFailsAsBefore) {
    std::vector<TarMember> members;
    for (uint32_t n = 0; n < 8; ++n) {
        TarMember m;
        m.name = "f" + std::to_string(n);
        m.data = support::Pattern(9000, n);
        members.push_back(m);
    }
    const Bytes tar = support::MakeTar(members);
    // One literal code per byte (every code defines an entry, and the table
    // is not full yet at the damage), and a code far past the next entry
    // inside the data of member 5.
    std::vector<uint32_t> codes(tar.begin(), tar.end());
    const size_t damageAt = 5 * (512 + 9216) + 512 + 4000;
    codes.insert(codes.begin() + static_cast<std::ptrdiff_t>(damageAt), 65000);
    const Bytes file = support::LzwFromCodes(codes, 0x90);

    ArchiveSession s(support::LinkedPlugin(), file, FLT_TYPE_COMPRESS);
    ASSERT_TRUE(s.opened());
    const support::ListOutcome listed = s.ListAll();
    ASSERT_EQ(listed.rows.size(), 5u);
    EXPECT_EQ(listed.failures, 1u);
    EXPECT_GE(s.proc->reader.restarts.count, 3u);
    // The damaged member's header: where the listing stopped.
    const StreamPos damaged = s.SaveData().pos;
    ExpectEveryMember(s, members, {4, 0, 3}, "before the damage");

    // What a decoding from the clear code gives, in an open with no
    // restart point.
    ArchiveSession fresh(support::LinkedPlugin(), file, FLT_TYPE_COMPRESS);
    ASSERT_TRUE(fresh.opened());
    for (ArchiveSession *session : {&fresh, &s}) {
        tarflt::LockStreamBuffers(session->proc);
        ASSERT_EQ(tarflt::AppendEntryPos(damaged, session->proc), tarflt::kOk);
        tarflt::UnlockStreamBuffers(session->proc);
    }
    const support::ExtractOutcome reference = fresh.Extract(fresh.proc->tar.index.count - 1);
    EXPECT_EQ(reference.flag, 1u);
    EXPECT_EQ(reference.bytes, Bytes(members[5].data.begin(), members[5].data.begin() + 4000));
    for (int pass = 0; pass < 2; ++pass) {
        const support::ExtractOutcome out = s.Extract(s.proc->tar.index.count - 1);
        EXPECT_EQ(out.flag, reference.flag) << pass;
        EXPECT_EQ(out.bytes, reference.bytes) << pass;
        ExpectEveryMember(s, members, {4}, "again");
    }
}

// The first code of a group is decoded from the table: the code of the next
// entry (and the one past it, which decodes the same) stands for the
// previous string and its first byte, whatever the entries above hold. A
// stream of one literal code per byte whose code at the first restart point
// (code 16,384, at 16,384 decoded bytes, where the next entry is 16,640)
// names the entry past the next.
TEST(RestartPoints, FirstCodeAfterAJumpNamingThePastNextEntry) {
    std::vector<uint32_t> codes(40000);
    std::mt19937 rng(3);
    for (uint32_t &c : codes) c = rng() % 256;
    codes[16384] = 16641;
    support::ReaderFixture f(support::LzwFromCodes(codes, 0x90), true);
    ASSERT_TRUE(f.allocated);
    ASSERT_EQ(f.Position(f.Start()), tarflt::kOk);
    Bytes whole;
    for (;;) {
        const Bytes piece = f.Read(8192);
        whole.insert(whole.end(), piece.begin(), piece.end());
        if (piece.size() < 8192) break;
    }
    ASSERT_EQ(whole.size(), 40001u);
    tarflt::RestartPoint first{};
    ASSERT_TRUE(tarflt::FindRestartPoint(f.proc, StreamPos{3, 16384}, &first));
    EXPECT_EQ(first.offset, 16384u);
    EXPECT_EQ(first.freeEntry, 16640u);
    const uint64_t readBefore = f.stream.counts.bytesRead;
    ASSERT_EQ(f.Position(StreamPos{3, 16384 + 1000}), tarflt::kOk);
    EXPECT_LT(f.stream.counts.bytesRead - readBefore, 16384u) << "begun at the point";
    const Bytes after = f.Read(4000);
    EXPECT_TRUE(after == Bytes(whole.begin() + 17384, whole.begin() + 21384));
}

// Regression: a position past the end of its run (save data of a host's
// own making) whose nearest restart point begins with the clear code was
// jumped to again and again without end: the clear code leaves the run, so
// the bytes to skip were counted from the next run's start. Widest width
// 12, one literal code per byte (the table is full after 3,839 codes), the
// clear code at the first restart point (code 16,384, at 16,384 decoded
// bytes); the reader stands in the first run with its full table, and the
// target lies 20,000 bytes into the run after the clear code.
TEST(RestartPoints, APointAtAClearCodeLeadsIntoTheNextRun) {
    std::vector<uint32_t> codes(40000);
    std::mt19937 rng(4);
    for (uint32_t &c : codes) c = rng() % 256;
    codes[16384] = 256;
    support::ReaderFixture f(support::LzwFromCodes(codes, 0x8C), true);
    ASSERT_TRUE(f.allocated);
    ASSERT_EQ(f.Position(f.Start()), tarflt::kOk);
    Bytes whole;
    for (;;) {
        const Bytes piece = f.Read(8192);
        whole.insert(whole.end(), piece.begin(), piece.end());
        if (piece.size() < 8192) break;
    }
    ASSERT_EQ(whole.size(), 39999u);
    tarflt::RestartPoint first{};
    ASSERT_TRUE(tarflt::FindRestartPoint(f.proc, StreamPos{3, 36384}, &first));
    EXPECT_EQ(first.offset, 16384u);
    // Back into the first run, on to past its table's filling.
    ASSERT_EQ(f.Position(StreamPos{3, 1000}), tarflt::kOk);
    ASSERT_EQ(f.Position(StreamPos{3, 5000}), tarflt::kOk);
    ASSERT_EQ(f.Position(StreamPos{3, 36384}), tarflt::kOk);
    const Bytes after = f.Read(1000);
    EXPECT_TRUE(after == Bytes(whole.begin() + 36384, whole.begin() + 37384));
}

// At the edge of its room the table drops every second point and doubles
// the interval; points come in stream order only.
TEST(RestartPoints, TableThinsOutWhenFull) {
    FilterProc *proc = FltAllocProc();
    ASSERT_NE(proc, nullptr);
    uint8_t block[4 * tarflt::kRestartPointBytes];
    proc->reader.restarts.points = block;
    proc->reader.restarts.capacity = 4;
    tarflt::ResetRestartPoints(proc);
    auto point = [](uint32_t base, uint32_t offset) {
        return tarflt::RestartPoint{base, offset, base + offset / 2, 300, 9};
    };
    for (uint32_t n = 1; n <= 4; ++n) tarflt::AddRestartPoint(proc, point(3, n * 16384));
    tarflt::AddRestartPoint(proc, point(3, 100));  // behind the last: not kept
    EXPECT_EQ(proc->reader.restarts.count, 4u);
    EXPECT_EQ(proc->reader.restarts.interval, 16384u);
    tarflt::AddRestartPoint(proc, point(900, 16384));  // one past the room
    EXPECT_EQ(proc->reader.restarts.count, 3u);
    EXPECT_EQ(proc->reader.restarts.interval, 32768u);
    tarflt::RestartPoint found{};
    ASSERT_TRUE(tarflt::FindRestartPoint(proc, StreamPos{3, 60000}, &found));
    EXPECT_EQ(found.offset, 3u * 16384) << "the second point was dropped";
    EXPECT_EQ(found.groupPos, 3u + 3u * 8192);
    EXPECT_EQ(found.freeEntry, 300u);
    EXPECT_EQ(found.width, 9u);
    ASSERT_TRUE(tarflt::FindRestartPoint(proc, StreamPos{3, 20000}, &found));
    EXPECT_EQ(found.offset, 16384u);
    EXPECT_FALSE(tarflt::FindRestartPoint(proc, StreamPos{3, 16383}, &found));
    EXPECT_FALSE(tarflt::FindRestartPoint(proc, StreamPos{500, 99999}, &found)) << "no point of that run";
    ASSERT_TRUE(tarflt::FindRestartPoint(proc, StreamPos{900, 16384}, &found));
    EXPECT_EQ(tarflt::NextRestartDue(proc, 900, 20000), 16384u + 32768u);
    EXPECT_EQ(tarflt::NextRestartDue(proc, 3, 70000), tarflt::kNoRestartDue) << "a later run has points";
    EXPECT_EQ(tarflt::NextRestartDue(proc, 1000, 0), 32768u);
    proc->reader.restarts.points = nullptr;
    FltFreeProc(proc);
}

// The same in a listing: with room for 4 points, an archive that wants a
// hundred keeps 4 at most, and every member still extracts whole.
TEST(RestartPoints, ThinnedPointsStillReachEveryMember) {
    const std::vector<TarMember> members = Members(1500000, 5);
    ArchiveSession s(support::LinkedPlugin(), support::LzwCompress(support::MakeTar(members)),
                     FLT_TYPE_COMPRESS);
    ASSERT_TRUE(s.opened());
    s.proc->reader.restarts.capacity = 4;
    s.recorder.keepCalls = false;
    ASSERT_EQ(s.ListAll().rows.size(), members.size());
    EXPECT_LE(s.proc->reader.restarts.count, 4u);
    EXPECT_GE(s.proc->reader.restarts.interval, 16384u * 16);
    std::vector<uint32_t> order;
    for (uint32_t n = static_cast<uint32_t>(members.size()); n-- > 0;) order.push_back(n);
    ExpectEveryMember(s, members, order, "thinned");
}

}  // namespace
