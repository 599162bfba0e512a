// Robustness of the whole host path against damaged files, a memory layer
// that refuses blocks, hosts whose streams misbehave at any call, and save
// data the filter never wrote.
//
// Each test drives complete host sessions (open, section, listing,
// extraction of every listed row, close, free) and compares them with a
// clean session on the intact archive: the rows listed must be a prefix of
// the full listing, an extraction must give the member's bytes exactly or
// report a failure with only a prefix of them written, and no block of the
// memory layer may be left behind.
//
// The loops run over every cut and call number of small archives (beyond
// the first blocks and calls, over a sample of them). Under valgrind
// (TARFLT_UNDER_VALGRIND set) or with TARFLT_QUICK set they take every
// seventh cut or call number only, so that memcheck stays within seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive_session.h"
#include "linked.h"
#include "lzw_encoder.h"
#include "platform/memory.h"
#include "plugin.h"
#include "recorder.h"
#include "streams.h"
#include "tar_records.h"
#include "tar_writer.h"
#include "platform/record.h"
#include "tarflt.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- fixtures ---------------------------------------------------------

// Step through cut points and call numbers: 1 normally, 7 under valgrind.
size_t Stride() {
    static const size_t stride =
        (std::getenv("TARFLT_UNDER_VALGRIND") != nullptr || std::getenv("TARFLT_QUICK") != nullptr)
            ? 7
            : 1;
    return stride;
}

// The call numbers 1 to total + 1 to inject a fault at: every one of the
// first kEveryCallUpTo (the open and the first rows), a sample of
// kSampledCalls beyond them, and the one past the last call.
std::vector<uint32_t> CallNumbers(uint32_t total) {
    constexpr uint32_t kEveryCallUpTo = 160;
    constexpr uint32_t kSampledCalls = 40;
    std::vector<uint32_t> out;
    const uint32_t stride = static_cast<uint32_t>(Stride());
    for (uint32_t n = 1; n <= std::min(total, kEveryCallUpTo); n += stride) out.push_back(n);
    if (total > kEveryCallUpTo) {
        const uint32_t step = std::max(1u, (total - kEveryCallUpTo) / kSampledCalls) * stride;
        for (uint32_t n = kEveryCallUpTo + step; n <= total; n += step) out.push_back(n);
    }
    out.push_back(total + 1);
    return out;
}

Bytes Text(size_t length, uint8_t seed) {
    Bytes out(length);
    uint32_t x = seed * 2654435761u + 1u;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        // Mostly letters, so the compressed form has long strings and also
        // fresh codes.
        out[i] = static_cast<uint8_t>((x >> 16) % 7 == 0 ? (x >> 8) : 'a' + (x >> 20) % 6);
    }
    return out;
}

// A small archive with what a listing must handle: a directory and a link
// (not listed), an empty member, a member of several extraction pieces, and
// members of odd sizes.
Bytes SmallTar() {
    using support::TarMember;
    std::vector<TarMember> m(6);
    m[0].name = "a/";
    m[0].typeflag = '5';
    m[1].name = "a/x";
    m[1].data = Text(1000, 1);
    m[1].mtime = 1234567890;
    m[2].name = "a/y";
    m[2].typeflag = '2';
    m[3].name = "empty";
    m[4].name = "big";
    m[4].data = Text(17000, 2);
    m[5].name = "c";
    m[5].prefix = "usr/share";
    m[5].data = Text(600, 3);
    return support::MakeTar(m);
}

// The same archive compressed with 12-bit codes and clear codes inside the
// data, so that positions after restart points are used.
Bytes SmallTarZ() {
    support::LzwOptions o;
    o.maxBits = 12;
    o.clearAt = {700, 3000, 9000, 15000};
    return support::LzwCompress(SmallTar(), o);
}

// A compressed file that holds no tar archive: listed as one row.
Bytes TextZ() {
    support::LzwOptions o;
    o.maxBits = 10;
    o.clearWhenFull = true;
    return support::LzwCompress(Text(20000, 4), o);
}

// ---- one host session -----------------------------------------------------

// An extraction as the driver reports it: the flag, the bytes written, the
// write calls, the progress reports, the allocations attempted.
using Extraction = support::ExtractOutcome;

// What a whole session gave.
struct SessionResult {
    int16_t open = 0;
    int16_t kind = -1;  // archiveKind after a successful open
    std::vector<host::Row> rows;
    std::vector<int16_t> results;  // of each FltStreamRead
    std::vector<Extraction> extractions;  // one per listed row
    host::StreamCounts inputCounts;
    uint32_t maxWrites = 0, maxReports = 0;  // over the extractions
    int32_t leaked = 0;
};

// The faults of a host, as the driver's options.
struct HostBehaviour {
    support::SessionOptions session;  // the input stream's faults
    support::ExtractOptions extract;  // for each extraction: the output stream's faults,
                                      // the progress callback's stop, refused allocations
    bool rowByRow = false;            // routine 5 answers 1 after each row
};

constexpr size_t kMaxListingCalls = 400;

// Routine 5 answers 1 after each row: the host takes one row per call.
int32_t OneRowPerCall(uint32_t code) { return code == FLT_STATUS_ROW ? 1 : 0; }

// Runs a whole session on `file`: open, section, listing to its end, each
// listed row extracted, close, free.
SessionResult RunSession(const Bytes &file, uint16_t typeId, const HostBehaviour &behaviour = {}) {
    SessionResult s;
    const int32_t liveBefore = tarflt::platform::LiveBlockCount();
    {
        support::SessionOptions options = behaviour.session;
        options.keepCalls = false;
        support::ArchiveSession session(support::LinkedPlugin(), file, typeId, "archive", options);
        if (behaviour.rowByRow) session.session.answers = &OneRowPerCall;
        host::Recorder &recorder = session.recorder;
        s.open = session.openStatus;
        if (s.open == FLT_OPEN_OK) {
            s.kind = session.proc->archiveKind;
            session.Section();
            for (size_t call = 0; call < kMaxListingCalls; ++call) {
                recorder.ended = false;
                const size_t rowsBefore = recorder.rows.size();
                const uint32_t failuresBefore = recorder.failures;
                s.results.push_back(session.Read());
                if (recorder.ended || s.results.back() != 0 ||
                    recorder.failures != failuresBefore || recorder.rows.size() == rowsBefore)
                    break;
            }
            s.rows = recorder.rows;
            for (size_t row = 0; row < s.rows.size(); ++row) {
                s.extractions.push_back(
                    session.Extract(static_cast<uint32_t>(row), behaviour.extract));
                s.maxWrites = std::max(s.maxWrites, s.extractions.back().writes);
                s.maxReports = std::max(
                    s.maxReports, static_cast<uint32_t>(s.extractions.back().progress.size()));
            }
        }
        s.inputCounts = session.input->counts;
    }
    s.leaked = tarflt::platform::LiveBlockCount() - liveBefore;
    return s;
}

bool SameRow(const host::Row &a, const host::Row &b) {
    return a.texts == b.texts && a.values == b.values;
}

bool IsPrefix(const Bytes &part, const Bytes &whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// How strictly a session is compared with the clean one.
struct Expect {
    bool exact = true;          // rows and bytes as in the clean session
    bool prefixWrites = true;   // a failed extraction wrote a prefix of the member
    bool truncated = false;     // the file was cut: a non-tar content is a prefix
};

// What every session must show against the clean session `ref`: listed rows
// a prefix of its rows; each extraction the member's bytes exactly, or a
// failure with a prefix written, or a refusal (routine 20) with nothing
// written; no leaked block. A compressed file whose decoded content has
// become shorter than a block is no tar archive any more: it is listed as
// one row, the file's name, and its extraction gives a prefix of `decoded`,
// the whole decoded content.
void ExpectSound(const SessionResult &s, const SessionResult &ref, const Bytes &decoded,
                 const std::string &what, Expect expect = {}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(s.leaked, 0);
    if (s.open != FLT_OPEN_OK) return;
    const bool sameKind = s.kind == ref.kind;
    if (!sameKind) {
        ASSERT_EQ(s.kind, 0) << "a damaged file became another kind of tar archive";
        ASSERT_EQ(s.rows.size(), 1u);
        EXPECT_EQ(s.rows[0].texts, std::vector<std::string>{"archive"});
    } else {
        ASSERT_LE(s.rows.size(), ref.rows.size());
        for (size_t i = 0; i < s.rows.size() && expect.exact; ++i)
            EXPECT_TRUE(SameRow(s.rows[i], ref.rows[i])) << "row " << i;
    }
    ASSERT_EQ(s.extractions.size(), s.rows.size());
    for (size_t i = 0; i < s.extractions.size(); ++i) {
        const Extraction &e = s.extractions[i];
        const Bytes &whole = sameKind ? ref.extractions[i].bytes : decoded;
        SCOPED_TRACE("row " + std::to_string(i));
        for (uint32_t p : e.progress) EXPECT_LE(p, 100u);
        if (e.failures != 0) {
            EXPECT_EQ(e.flag, 0);
            EXPECT_TRUE(e.bytes.empty());
            continue;
        }
        ASSERT_TRUE(e.flag == 0 || e.flag == 1) << e.flag;
        if (!expect.exact) {
            EXPECT_LE(e.bytes.size(), whole.size());
            continue;
        }
        if (e.flag == 0 && sameKind && !(expect.truncated && s.kind == 0)) {
            EXPECT_EQ(e.bytes, whole);
        } else if (e.flag == 0 || expect.prefixWrites) {
            EXPECT_TRUE(IsPrefix(e.bytes, whole)) << e.bytes.size() << " bytes written";
        }
    }
}

struct ArchiveCase {
    const char *name;
    Bytes (*make)();
    Bytes (*decoded)();  // the decoded content
    uint16_t typeId;
};

Bytes TextContent() { return Text(20000, 4); }

const ArchiveCase kArchives[] = {
    {"plain tar", SmallTar, SmallTar, FLT_TYPE_TAR},
    {"compressed tar", SmallTarZ, SmallTar, FLT_TYPE_COMPRESS},
    {"compressed text", TextZ, TextContent, FLT_TYPE_COMPRESS},
};

class Robustness : public ::testing::TestWithParam<ArchiveCase> {
protected:
    void SetUp() override {
        file = GetParam().make();
        decoded = GetParam().decoded();
        ref = RunSession(file, GetParam().typeId);
        ASSERT_EQ(ref.open, FLT_OPEN_OK);
        ASSERT_FALSE(ref.rows.empty());
        for (const Extraction &e : ref.extractions) ASSERT_EQ(e.flag, 0);
        ASSERT_EQ(ref.leaked, 0);
    }
    Bytes file, decoded;
    SessionResult ref;
};

// ---- truncation -------------------------------------------------------

// Guards: a file cut anywhere (inside a header, inside member data, inside
// a code) neither crashes nor lists rows the whole file does not hold, and
// an extraction never reports success for bytes it did not deliver.
TEST_P(Robustness, TruncatedFileListsAPrefixAndExtractsExactlyOrFails) {
    constexpr size_t kEveryByteUpTo = 3 * 512;  // the first blocks, byte by byte
    constexpr size_t kSampleStep = 97;          // beyond them, a sample of cuts
    std::vector<size_t> cuts;
    for (size_t cut = 0; cut < std::min(file.size(), kEveryByteUpTo); cut += Stride())
        cuts.push_back(cut);
    for (size_t cut = kEveryByteUpTo; cut < file.size(); cut += kSampleStep * Stride())
        cuts.push_back(cut);
    for (size_t cut : cuts) {
        Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        SessionResult s = RunSession(part, GetParam().typeId);
        ExpectSound(s, ref, decoded, "cut at " + std::to_string(cut), Expect{true, true, true});
        if (HasFatalFailure() || HasFailure()) return;
    }
}

// ---- the host's streams -----------------------------------------------

// Guards: a read that comes short at the n-th call (open, listing,
// extraction) is either the end of the input or a failure, never a crash or
// a leak. A short read of plain input is a failure by rule; one of
// compressed input is read on until its code group is whole. Either way the
// rows and bytes stay exact. A read that gives nothing is the end of the
// input: for compressed input the host's later reads then deliver the rest
// of a file that had ended, which the decoder cannot tell from damage, so
// only the bounds and the reports are checked there.
TEST_P(Robustness, HostReadsComeShort) {
    const bool plain = GetParam().typeId == FLT_TYPE_TAR;
    const uint32_t reads = ref.inputCounts.reads;
    for (uint32_t shortBytes : {1u, 100u, 0u}) {
        for (uint32_t n : CallNumbers(reads)) {
            HostBehaviour b;
            b.session.inputFaults.shortReadAt = n;
            b.session.inputFaults.shortReadBytes = shortBytes;
            SessionResult s = RunSession(file, GetParam().typeId, b);
            ExpectSound(s, ref, decoded,
                        "read " + std::to_string(n) + " gives " + std::to_string(shortBytes),
                        Expect{plain || shortBytes != 0, true, shortBytes == 0});
            if (HasFailure()) return;
        }
    }
}

// Guards: a host that delivers every read in pieces of a few bytes (as a
// pipe may) gets the same rows and bytes from compressed input, whose code
// groups are read on until whole, and failures, never wrong bytes, from
// plain input, where a short read is a failure by rule. (Pieces of 1 byte
// would cut the compressed header's 2-byte magic read, which the open
// refuses.)
TEST_P(Robustness, HostDeliversEveryReadInPieces) {
    for (uint32_t piece : {2u, 7u, 511u}) {
        HostBehaviour b;
        b.session.inputFaults.maxReadBytes = piece;
        SessionResult s = RunSession(file, GetParam().typeId, b);
        ExpectSound(s, ref, decoded, "reads of at most " + std::to_string(piece));
        if (GetParam().typeId == FLT_TYPE_COMPRESS) {
            EXPECT_EQ(s.rows.size(), ref.rows.size());
            for (size_t i = 0; i < s.extractions.size(); ++i) EXPECT_EQ(s.extractions[i].flag, 0);
        }
    }
}

// Guards: from the n-th tell on the host's tell fails (the filter then takes
// position 0xFFFFFFFF); nothing crashes or leaks, for every n. On plain input
// every extraction still gives the exact bytes or reports a failure.
// Compressed input that lost the position of its start at the open reads
// from 0xFFFFFFFF, finds nothing there and is listed as an empty file (the
// open's rule for a failed tell), so only bounds are checked there.
TEST_P(Robustness, HostTellFailsFromTheNthCall) {
    const uint32_t tells = ref.inputCounts.tells;
    ASSERT_GT(tells, 0u);
    for (uint32_t n : CallNumbers(tells)) {
        HostBehaviour b;
        b.session.inputFaults.failTellAt = n;
        SessionResult s = RunSession(file, GetParam().typeId, b);
        ExpectSound(s, ref, decoded, "tell " + std::to_string(n) + " fails",
                    Expect{GetParam().typeId == FLT_TYPE_TAR, true});
        if (HasFailure()) return;
    }
}

// Guards: an output stream that stores fewer bytes than asked from its n-th
// write on makes the extraction report a failure, with only a prefix of the
// member written.
TEST_P(Robustness, HostWritesComeShort) {
    for (uint32_t n : CallNumbers(ref.maxWrites)) {
        for (uint32_t keep : {0u, 10u}) {
            HostBehaviour b;
            b.extract.outFaults.shortWriteAt = n;
            b.extract.outFaults.shortWriteBytes = keep;
            SessionResult s = RunSession(file, GetParam().typeId, b);
            // A compressed file that holds no tar archive is copied on to its
            // end after a short write, so its output is no prefix then.
            ExpectSound(s, ref, decoded,
                        "write " + std::to_string(n) + " keeps " + std::to_string(keep),
                        Expect{true, ref.kind != 0});
            for (size_t i = 0; i < s.extractions.size(); ++i) {
                // Each piece is one write: a member of fewer pieces than n is
                // untouched, any other fails.
                bool hit = ref.extractions[i].writes >= n;
                EXPECT_EQ(s.extractions[i].flag, hit ? 1 : 0) << "row " << i << " write " << n;
            }
            if (HasFailure()) return;
        }
    }
}

// Guards: a progress callback that stops at its n-th call ends the
// extraction with a failure unless that call was the final report, and no
// byte is written after the stop.
TEST_P(Robustness, ProgressStopsAtTheNthCall) {
    for (uint32_t n : CallNumbers(ref.maxReports)) {
        HostBehaviour b;
        b.extract.stopAtReport = n;
        SessionResult s = RunSession(file, GetParam().typeId, b);
        ExpectSound(s, ref, decoded, "progress stops at " + std::to_string(n));
        for (size_t i = 0; i < s.extractions.size(); ++i) {
            const Extraction &e = s.extractions[i];
            const size_t reports = ref.extractions[i].progress.size();
            EXPECT_EQ(e.flag, n < reports ? 1 : 0) << "row " << i << " stop at " << n;
            if (n < reports) {
                EXPECT_LE(e.writes, n) << "row " << i;
            }
        }
        if (HasFailure()) return;
    }
}

// Guards: a host that takes one row per call gets the same rows as one that
// lists all at once.
TEST_P(Robustness, RowByRowListingMatchesTheWholeListing) {
    HostBehaviour b;
    b.rowByRow = true;
    SessionResult s = RunSession(file, GetParam().typeId, b);
    ExpectSound(s, ref, decoded, "row by row");
    EXPECT_EQ(s.rows.size(), ref.rows.size());
}

INSTANTIATE_TEST_SUITE_P(Archives, Robustness, ::testing::ValuesIn(kArchives),
                         [](const ::testing::TestParamInfo<ArchiveCase> &param) {
                             std::string name = param.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// ---- every cut of archives with records ------------------------------------

// Long names and pax records before their members: an 'L' name of 1000
// bytes, a global header, an 'x' path of 300 bytes with a fractional mtime
// after 2106, and a hard link whose target comes in a 'K' record.
Bytes LongNameTar() {
    using support::TarMember;
    const std::string longName = std::string(500, 'a') + "/" + std::string(499, 'b');
    TarMember a;
    a.name = "a";
    a.data = Text(700, 5);
    TarMember first;
    first.name = "cut-1";
    first.data = Text(900, 6);
    TarMember second;
    second.name = "cut-2";
    second.data = Text(600, 7);
    TarMember link;
    link.name = "hl";
    link.typeflag = '1';
    TarMember z;
    z.name = "z";
    z.data = Text(100, 8);
    return support::MakeTar(
        {a, support::LongName(longName), first,
         support::RecordMember('g', support::PaxRecord("uname", "global")),
         support::RecordMember('x', support::PaxRecord("path", std::string(300, 'p')) +
                                        support::PaxRecord("mtime", "5680281600.5")),
         second, support::LongName(longName, 'K'), link, z});
}

// Sparse members whose maps span blocks: an old GNU one of 30 extents (the
// header's four, then two extension blocks) and a pax 1.0 one, then a file.
Bytes SparseTar() {
    using support::TarMember;
    const support::SparseFile gnu = support::EvenSparse(30, 50, 200, 100);
    const support::SparseFile pax = support::EvenSparse(5, 300, 400, 200);
    std::vector<TarMember> members =
        support::SparseMembers(support::SparseForm::Gnu, "g.img", gnu, support::PackedData(gnu, 1));
    for (const TarMember &m : support::SparseMembers(support::SparseForm::Pax10, "p.img", pax,
                                                     support::PackedData(pax, 2)))
        members.push_back(m);
    TarMember z;
    z.name = "z";
    z.data = Text(100, 9);
    members.push_back(z);
    return support::MakeTar(members);
}

// Restart points inside the records and maps.
Bytes CompressedWithClears(const Bytes &tar) {
    support::LzwOptions o;
    o.maxBits = 12;
    o.clearAt = {1000, 4000};
    return support::LzwCompress(tar, o);
}

struct CutCase {
    const char *name;
    Bytes (*tar)();
    bool compressed;
    size_t rows;  // rows of the whole archive
};

const CutCase kCutCases[] = {
    {"long_names", LongNameTar, false, 5},
    {"long_names_compressed", LongNameTar, true, 5},
    {"sparse", SparseTar, false, 3},
    {"sparse_compressed", SparseTar, true, 3},
};

class RecordCuts : public ::testing::TestWithParam<CutCase> {};

// Guards: an archive of records and sparse maps cut at every byte (a
// compressed one at every seventh) neither crashes nor leaks, lists only
// rows the whole archive lists, with the same paths, sizes and times, and
// never reports an extraction as done unless it wrote the member's bytes
// exactly: a cut inside a record, a map or an extension block fails.
TEST_P(RecordCuts, EveryCutListsWholeRowsAndFailsCleanly) {
    const CutCase &c = GetParam();
    const Bytes tar = c.tar();
    const Bytes file = c.compressed ? CompressedWithClears(tar) : tar;
    const uint16_t type = c.compressed ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR;
    const SessionResult ref = RunSession(file, type);
    ASSERT_EQ(ref.open, FLT_OPEN_OK);
    ASSERT_EQ(ref.rows.size(), c.rows);
    for (const Extraction &e : ref.extractions) ASSERT_EQ(e.flag, 0);
    const size_t step = (c.compressed ? 7 : 1) * Stride();
    for (size_t cut = 0; cut < file.size(); cut += step) {
        Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        SessionResult s = RunSession(part, type);
        ExpectSound(s, ref, tar, "cut at " + std::to_string(cut), Expect{true, true, true});
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, RecordCuts, ::testing::ValuesIn(kCutCases),
                         [](const ::testing::TestParamInfo<CutCase> &param) {
                             return std::string(param.param.name);
                         });

// ---- a session driven step by step ---------------------------------------

// One open record on a file, for tests that act between the host's calls.
class LiveSession {
public:
    LiveSession(const Bytes &file, uint16_t typeId)
        : session_(support::LinkedPlugin(), file, typeId, "archive", Quiet()) {
        open = session_.openStatus;
        if (open == FLT_OPEN_OK) session_.Section();
    }

    // Lists until the end, a failure, a call without a row, or `maxCalls`
    // calls; `rowByRow` makes the host take one row per call. Returns the
    // rows completed; a row cut short by a failure is dropped, as a host
    // drops it on routine 20.
    std::vector<host::Row> List(size_t maxCalls = kMaxListingCalls, bool rowByRow = false) {
        host::Recorder &recorder = session_.recorder;
        session_.session.answers = rowByRow ? &OneRowPerCall : nullptr;
        const size_t first = recorder.rows.size();
        for (size_t call = 0; call < maxCalls; ++call) {
            recorder.ended = false;
            const size_t rowsBefore = recorder.rows.size();
            const uint32_t failuresBefore = recorder.failures;
            lastResult = session_.Read();
            if (recorder.failures != failuresBefore) recorder.current = host::Row{};
            if (recorder.ended || lastResult != 0 || recorder.failures != failuresBefore ||
                recorder.rows.size() == rowsBefore)
                break;
        }
        return {recorder.rows.begin() + static_cast<std::ptrdiff_t>(first), recorder.rows.end()};
    }

    Extraction Extract(uint32_t row) { return session_.Extract(row); }
    void SetData(const uint8_t *raw) { session_.SetData(raw); }
    uint32_t Failures() const { return session_.recorder.failures; }
    const FilterProc &proc() const { return *session_.proc; }

    int16_t open = 0;
    int16_t lastResult = 0;

private:
    static support::SessionOptions Quiet() {
        support::SessionOptions o;
        o.keepCalls = false;
        return o;
    }
    support::ArchiveSession session_;
};

// Members whose data tell them apart: member i holds the byte i % 251
// repeated 1 + i % 7 times.
Bytes NumberedMembers(int count) {
    std::vector<support::TarMember> m(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        m[static_cast<size_t>(i)].name = "m" + std::to_string(i);
        m[static_cast<size_t>(i)].data =
            Bytes(static_cast<size_t>(1 + i % 7), static_cast<uint8_t>(i % 251));
    }
    return support::MakeTar(m);
}

Bytes Compressed(const Bytes &plain) {
    support::LzwOptions o;
    o.maxBits = 12;
    return support::LzwCompress(plain, o);
}

struct KindCase {
    const char *name;
    bool compressed;
};
const KindCase kKinds[] = {{"plain", false}, {"compressed", true}};

Bytes AsKind(const Bytes &tar, bool compressed) { return compressed ? Compressed(tar) : tar; }
uint16_t TypeOf(bool compressed) { return compressed ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR; }

// ---- refused allocations --------------------------------------------------

// Guards: each allocation the open makes (four blocks for plain input,
// six more for compressed) can be refused; the open then answers -6 and leaves no
// block behind, a close is harmless, and the record opens the file at the
// next try.
TEST(RobustnessAllocation, OpenRefusesEachAllocationCleanly) {
    for (const KindCase &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const Bytes file = AsKind(SmallTar(), kind.compressed);
        const SessionResult ref = RunSession(file, TypeOf(kind.compressed));
        const host::Plugin plugin = support::LinkedPlugin();
        uint32_t allocations = 0;
        {
            support::ArchiveSession clean(plugin, file, TypeOf(kind.compressed), "a");
            ASSERT_EQ(clean.openStatus, FLT_OPEN_OK);
            allocations = clean.openAllocations;
        }
        EXPECT_EQ(allocations, kind.compressed ? 6u + FLT_LZW_BLOCKS : 4u);
        for (uint32_t n = 1; n <= allocations; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
            const int32_t live = tarflt::platform::LiveBlockCount();
            {
                support::SessionOptions refuse;
                refuse.refuseOpenAllocation = n;
                support::ArchiveSession s(plugin, file, TypeOf(kind.compressed), "a", refuse);
                EXPECT_EQ(s.openStatus, FLT_OPEN_NO_MEMORY);
                EXPECT_EQ(tarflt::platform::LiveBlockCount(), live + 1)
                    << "only the record may stay";
                EXPECT_EQ(s.proc->ioBufferHandle, nullptr);
                EXPECT_EQ(s.proc->index.directory, nullptr);
                for (FltMemHandle h : s.proc->blockHandle) EXPECT_EQ(h, nullptr);
                s.Close();
                // The next open on the same record works and lists everything.
                ASSERT_EQ(s.Reopen(TypeOf(kind.compressed), "a"), FLT_OPEN_OK);
                s.Section();
                s.Read();
                EXPECT_EQ(s.recorder.rows.size(), ref.rows.size());
            }
            EXPECT_EQ(tarflt::platform::LiveBlockCount(), live);
        }
    }
    // The record itself.
    const int32_t live = tarflt::platform::LiveBlockCount();
    {
        const Bytes file = SmallTar();
        tarflt::platform::FailAllocationAfter(1);
        support::ArchiveSession s(support::LinkedPlugin(), file, FLT_TYPE_TAR);
        tarflt::platform::FailAllocationAfter(0);
        EXPECT_FALSE(s.session.Allocated());
        EXPECT_EQ(s.proc, nullptr);
        EXPECT_EQ(s.openStatus, FLT_OPEN_NO_MEMORY);
    }
    EXPECT_EQ(tarflt::platform::LiveBlockCount(), live);
}

// Guards: when the entry index cannot grow (at row 64, or at row 128 after a
// first growth) the listing reports the failure and stops; the rows before
// stay extractable, the refused row is not answered, nothing leaks, and a
// later listing call resumes with the refused row under its own number.
TEST(RobustnessAllocation, IndexGrowthRefusedStopsListingAndResumes) {
    constexpr int kMembers = 150;
    const Bytes tar = NumberedMembers(kMembers);
    struct Case {
        uint32_t growth;  // which reallocation is refused: one per growth
        size_t rowsBefore;
    };
    for (const KindCase &kind : kKinds) {
        for (const Case c : {Case{1, 64}, Case{2, 128}}) {
            SCOPED_TRACE(std::string(kind.name) + ", reallocation " + std::to_string(c.growth));
            const int32_t live = tarflt::platform::LiveBlockCount();
            {
                LiveSession session(AsKind(tar, kind.compressed), TypeOf(kind.compressed));
                ASSERT_EQ(session.open, FLT_OPEN_OK);
                tarflt::platform::FailAllocationAfter(c.growth);
                const std::vector<host::Row> first = session.List();
                tarflt::platform::FailAllocationAfter(0);
                EXPECT_EQ(session.lastResult, 1);
                EXPECT_EQ(session.Failures(), 1u);
                ASSERT_EQ(first.size(), c.rowsBefore);
                EXPECT_EQ(session.proc().index.count, c.rowsBefore);
                EXPECT_EQ(session.proc().index.capacity, c.rowsBefore);

                const uint32_t last = static_cast<uint32_t>(c.rowsBefore - 1);
                for (uint32_t row : {0u, last}) {
                    Extraction e = session.Extract(row);
                    EXPECT_EQ(e.flag, 0);
                    EXPECT_EQ(e.bytes, Bytes(1 + row % 7, static_cast<uint8_t>(row % 251)));
                }
                Extraction refused = session.Extract(last + 1);
                EXPECT_EQ(refused.failures, 1u);
                EXPECT_TRUE(refused.bytes.empty());

                const std::vector<host::Row> rest = session.List();
                EXPECT_EQ(session.lastResult, 0);
                ASSERT_EQ(first.size() + rest.size(), static_cast<size_t>(kMembers));
                EXPECT_EQ(rest.front().texts[0], "m" + std::to_string(c.rowsBefore));
                for (uint32_t row = 0; row < kMembers; row += 13) {
                    Extraction e = session.Extract(row);
                    EXPECT_EQ(e.bytes, Bytes(1 + row % 7, static_cast<uint8_t>(row % 251)))
                        << "row " << row;
                }
            }
            EXPECT_EQ(tarflt::platform::LiveBlockCount(), live);
        }
    }
}

// Guards: an extraction allocates nothing, so a memory layer that refuses
// every further block does not disturb it.
TEST(RobustnessAllocation, ExtractionNeedsNoAllocation) {
    for (const KindCase &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const Bytes file = AsKind(SmallTar(), kind.compressed);
        const SessionResult ref = RunSession(file, TypeOf(kind.compressed));
        HostBehaviour b;
        b.extract.refuseAllocations = true;
        const SessionResult s = RunSession(file, TypeOf(kind.compressed), b);
        ExpectSound(s, ref, SmallTar(), "allocations refused while extracting");
        ASSERT_EQ(s.extractions.size(), ref.rows.size());
        for (const Extraction &e : s.extractions) {
            EXPECT_EQ(e.allocations, 0u);
            EXPECT_EQ(e.flag, 0);
            EXPECT_EQ(e.failures, 0u);
        }
    }
}

// ---- save data the filter never wrote -----------------------------------

// Save data as a host might hand back: stale, made up or damaged.
// kStart stands for the start of the decoded content (0 plain, 3 compressed).
constexpr uint32_t kStart = 0xC0FFEE00u;
struct SaveCase {
    const char *what;
    uint32_t base, offset;
    uint16_t entry;
};
const SaveCase kSaveCases[] = {
    {"all ones", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF},
    {"start, huge offset", kStart, 0xFFFFFFF0u, 0},
    {"inside member data", 700, 0, 2},
    {"entry number past the rows", kStart, 0, 100},
    {"entry number at the index limit", kStart, 0, 32767},
    {"base past the end", 1u << 24, 5, 1},
    {"odd offset", 3, 77, 1},
    {"start of the file, not of the content", 0, 0, 1},
};

void PutSave(uint8_t *raw, uint32_t base, uint32_t offset, uint16_t entry) {
    for (int i = 0; i < 4; ++i) {
        raw[i] = static_cast<uint8_t>(base >> (8 * i));
        raw[4 + i] = static_cast<uint8_t>(offset >> (8 * i));
    }
    raw[8] = static_cast<uint8_t>(entry);
    raw[9] = static_cast<uint8_t>(entry >> 8);
}

// Extracts every row below `count` (and a few past it) and checks: the rows
// of `ref` keep their exact bytes, other rows either extract or are refused
// with nothing written, and every flag is 0 or 1.
void ExpectExtractionsSound(LiveSession &session, const SessionResult &ref, uint32_t count) {
    std::vector<uint32_t> rows;
    for (uint32_t row = 0; row < std::min<uint32_t>(count, 24); ++row) rows.push_back(row);
    for (uint32_t extra : {count - 1, count, count + 1, 65535u, 65536u, 0xFFFFFFFFu})
        rows.push_back(extra);
    for (uint32_t row : rows) {
        SCOPED_TRACE("row " + std::to_string(row));
        Extraction e = session.Extract(row);
        if (e.failures != 0) {
            EXPECT_EQ(e.flag, 0);
            EXPECT_TRUE(e.bytes.empty());
            continue;
        }
        EXPECT_TRUE(e.flag == 0 || e.flag == 1) << e.flag;
        if (row < ref.rows.size()) {
            EXPECT_EQ(e.flag, 0);
            EXPECT_EQ(e.bytes, ref.extractions[row].bytes);
        }
    }
}

// Guards: whatever save data the host restores, the listing neither crashes
// nor runs without end, and the rows listed before keep their positions.
// Save data that name no row boundary of the archive under their row number
// are refused (routine 20) instead of numbering rows that were never
// recorded: the index keeps exactly the rows it had.
TEST(RobustnessSaveData, MadeUpSaveDataIsHarmless) {
    for (const KindCase &kind : kKinds) {
        const Bytes file = AsKind(SmallTar(), kind.compressed);
        const SessionResult ref = RunSession(file, TypeOf(kind.compressed));
        for (const SaveCase &c : kSaveCases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.what);
            const int32_t live = tarflt::platform::LiveBlockCount();
            {
                LiveSession session(file, TypeOf(kind.compressed));
                ASSERT_EQ(session.List().size(), ref.rows.size());
                uint8_t raw[FLT_SAVE_DATA_SIZE];
                const uint32_t start = kind.compressed ? 3u : 0u;
                PutSave(raw, c.base == kStart ? start : c.base, c.offset, c.entry);
                session.SetData(raw);
                const uint32_t failures = session.Failures();
                const std::vector<host::Row> again = session.List(16);
                if (c.entry == 100 || c.entry == 32767) {
                    // The start of the content is row 0's, not row 100's.
                    EXPECT_TRUE(again.empty());
                    EXPECT_EQ(session.lastResult, 1);
                    EXPECT_EQ(session.Failures(), failures + 1);
                }
                const uint32_t count = session.proc().index.count;
                EXPECT_EQ(count, ref.rows.size());
                ExpectExtractionsSound(session, ref, count);
            }
            EXPECT_EQ(tarflt::platform::LiveBlockCount(), live);
        }
    }
}

// Guards: random save data, handed over between listing calls at random
// moments, never crash the filter, leak a block, or move a row the index
// already holds.
TEST(RobustnessSaveData, RandomSaveDataBetweenCalls) {
    const uint32_t rounds = static_cast<uint32_t>(150 / Stride());
    uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    for (const KindCase &kind : kKinds) {
        const Bytes file = AsKind(SmallTar(), kind.compressed);
        const SessionResult ref = RunSession(file, TypeOf(kind.compressed));
        for (uint32_t round = 0; round < rounds; ++round) {
            SCOPED_TRACE(std::string(kind.name) + " round " + std::to_string(round));
            const int32_t live = tarflt::platform::LiveBlockCount();
            {
                LiveSession session(file, TypeOf(kind.compressed));
                ASSERT_EQ(session.List().size(), ref.rows.size());
                for (int step = 0; step < 3; ++step) {
                    uint8_t raw[FLT_SAVE_DATA_SIZE];
                    const uint32_t r = next();
                    // Bases near the file and at real restart points as well
                    // as anywhere; small and huge offsets and entry numbers.
                    const uint32_t base = r % 3 == 0   ? next()
                                          : r % 3 == 1 ? next() % static_cast<uint32_t>(file.size() + 64)
                                                       : (kind.compressed ? 3u : 0u);
                    const uint32_t offset = (r >> 4) % 2 == 0 ? next() % 4096u : next();
                    const uint16_t entry = static_cast<uint16_t>(
                        (r >> 6) % 2 == 0 ? next() % 16u : next());
                    PutSave(raw, base, offset, entry);
                    session.SetData(raw);
                    session.List(4, (r >> 8) % 2 == 0);
                    EXPECT_LE(session.proc().index.count, session.proc().index.capacity);
                }
                ExpectExtractionsSound(session, ref, session.proc().index.count);
            }
            EXPECT_EQ(tarflt::platform::LiveBlockCount(), live);
            if (HasFailure()) return;
        }
    }
}

// Regression: a host read of a code group that delivered fewer bytes than
// asked (but not none) was taken as the whole group, so the clear code that
// followed dropped the wrong bytes and the member "big" was extracted with
// damaged bytes (read 1326 of this session gives 1 byte).
TEST(RobustnessRegression, CompressedShortGroupReadKeepsDecodingExact) {
    const Bytes file = SmallTarZ();
    const SessionResult ref = RunSession(file, FLT_TYPE_COMPRESS);
    HostBehaviour b;
    b.session.inputFaults.shortReadAt = 1326;
    b.session.inputFaults.shortReadBytes = 1;
    const SessionResult s = RunSession(file, FLT_TYPE_COMPRESS, b);
    ExpectSound(s, ref, SmallTar(), "read 1326 gives 1 byte");
}

}  // namespace

// Regression: once the host's tell failed, every later position was
// 0xFFFFFFFF, and a positioning at 0xFFFFFFFF while the reader already stood
// "there" did nothing; row 1 of this archive was then extracted from where
// the host stream stood after row 0, the header of the directory that
// follows, and the extraction wrote nothing and reported success. Now such a
// position always starts again at 0xFFFFFFFF and finds nothing, and the
// listing fails after row 0, as no position names the place after it: row 1
// is never listed, and row 0 still extracts exactly.
TEST(RobustnessRegression, LostPositionIsNotExtractedAsSuccess) {
    std::vector<support::TarMember> m(3);
    m[0].name = "first";
    m[0].data = Text(512, 5);
    m[1].name = "dir/";
    m[1].typeflag = '5';
    m[2].name = "second";
    m[2].data = Text(100, 6);
    const Bytes file = support::MakeTar(m);
    const SessionResult ref = RunSession(file, FLT_TYPE_TAR);
    ASSERT_EQ(ref.rows.size(), 2u);
    HostBehaviour b;
    b.session.inputFaults.failTellAt = 2;  // the open's tell works, every later one fails
    const SessionResult s = RunSession(file, FLT_TYPE_TAR, b);
    ASSERT_EQ(s.rows.size(), 1u);
    ExpectSound(s, ref, file, "tell fails from its second call");
}

// Regression: a host whose tell fails after the open made the save data after
// a row the position 0xFFFFFFFF, which the next call matched with the header
// position of that row (0xFFFFFFFF as well) and so took the row as just
// passed over: three files listed two a call came as a, b, then b again
// under row number 2 without a read. A place that only a failed tell names
// now ends the listing with a failure after the row before it, whose save
// data name that row's own header, so a further call lists it again and
// fails the same way; no row ever comes under another number.
TEST(RobustnessRegression, FailedTellIsNoPlaceToResumeFrom) {
    std::vector<support::TarMember> m(3);
    for (size_t i = 0; i < m.size(); ++i) {
        m[i].name = std::string(1, static_cast<char>('a' + i));
        m[i].data = Text(100, static_cast<uint8_t>(7 + i));
    }
    const Bytes file = support::MakeTar(m);
    support::SessionOptions options;
    options.inputFaults.failTellAt = 2;  // the open's tell works, every later one fails
    support::ArchiveSession s(support::LinkedPlugin(), file, FLT_TYPE_TAR, "archive", options);
    ASSERT_TRUE(s.opened());
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        const size_t rowsBefore = s.recorder.rows.size();
        const uint32_t failuresBefore = s.recorder.failures;
        EXPECT_EQ(s.session.ListPage(2), 1);
        EXPECT_EQ(s.recorder.failures, failuresBefore + 1);
        ASSERT_EQ(s.recorder.rows.size(), rowsBefore + 1)
            << testing::PrintToString(support::DescribeRows(s.recorder.rows));
        EXPECT_EQ(s.recorder.rows.back().texts.at(0), "a");
        const StreamSaveData saved = s.SaveData();
        EXPECT_EQ(saved.pos.base, 0u);
        EXPECT_EQ(saved.pos.offset, 0u);
        EXPECT_EQ(saved.entryNumber, 0u);
    }
    // Row 0 lies before the lost place and extracts exactly.
    const support::ExtractOutcome a = s.Extract(0);
    EXPECT_EQ(a.flag, 0u);
    EXPECT_EQ(a.failures, 0u);
    EXPECT_EQ(a.bytes, m[0].data);
    const support::ExtractOutcome b = s.Extract(1);
    EXPECT_TRUE(b.flag != 0 || b.failures != 0) << "row 1 was never listed";
}
