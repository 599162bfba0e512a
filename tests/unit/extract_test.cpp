// FltDoSpecial, ExtractEntry, FlushOutput: writing a listed member (or a
// compressed file's whole content) to the host's output stream, with its
// progress reports, stops and outcome flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_session.h"
#include "linked.h"
#include "lzw_encoder.h"
#include "reader/reader.h"
#include "tar/tar.h"
#include "tar_writer.h"

namespace {

using support::ArchiveSession;
using support::ExtractOptions;
using support::ExtractOutcome;
using support::TarMember;

using support::Pattern;

// Text-like content that LZW compresses well.
std::vector<uint8_t> Text(size_t size) {
    static const char kWords[] = "the quick brown fox jumps over the lazy dog 0123456789\n";
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(kWords[(i * 7 + i / 55) % 55]);
    return data;
}

TarMember File(const std::string &name, std::vector<uint8_t> data) {
    TarMember m;
    m.name = name;
    m.data = std::move(data);
    return m;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t> &bytes) {
    support::LzwOptions options;
    for (size_t at = 4096; at < bytes.size(); at += 4096) options.clearAt.push_back(at);
    return support::LzwCompress(bytes, options);
}

// A session on the archive of `members`, listed to its end.
struct Listed {
    Listed(const host::Plugin &plugin, const std::vector<TarMember> &members, bool compressed)
        : tar(support::MakeTar(members)),
          session(plugin, compressed ? Compress(tar) : tar,
                  compressed ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR) {
        if (session.opened()) outcome = session.ListAll();
    }
    std::vector<uint8_t> tar;
    ArchiveSession session;
    support::ListOutcome outcome;
};

// Records `pos` as the next row of the index by hand, as a listing would.
uint32_t RecordRow(FilterProc *proc, StreamPos pos) {
    tarflt::LockStreamBuffers(proc);
    EXPECT_EQ(tarflt::AppendEntryPos(pos, proc), tarflt::kOk);
    tarflt::UnlockStreamBuffers(proc);
    return proc->tar.index.count - 1u;
}

class Extract : public ::testing::TestWithParam<bool> {
protected:
    bool compressed() const { return GetParam(); }
    host::Plugin plugin = support::LinkedPlugin();
};

INSTANTIATE_TEST_SUITE_P(Input, Extract, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "Compressed" : "Plain"); });

TEST_P(Extract, WritesEveryListedMemberByteForByte) {
    const std::vector<TarMember> members = {
        File("empty", {}),          File("one", Pattern(1, 1)),       File("block", Pattern(512, 2)),
        File("odd", Pattern(513, 3)), File("piece", Pattern(8192, 4)), File("more", Pattern(8193, 5)),
        File("big", Pattern(70001, 6)), File("text", Text(40000))};
    Listed l(plugin, members, compressed());
    ASSERT_TRUE(l.session.opened());
    ASSERT_EQ(l.outcome.rows.size(), members.size());
    // Out of order, and each twice.
    for (uint32_t i = 0; i < 2 * members.size(); ++i) {
        const uint32_t row = (i * 5) % static_cast<uint32_t>(members.size());
        SCOPED_TRACE(members[row].name);
        const ExtractOutcome out = l.session.Extract(row);
        EXPECT_EQ(out.flag, 0u);
        EXPECT_EQ(out.failures, 0u);
        EXPECT_EQ(out.bytes, members[row].data);
        ASSERT_FALSE(out.progress.empty());
        EXPECT_EQ(out.progress.back(), 100u);
    }
}

TEST_P(Extract, ReportsProgressPerPieceThen100) {
    struct Case {
        size_t size;
        std::vector<uint32_t> pieces;
        std::vector<uint32_t> progress;
    } cases[] = {
        {20000, {8192, 8192, 3616}, {0, 40, 100}},
        {8192, {8192}, {0, 100}},
        {100, {100}, {100}},
        {0, {}, {100}},
        {3 * 8192, {8192, 8192, 8192}, {0, 33, 66, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<TarMember> members = {File("m", Pattern(c.size, 9))};
        Listed l(plugin, members, compressed());
        ASSERT_EQ(l.outcome.rows.size(), 1u);
        const ExtractOutcome out = l.session.Extract(0);
        EXPECT_EQ(out.pieces, c.pieces);
        EXPECT_EQ(out.progress, c.progress);
        EXPECT_EQ(out.flag, 0u);
        EXPECT_EQ(out.bytes, members[0].data);
    }
}

TEST_P(Extract, StopsWhenTheHostAsks) {
    const std::vector<TarMember> members = {File("m", Pattern(8192, 1)), File("n", Pattern(30000, 2))};
    Listed l(plugin, members, compressed());
    ASSERT_EQ(l.outcome.rows.size(), 2u);
    ExtractOptions stop;
    stop.stopAtReport = 1;
    ExtractOutcome out = l.session.Extract(0, stop);
    EXPECT_EQ(out.bytes, members[0].data);
    EXPECT_EQ(out.progress, (std::vector<uint32_t>{0, 100}));
    EXPECT_EQ(out.flag, 1u);
    // Stopped at the second report: two pieces and no further byte.
    stop.stopAtReport = 2;
    out = l.session.Extract(1, stop);
    EXPECT_EQ(out.pieces, (std::vector<uint32_t>{8192, 8192}));
    EXPECT_EQ(out.progress, (std::vector<uint32_t>{0, 27, 100}));
    EXPECT_EQ(out.flag, 1u);
    // The next extraction is whole again.
    out = l.session.Extract(1);
    EXPECT_EQ(out.bytes, members[1].data);
    EXPECT_EQ(out.flag, 0u);
}

TEST_P(Extract, StopsAMemberAtAShortWrite) {
    const std::vector<TarMember> members = {File("m", Pattern(20000, 1))};
    Listed l(plugin, members, compressed());
    ASSERT_EQ(l.outcome.rows.size(), 1u);
    ExtractOptions faulty;
    faulty.outFaults.shortWriteAt = 2;
    faulty.outFaults.shortWriteBytes = 100;
    const ExtractOutcome out = l.session.Extract(0, faulty);
    EXPECT_EQ(out.pieces, (std::vector<uint32_t>{8192, 8192}));
    EXPECT_EQ(out.written, 8192u + 100u);
    EXPECT_EQ(out.progress, (std::vector<uint32_t>{0}));  // no final report
    EXPECT_EQ(out.flag, 1u);
}

TEST_P(Extract, RefusesARowTheListingHasNotGiven) {
    Listed l(plugin, {File("a", Pattern(10, 1)), File("b", Pattern(10, 2))}, compressed());
    ASSERT_EQ(l.outcome.rows.size(), 2u);
    for (uint32_t row : {2u, 3u, 65536u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(row);
        const ExtractOutcome out = l.session.Extract(row);
        EXPECT_EQ(out.failures, 1u);
        EXPECT_EQ(out.flag, 0u);
        EXPECT_TRUE(out.bytes.empty());
        EXPECT_TRUE(out.progress.empty());
    }
    // The record is usable afterwards.
    EXPECT_EQ(l.session.Extract(1).bytes, Pattern(10, 2));
}

// A compressed member decoded bytes past the end of the input cannot be
// reached: routine 20, and the flag left 0. A plain one past the end of the
// file is sought to, and the input ends there: the flag says so.
TEST_P(Extract, ReportsAMemberItCannotReach) {
    Listed l(plugin, {File("a", Pattern(10, 1))}, compressed());
    ASSERT_EQ(l.outcome.rows.size(), 1u);
    // A position far past the end of the decoded input.
    const StreamPos saved = l.session.SaveData().pos;
    const uint32_t row = RecordRow(l.session.proc, compressed() ? StreamPos{saved.base, 1u << 22}
                                                                : StreamPos{1u << 22, 0});
    const ExtractOutcome out = l.session.Extract(row);
    EXPECT_EQ(out.failures, compressed() ? 1u : 0u);
    EXPECT_EQ(out.flag, compressed() ? 0u : 1u);
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_EQ(l.session.Extract(0).bytes, Pattern(10, 1));
}

// Regression: a row whose position holds no header (or the all-zero block)
// reported success, since the decoding leaves failed clear.
TEST_P(Extract, FailsWhenTheRowHoldsNoHeader) {
    const std::vector<TarMember> members = {File("a", Pattern(600, 1))};
    Listed l(plugin, members, compressed());
    ASSERT_EQ(l.outcome.rows.size(), 1u);
    StreamPos start{0, 0};
    tarflt::LockStreamBuffers(l.session.proc);
    ASSERT_TRUE(tarflt::FindEntryPos(0, &start, l.session.proc));
    tarflt::UnlockStreamBuffers(l.session.proc);
    // The member's data block, then the zero block that ends the archive.
    const StreamPos data = compressed() ? StreamPos{start.base, start.offset + 512} : StreamPos{512, 0};
    const StreamPos end = compressed() ? StreamPos{start.base, start.offset + 3 * 512}
                                       : StreamPos{3 * 512, 0};
    for (StreamPos pos : {data, end}) {
        const ExtractOutcome out = l.session.Extract(RecordRow(l.session.proc, pos));
        EXPECT_EQ(out.flag, 1u);
        EXPECT_TRUE(out.bytes.empty());
        EXPECT_TRUE(out.progress.empty());
        EXPECT_EQ(out.failures, 0u);
    }
}

TEST(ExtractRequest, ThatCannotBeLockedIsReportedAndTheFlagLeftAlone) {
    host::Plugin plugin = support::LinkedPlugin();
    ArchiveSession s(plugin, support::MakeTar({File("a", Pattern(10, 1))}), FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    s.ListAll();
    uint16_t flag = 0x5A5A;
    const uint32_t failures = s.recorder.failures;
    plugin.DoSpecial(s.input->stream(), nullptr, nullptr, 0, &flag, 0, s.proc);
    EXPECT_EQ(flag, 0x5A5A);
    EXPECT_EQ(s.recorder.failures, failures + 1);
    EXPECT_EQ(s.Extract(0).bytes, Pattern(10, 1));
}

// The cut archives: a member of 30000 bytes whose input ends after 10000.
TEST(ExtractCut, CompressedInputEndingInsideAMemberKeepsWhatCameAndReports100) {
    host::Plugin plugin = support::LinkedPlugin();
    const std::vector<uint8_t> data = Pattern(30000, 4);
    std::vector<uint8_t> tar = support::MakeTar({File("m", data)});
    tar.resize(512 + 10000);
    ArchiveSession s(plugin, Compress(tar), FLT_TYPE_COMPRESS);
    ASSERT_TRUE(s.opened());
    // The listing gives no row for a member it cannot pass over; record the
    // header as a host that listed the archive before it was cut would have.
    const uint32_t row = RecordRow(s.proc, s.SaveData().pos);
    const ExtractOutcome out = s.Extract(row);
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(data.begin(), data.begin() + 10000));
    EXPECT_EQ(out.progress, (std::vector<uint32_t>{0, 27, 100}));
    EXPECT_EQ(out.flag, 1u);
}

TEST(ExtractCut, PlainInputEndingInsideAMemberFailsAtTheShortRead) {
    host::Plugin plugin = support::LinkedPlugin();
    const std::vector<uint8_t> data = Pattern(30000, 4);
    std::vector<uint8_t> tar = support::MakeTar({File("m", data)});
    tar.resize(512 + 10000);
    ArchiveSession s(plugin, tar, FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    s.ListAll();
    ASSERT_EQ(s.recorder.rows.size(), 1u);
    const ExtractOutcome out = s.Extract(0);
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(data.begin(), data.begin() + 10000));
    EXPECT_EQ(out.progress, (std::vector<uint32_t>{0}));
    EXPECT_EQ(out.flag, 1u);
}

// Regression: the percentage (size - remaining) * 100 / size wrapped at 2^32
// for members above about 42.9 MB and jumped backwards.
TEST(ExtractProgress, NeverGoesBackwardsForAMemberAbove42MB) {
    host::Plugin plugin = support::LinkedPlugin();
    constexpr uint32_t kSize = 45000000;
    TarMember m;
    m.name = "large";
    m.data.assign(kSize, 'z');
    ArchiveSession s(plugin, support::MakeTar({m}), FLT_TYPE_TAR);
    m.data.clear();
    ASSERT_TRUE(s.opened());
    s.ListAll();
    ASSERT_EQ(s.recorder.rows.size(), 1u);
    ExtractOptions quiet;
    quiet.keepBytes = false;
    const ExtractOutcome out = s.Extract(0, quiet);
    EXPECT_EQ(out.flag, 0u);
    EXPECT_EQ(out.written, kSize);
    const size_t pieces = kSize / 8192;
    ASSERT_EQ(out.progress.size(), pieces + 1);
    for (size_t k = 0; k < pieces; ++k)
        ASSERT_EQ(out.progress[k], static_cast<uint32_t>(uint64_t{k} * 8192 * 100 / kSize)) << k;
    EXPECT_EQ(out.progress[pieces - 1], 99u);
    EXPECT_EQ(out.progress.back(), 100u);
}

// ---- the content of a compressed file that is not a tar archive ----

class ExtractContent : public ::testing::Test {
protected:
    host::Plugin plugin = support::LinkedPlugin();
};

TEST_F(ExtractContent, WritesTheWholeContentWithTheEstimate) {
    const std::vector<uint8_t> content = Text(20000);
    ArchiveSession s(plugin, support::LzwCompress(content), FLT_TYPE_COMPRESS, "notes.txt.Z");
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.proc->tar.archiveKind, 0);
    s.ListAll();
    const ExtractOutcome out = s.Extract(0);
    EXPECT_EQ(out.bytes, content);
    EXPECT_EQ(out.pieces, (std::vector<uint32_t>{8192, 8192, 3616}));
    EXPECT_EQ(out.progress, (std::vector<uint32_t>{0, 1, 1, 100}));
    EXPECT_EQ(out.flag, 0u);
}

// Regression: a compressed disk image whose first 512 bytes are zeros was
// taken for an empty tar archive: no row, and its content out of reach.
TEST_F(ExtractContent, ContentThatOnlyBeginsWithZerosIsOneRow) {
    std::vector<uint8_t> image(4096, 0);
    const std::vector<uint8_t> rest = Text(20000);
    image.insert(image.end(), rest.begin(), rest.end());
    ArchiveSession s(plugin, support::LzwCompress(image), FLT_TYPE_COMPRESS, "disk.img.Z");
    ASSERT_TRUE(s.opened());
    ASSERT_EQ(s.proc->tar.archiveKind, 0);
    const support::ListOutcome listed = s.ListAll();
    ASSERT_EQ(listed.rows.size(), 1u);
    EXPECT_EQ(listed.rows[0].texts[0], "disk.img.Z");
    const ExtractOutcome out = s.Extract(0);
    EXPECT_EQ(out.flag, 0u);
    EXPECT_TRUE(out.bytes == image) << out.bytes.size() << " bytes";
}

TEST_F(ExtractContent, EstimatesLongContentBelow100UntilTheEnd) {
    const std::vector<uint8_t> content = Text(400 * 8192 + 5);
    ArchiveSession s(plugin, support::LzwCompress(content), FLT_TYPE_COMPRESS, "long.Z");
    ASSERT_TRUE(s.opened());
    s.ListAll();
    ExtractOptions quiet;
    quiet.keepBytes = false;
    const ExtractOutcome out = s.Extract(0, quiet);
    EXPECT_EQ(out.written, content.size());
    ASSERT_EQ(out.progress.size(), 401u + 1u);
    EXPECT_EQ(out.progress[9], 5u);    // after 10 pieces
    EXPECT_EQ(out.progress[24], 10u);  // after 25
    EXPECT_EQ(out.progress[46], 15u);  // after 47
    for (size_t i = 0; i + 1 < out.progress.size(); ++i) {
        EXPECT_LE(out.progress[i], 99u) << i;
        if (i > 0) EXPECT_GE(out.progress[i], out.progress[i - 1]) << i;
    }
    EXPECT_EQ(out.progress.back(), 100u);
    EXPECT_EQ(out.flag, 0u);
}

TEST_F(ExtractContent, CopiesToTheEndThroughShortWritesAndReportsTheFailure) {
    const std::vector<uint8_t> content = Text(20000);
    ArchiveSession s(plugin, support::LzwCompress(content), FLT_TYPE_COMPRESS, "n.Z");
    ASSERT_TRUE(s.opened());
    s.ListAll();
    ExtractOptions faulty;
    faulty.outFaults.shortWriteAt = 1;
    faulty.outFaults.shortWriteBytes = 10;
    const ExtractOutcome out = s.Extract(0, faulty);
    EXPECT_EQ(out.pieces, (std::vector<uint32_t>{8192, 8192, 3616}));
    EXPECT_EQ(out.progress, (std::vector<uint32_t>{0, 1, 1, 100}));
    EXPECT_EQ(out.flag, 1u);
}

TEST_F(ExtractContent, StopsWhenTheHostAsksWithoutAFinalReport) {
    const std::vector<uint8_t> content = Text(40000);
    ArchiveSession s(plugin, support::LzwCompress(content), FLT_TYPE_COMPRESS, "n.Z");
    ASSERT_TRUE(s.opened());
    s.ListAll();
    ExtractOptions stop;
    stop.stopAtReport = 2;
    const ExtractOutcome out = s.Extract(0, stop);
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(content.begin(), content.begin() + 2 * 8192));
    EXPECT_EQ(out.progress, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(out.flag, 1u);
}

TEST_F(ExtractContent, StopsAtDamagedDataWithoutWritingThatPiece) {
    const std::vector<uint8_t> content = Text(20000);
    std::vector<uint32_t> codes(content.begin(), content.end());
    codes.insert(codes.begin() + 12000, 16000);  // entries end near 12260
    ArchiveSession s(plugin, support::LzwFromCodes(codes, 0x90), FLT_TYPE_COMPRESS, "bad.Z");
    ASSERT_TRUE(s.opened());
    s.ListAll();
    const ExtractOutcome out = s.Extract(0);
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(content.begin(), content.begin() + 8192));
    EXPECT_EQ(out.progress, (std::vector<uint32_t>{0}));
    EXPECT_EQ(out.flag, 1u);
}

// ---- extraction between listing calls ----

TEST_P(Extract, LeavesTheListingAndItsSaveDataAsTheyWere) {
    std::vector<TarMember> members;
    for (int i = 0; i < 12; ++i)
        members.push_back(File("f" + std::to_string(i), Pattern(static_cast<size_t>(i) * 1500, static_cast<uint32_t>(i))));
    const std::vector<uint8_t> tar = support::MakeTar(members);
    ArchiveSession s(plugin, compressed() ? Compress(tar) : tar,
                     compressed() ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR);
    ASSERT_TRUE(s.opened());
    s.session.answers = [](uint32_t code) { return code == FLT_STATUS_ROW ? 1 : 0; };
    std::vector<StreamSaveData> saves;
    // List one row per call, extracting a listed member between the calls.
    for (size_t row = 0; row < members.size(); ++row) {
        ASSERT_EQ(s.Read(), 0);
        ASSERT_EQ(s.recorder.rows.size(), row + 1);
        saves.push_back(s.SaveData());
        const uint32_t pick = static_cast<uint32_t>((row * 7) % (row + 1));
        EXPECT_EQ(s.Extract(pick).bytes, members[pick].data) << "row " << pick;
        EXPECT_EQ(s.SaveData().entryNumber, saves.back().entryNumber);
        EXPECT_EQ(s.SaveData().pos.base, saves.back().pos.base);
        EXPECT_EQ(s.SaveData().pos.offset, saves.back().pos.offset);
    }
    EXPECT_EQ(s.Read(), 0);
    EXPECT_TRUE(s.recorder.ended);
    // Back to the save data after row 2: the listing goes on from row 3 and
    // every member still extracts right.
    s.Restore(saves[2]);
    s.session.answers = nullptr;
    const size_t before = s.recorder.rows.size();
    const support::ListOutcome outcome = s.ListAll();
    EXPECT_EQ(outcome.rows.size(), members.size() - 3);
    EXPECT_EQ(s.recorder.rows[before].texts[0], "f3");
    EXPECT_EQ(s.proc->tar.index.count, members.size());
    for (uint32_t row = 0; row < members.size(); ++row)
        EXPECT_EQ(s.Extract(row).bytes, members[row].data) << "row " << row;
}

// Regression: FltDoSpecial took readerPos to belong to whatever stream object
// it was given, so a new stream object was read from wherever it stood.
TEST_P(Extract, PositionsAnotherStreamObjectAfresh) {
    const std::vector<TarMember> members = {File("a", Pattern(1024, 1)), File("b", Pattern(2048, 2)),
                                            File("c", Pattern(3000, 3))};
    Listed l(plugin, members, compressed());
    ASSERT_EQ(l.outcome.rows.size(), 3u);
    // After row 1 the reader stands exactly at the header of row 2.
    ASSERT_EQ(l.session.Extract(1).bytes, members[1].data);
    host::MemoryStream other(l.session.input->data);
    other.pos = 0;  // a fresh stream object of the same file, at its start
    ExtractOptions fresh;
    fresh.input = other.stream();
    const ExtractOutcome out = l.session.Extract(2, fresh);
    EXPECT_EQ(out.bytes, members[2].data);
    EXPECT_EQ(out.flag, 0u);
    EXPECT_GE(other.counts.seeks, 1u);
    // And back to the first stream object.
    EXPECT_EQ(l.session.Extract(0).bytes, members[0].data);
}

}  // namespace
