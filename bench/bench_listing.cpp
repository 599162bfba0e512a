// In-process benchmarks of the listing and extraction paths, on the files
// of bench/corpus held in memory:
//  - header decoding and row emission through FltStreamRead, plain and
//    compressed, with a host whose routines only count;
//  - FltDoSpecial of one member after the listing;
//  - extraction of the last member of the four-member .tar.Z after the
//    listing (the reader begins at the restart point nearest before its
//    header) against decoding the file from its start, and the positioning
//    alone against decoding up to the same header.
//
// The corpus folder is TARFLT_BENCH_CORPUS, else build/bench-corpus below
// the working folder or its parent; a benchmark whose file is missing
// reports that and is skipped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plugin.h"
#include "reader/reader.h"
#include "streams.h"
#include "tar/tar.h"
#include "lzw_encoder.h"
#include "tar_writer.h"
#include "tarflt.h"

namespace {

constexpr uint32_t kGoOn = 0;
constexpr uint16_t kListChunk = 512;      // the listing's read size
constexpr uint16_t kExtractChunk = 8192;  // the extraction's read size

// ---- corpus files, read once ----

std::string CorpusPath(const std::string &name) {
    if (const char *dir = std::getenv("TARFLT_BENCH_CORPUS")) return std::string(dir) + "/" + name;
    for (const char *dir : {"build/bench-corpus", "../build/bench-corpus"}) {
        std::string path = std::string(dir) + "/" + name;
        if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
            std::fclose(f);
            return path;
        }
    }
    return "build/bench-corpus/" + name;
}

// The bytes of a corpus file, or null when it cannot be read.
const std::vector<uint8_t> *CorpusFile(const std::string &name) {
    static std::map<std::string, std::vector<uint8_t>> files;
    auto it = files.find(name);
    if (it == files.end()) {
        std::vector<uint8_t> bytes;
        if (!host::ReadWholeFile(CorpusPath(name), &bytes) || bytes.empty()) return nullptr;
        it = files.emplace(name, std::move(bytes)).first;
    }
    return &it->second;
}

// ---- a host whose routines only count ----

struct Sink {
    uint64_t rows = 0, texts = 0, values = 0;
    bool ended = false;
    uint32_t failures = 0;
    uint64_t stopAfter = 0;  // when not 0: the listing stops after this many rows
};
Sink gSink;  // the benchmarks run one at a time

int32_t FLT_CALL Status(uint32_t code, uint32_t, uint32_t, uint32_t) {
    if (code == FLT_STATUS_ROW) ++gSink.rows;
    if (code == FLT_STATUS_END) gSink.ended = true;
    return code == FLT_STATUS_ROW && gSink.rows == gSink.stopAfter ? 1 : kGoOn;
}
int32_t FLT_CALL Value(const uint32_t *value, uint32_t, uint32_t) {
    gSink.values += *value != 0;
    return 0;
}
int32_t FLT_CALL Text(const char *text, uint32_t length, uint32_t, uint32_t, uint32_t) {
    gSink.texts += length != 0 && text[0] != 0;
    return 0;
}
int32_t FLT_CALL Plain(uint32_t, uint32_t) { return 0; }
int32_t FLT_CALL Section(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int32_t FLT_CALL Name(const char *, uint32_t, uint32_t) { return 0; }
int32_t FLT_CALL Failed(uint32_t, uint32_t, uint32_t) {
    ++gSink.failures;
    return 0;
}
int32_t FLT_CALL Attribute(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int32_t FLT_CALL Column(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int32_t FLT_CALL Format(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
uint16_t FLT_CALL Progress(uint32_t, uint32_t) { return 0; }

template <typename Fn>
FltRoutine AsRoutine(Fn fn) {
    return reinterpret_cast<FltRoutine>(fn);
}

// A plain output stream that counts the bytes written and keeps none.
struct CountingOut {
    HostStream ops;
    uint64_t bytes = 0;
};
int32_t FLT_CALL OutReserved(HostStream *) { return 0; }
int32_t FLT_CALL OutRead(HostStream *, void *, uint32_t, uint32_t *got) {
    *got = 0;
    return -1;
}
int32_t FLT_CALL OutWrite(HostStream *s, const void *buffer, uint32_t count, uint32_t *written) {
    auto *out = reinterpret_cast<CountingOut *>(s);
    benchmark::DoNotOptimize(buffer);
    out->bytes += count;
    *written = count;
    return 0;
}
int32_t FLT_CALL OutSeek(HostStream *, uint32_t, uint32_t) { return -1; }
int32_t FLT_CALL OutTell(HostStream *, uint32_t *) { return -1; }

// An input stream over bytes held elsewhere: no copy per open.
struct SpanIn {
    HostStream ops;
    const uint8_t *data;
    uint32_t size;
    uint32_t pos = 0;
};
int32_t FLT_CALL InRead(HostStream *s, void *buffer, uint32_t count, uint32_t *got) {
    auto *in = reinterpret_cast<SpanIn *>(s);
    uint32_t left = in->pos < in->size ? in->size - in->pos : 0;
    uint32_t take = count < left ? count : left;
    if (take != 0) std::memcpy(buffer, in->data + in->pos, take);
    in->pos += take;
    *got = take;
    return 0;
}
int32_t FLT_CALL InSeek(HostStream *s, uint32_t origin, uint32_t offset) {
    auto *in = reinterpret_cast<SpanIn *>(s);
    if (origin == 0) in->pos = offset;
    else if (origin == 1) in->pos += offset;
    else return -1;
    return 0;
}
int32_t FLT_CALL InTell(HostStream *s, uint32_t *position) {
    *position = reinterpret_cast<SpanIn *>(s)->pos;
    return 0;
}

// One opened file: the record, the input stream over the file's bytes and
// the section declared.
class Opened {
public:
    // Over bytes in memory.
    Opened(const std::vector<uint8_t> &bytes, bool compressed)
        : span_{{OutReserved, InRead, OutWrite, InSeek, InTell}, bytes.data(),
                static_cast<uint32_t>(bytes.size())} {
        Open(&span_.ops, compressed);
    }
    // Over a host stream of the caller's.
    Opened(HostStream *in, bool compressed) { Open(in, compressed); }
    void Open(HostStream *in, bool compressed) {
        in_ = in;
        proc_ = FltAllocProc();
        uint32_t local = 0;
        FltSetUser(1, 2, proc_);
        FltLocalUp(0, &local, proc_);
        FltSetSoRtn(FLT_RTN_STATUS, AsRoutine(&Status), proc_);
        FltSetSoRtn(FLT_RTN_VALUE, AsRoutine(&Value), proc_);
        FltSetSoRtn(FLT_RTN_TEXT_FIRST, AsRoutine(&Text), proc_);
        FltSetSoRtn(FLT_RTN_TEXT_MORE, AsRoutine(&Text), proc_);
        FltSetSoRtn(FLT_RTN_COLUMNS_BEGIN, AsRoutine(&Plain), proc_);
        FltSetSoRtn(FLT_RTN_COLUMNS_END, AsRoutine(&Plain), proc_);
        FltSetSoRtn(FLT_RTN_SECTION, AsRoutine(&Section), proc_);
        FltSetSoRtn(FLT_RTN_SECTION_NAME, AsRoutine(&Name), proc_);
        FltSetSoRtn(FLT_RTN_FAILED, AsRoutine(&Failed), proc_);
        FltSetSoRtn(FLT_RTN_ATTRIBUTE, AsRoutine(&Attribute), proc_);
        FltSetSoRtn(FLT_RTN_COLUMN, AsRoutine(&Column), proc_);
        FltSetSoRtn(FLT_RTN_FORMAT, AsRoutine(&Format), proc_);
        OpenFileInfo info{};
        uint16_t type = compressed ? FLT_TYPE_COMPRESS : FLT_TYPE_TAR;
        opened_ = FltStreamOpen(in_, type, "bench", &info, proc_) == FLT_OPEN_OK;
        if (opened_) FltStreamSection(in_, proc_);
    }
    ~Opened() {
        if (opened_) FltStreamClose(in_, proc_);
        FltFreeProc(proc_);
    }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;

    bool ok() const { return opened_; }
    FilterProc *proc() { return proc_; }
    HostStream *stream() { return in_; }

    // Lists the whole archive in one FltStreamRead call (or up to row
    // `stopAfter`); the rows emitted.
    uint64_t ListAll(uint64_t stopAfter = 0) {
        gSink = Sink();
        gSink.stopAfter = stopAfter;
        FltStreamRead(in_, proc_);
        return gSink.rows;
    }
    // Extracts listed row `row`; the bytes written, or -1 on a failure.
    int64_t Extract(uint32_t row) {
        CountingOut out{{OutReserved, OutRead, OutWrite, OutSeek, OutTell}};
        FltMemHandle request = host::NewExtractRequest(&out.ops, row);
        uint16_t failed = 1;
        FltDoSpecial(in_, request, &Progress, 0, &failed, 0, proc_);
        host::FreeExtractRequest(request);
        return failed == 0 ? static_cast<int64_t>(out.bytes) : -1;
    }

private:
    SpanIn span_{};
    HostStream *in_ = nullptr;
    FilterProc *proc_ = nullptr;
    bool opened_ = false;
};

// Header decoding and row emission: a whole listing in one call.
void BM_ListAll(benchmark::State &state, const char *name, bool compressed) {
    const std::vector<uint8_t> *bytes = CorpusFile(name);
    if (!bytes) return state.SkipWithError("corpus file missing: run bench/corpus");
    uint64_t rows = 0;
    for (auto _ : state) {
        Opened f(*bytes, compressed);
        if (!f.ok()) return state.SkipWithError("open refused");
        rows = f.ListAll();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes->size()));
}
BENCHMARK_CAPTURE(BM_ListAll, small20000_tar, "small-20000.tar", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListAll, small20000_tarZ, "small-20000.tar.Z", true)->Unit(benchmark::kMillisecond);
// A million rows, nothing to decode or pass over but their headers: the
// cost of a row itself.
BENCHMARK_CAPTURE(BM_ListAll, empty1000000_tar, "empty-1000000.tar", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListAll, empty1000000_tarZ, "empty-1000000.tar.Z", true)->Unit(benchmark::kMillisecond);

// Hard links against files: 30,000 rows each, listed from memory. A link's
// row looks its target up in the row table by path hash, so the three
// listings should take about the same time; a search through the rows
// would make the links' listing quadratic.
//   files: 30,000 empty files
//   links_to_one: one file and 29,999 links to it
//   links_to_many: 1,000 files and 29,000 links, each to one of them
const std::vector<uint8_t> &LinkArchive(int kind) {
    static std::map<int, std::vector<uint8_t>> made;
    auto it = made.find(kind);
    if (it != made.end()) return it->second;
    constexpr int kRows = 30000;
    const int files = kind == 0 ? kRows : kind == 1 ? 1 : 1000;
    std::vector<support::TarMember> members;
    members.reserve(kRows);
    auto fileName = [](int i) { return "some/folder/file-" + std::to_string(i) + ".txt"; };
    for (int i = 0; i < kRows; ++i) {
        support::TarMember m;
        if (i < files) {
            m.name = fileName(i);
        } else {
            m.name = "some/folder/link-" + std::to_string(i) + ".txt";
            m.typeflag = '1';
            const std::string target = fileName(i % files);
            m.tweak = [target](uint8_t *b) { std::memcpy(b + 157, target.data(), target.size()); };
        }
        members.push_back(std::move(m));
    }
    return made.emplace(kind, support::MakeTar(members)).first->second;
}

void BM_ListLinks(benchmark::State &state, int kind) {
    const std::vector<uint8_t> &bytes = LinkArchive(kind);
    uint64_t rows = 0;
    for (auto _ : state) {
        Opened f(bytes, false);
        if (!f.ok()) return state.SkipWithError("open refused");
        rows = f.ListAll();
        if (rows != 30000) return state.SkipWithError("the archive does not list 30,000 rows");
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_ListLinks, files, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListLinks, links_to_one, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListLinks, links_to_many, 2)->Unit(benchmark::kMillisecond);

// The same through flthost's file stream, reading the file from the page
// cache: what the host's buffered reads add.
void BM_ListAllFromFile(benchmark::State &state, const char *name, bool compressed) {
    if (!CorpusFile(name)) return state.SkipWithError("corpus file missing: run bench/corpus");
    uint64_t rows = 0, reads = 0;
    for (auto _ : state) {
        host::FileStream file;
        if (!file.Open(CorpusPath(name))) return state.SkipWithError("cannot open");
        Opened f(file.stream(), compressed);
        if (!f.ok()) return state.SkipWithError("open refused");
        rows = f.ListAll();
        reads = file.counts.reads;
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["host_reads"] = static_cast<double>(reads);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(CorpusFile(name)->size()));
}
BENCHMARK_CAPTURE(BM_ListAllFromFile, small20000_tar, "small-20000.tar", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListAllFromFile, small20000_tarZ, "small-20000.tar.Z", true)->Unit(benchmark::kMillisecond);

// FltDoSpecial of one member after the listing: `which` 0 the first, 1 the
// middle, 2 the last row.
void BM_ExtractMember(benchmark::State &state, const char *name, bool compressed) {
    const std::vector<uint8_t> *bytes = CorpusFile(name);
    if (!bytes) return state.SkipWithError("corpus file missing: run bench/corpus");
    Opened f(*bytes, compressed);
    if (!f.ok()) return state.SkipWithError("open refused");
    uint64_t rows = f.ListAll();
    uint32_t row = state.range(0) == 0 ? 0 : state.range(0) == 1 ? static_cast<uint32_t>(rows / 2)
                                                                  : static_cast<uint32_t>(rows - 1);
    int64_t written = 0;
    for (auto _ : state) {
        written = f.Extract(row);
        if (written < 0) return state.SkipWithError("extraction failed");
    }
    state.counters["row"] = row;
    state.counters["member_bytes"] = static_cast<double>(written);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * written);
}
BENCHMARK_CAPTURE(BM_ExtractMember, small20000_tar, "small-20000.tar", false)
    ->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ExtractMember, small20000_tarZ, "small-20000.tar.Z", true)
    ->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// ---- the four-member .tar.Z: restart points against decoding from the start ----

// Decodes from the start of the content until `limit` decoded bytes (or the
// end); the bytes delivered. Counts the restart points passed (clear codes)
// into *restarts when given, and the longest run between two of them, in
// decoded bytes, into *longest.
uint64_t DecodeFromStart(Opened &f, uint64_t limit, uint64_t *restarts = nullptr,
                         uint64_t *longest = nullptr) {
    FilterProc *proc = f.proc();
    tarflt::LockStreamBuffers(proc);
    StreamPos start{3, 0};  // just past the three header bytes
    proc->reader.failed = 0;
    tarflt::PositionReader(start, kExtractChunk, proc);
    uint64_t total = 0, runStart = 0;
    uint32_t base = proc->reader.readerPos.base;
    while (total < limit && proc->reader.endOfInput == 0 && proc->reader.failed == 0) {
        uint64_t want = limit - total < kExtractChunk ? limit - total : kExtractChunk;
        total += tarflt::ReadDecoded(static_cast<uint16_t>(want), proc);
        if (restarts && proc->reader.readerPos.base != base) {
            base = proc->reader.readerPos.base;
            ++*restarts;
            uint64_t runStartNow = total - proc->reader.readerPos.offset;
            if (runStartNow - runStart > *longest) *longest = runStartNow - runStart;
            runStart = runStartNow;
        }
    }
    if (longest && total - runStart > *longest) *longest = total - runStart;
    tarflt::UnlockStreamBuffers(proc);
    return total;
}

// The header position recorded for `row`.
StreamPos RowPos(Opened &f, uint32_t row) {
    StreamPos pos{0, 0};
    tarflt::FindEntryPos(row, &pos, f.proc());
    return pos;
}

struct Big4 {
    const std::vector<uint8_t> *bytes = nullptr;
    uint64_t rows = 0;
    StreamPos last{0, 0};
    uint64_t lastHeaderAt = 0;  // decoded bytes before the last member's header
};

bool PrepareBig4(benchmark::State &state, Opened &f, Big4 *b) {
    if (!f.ok()) {
        state.SkipWithError("open refused");
        return false;
    }
    b->rows = f.ListAll();
    if (b->rows != 4) {
        state.SkipWithError("big4.tar.Z does not list four rows");
        return false;
    }
    b->last = RowPos(f, 3);
    // Four members of 32 MiB, each behind a 512-byte header.
    b->lastHeaderAt = 3ull * (32ull * 1024 * 1024 + 512);
    return true;
}

// Puts the reader where a listing that ended elsewhere leaves it: in the
// first run of the file, its code table filled with that run's entries.
void StandInTheFirstRun(Opened &f) {
    FilterProc *proc = f.proc();
    tarflt::LockStreamBuffers(proc);
    proc->reader.failed = 0;
    tarflt::PositionReader(StreamPos{3, 0}, kExtractChunk, proc);
    for (int i = 0; i < 8; ++i) tarflt::ReadDecoded(kExtractChunk, proc);
    tarflt::UnlockStreamBuffers(proc);
}

// Extraction of the last member after the listing: from the restart point
// nearest before its header (after decoding its run until the table is
// full, as the listing ended in another run), then its 32 MiB.
void BM_Big4ExtractLastAfterListing(benchmark::State &state) {
    Big4 b;
    b.bytes = CorpusFile("big4.tar.Z");
    if (!b.bytes) return state.SkipWithError("corpus file missing: run bench/corpus");
    Opened f(*b.bytes, true);
    if (!PrepareBig4(state, f, &b)) return;
    int64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        StandInTheFirstRun(f);
        state.ResumeTiming();
        written = f.Extract(3);
        if (written < 0) return state.SkipWithError("extraction failed");
    }
    state.counters["restart_skip_bytes"] = b.last.offset;
    state.counters["member_bytes"] = static_cast<double>(written);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * written);
}
BENCHMARK(BM_Big4ExtractLastAfterListing)->Unit(benchmark::kMillisecond);

// What a reader without restart points pays for the same member: decode the
// whole file from its start.
void BM_Big4DecodeWholeFromStart(benchmark::State &state) {
    Big4 b;
    b.bytes = CorpusFile("big4.tar.Z");
    if (!b.bytes) return state.SkipWithError("corpus file missing: run bench/corpus");
    Opened f(*b.bytes, true);
    if (!PrepareBig4(state, f, &b)) return;
    uint64_t total = 0, restarts = 0, longest = 0;
    for (auto _ : state) {
        restarts = longest = 0;
        total = DecodeFromStart(f, UINT64_MAX, &restarts, &longest);
    }
    state.counters["decoded_bytes"] = static_cast<double>(total);
    state.counters["clear_codes"] = static_cast<double>(restarts);
    state.counters["longest_run_bytes"] = static_cast<double>(longest);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_Big4DecodeWholeFromStart)->Unit(benchmark::kMillisecond);

// Reaching the last member's header alone, from where a listing that ended
// in another run leaves the reader...
void BM_Big4PositionAtLastHeader(benchmark::State &state) {
    Big4 b;
    b.bytes = CorpusFile("big4.tar.Z");
    if (!b.bytes) return state.SkipWithError("corpus file missing: run bench/corpus");
    Opened f(*b.bytes, true);
    if (!PrepareBig4(state, f, &b)) return;
    FilterProc *proc = f.proc();
    for (auto _ : state) {
        state.PauseTiming();
        StandInTheFirstRun(f);
        state.ResumeTiming();
        tarflt::LockStreamBuffers(proc);
        tarflt::PositionReader(b.last, kListChunk, proc);
        benchmark::DoNotOptimize(proc->reader.readerPos);
        tarflt::UnlockStreamBuffers(proc);
    }
    state.counters["restart_base"] = b.last.base;
    state.counters["restart_skip_bytes"] = b.last.offset;
}
BENCHMARK(BM_Big4PositionAtLastHeader)->Unit(benchmark::kMicrosecond);

// ...and from within the run of the header, its table at hand (a listing
// that ended in that run).
void BM_Big4PositionAtLastHeaderInItsRun(benchmark::State &state) {
    Big4 b;
    b.bytes = CorpusFile("big4.tar.Z");
    if (!b.bytes) return state.SkipWithError("corpus file missing: run bench/corpus");
    Opened f(*b.bytes, true);
    if (!PrepareBig4(state, f, &b)) return;
    FilterProc *proc = f.proc();
    const StreamPos early{b.last.base, 0};
    for (auto _ : state) {
        state.PauseTiming();
        tarflt::LockStreamBuffers(proc);
        proc->reader.failed = 0;
        tarflt::PositionReader(early, kListChunk, proc);
        tarflt::UnlockStreamBuffers(proc);
        state.ResumeTiming();
        tarflt::LockStreamBuffers(proc);
        tarflt::PositionReader(b.last, kListChunk, proc);
        benchmark::DoNotOptimize(proc->reader.readerPos);
        tarflt::UnlockStreamBuffers(proc);
    }
}
BENCHMARK(BM_Big4PositionAtLastHeaderInItsRun)->Unit(benchmark::kMicrosecond);

// ...and by decoding from the start of the file up to it.
void BM_Big4DecodeToLastHeaderFromStart(benchmark::State &state) {
    Big4 b;
    b.bytes = CorpusFile("big4.tar.Z");
    if (!b.bytes) return state.SkipWithError("corpus file missing: run bench/corpus");
    Opened f(*b.bytes, true);
    if (!PrepareBig4(state, f, &b)) return;
    uint64_t total = 0;
    for (auto _ : state) total = DecodeFromStart(f, b.lastHeaderAt);
    state.counters["decoded_bytes"] = static_cast<double>(total);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_Big4DecodeToLastHeaderFromStart)->Unit(benchmark::kMillisecond);

// ---- pax global headers ----

// 5,000 members of 2 KiB: `kind` 0 without 'g' headers, 1 with one before
// the first member, 2 with one before every member (5,000 members with 'g'
// headers: the kept points thin out to every 128th), plain or compressed
// (with a restart point about every 100 KiB).
constexpr int kGlobalRows = 5000;
const std::vector<uint8_t> &GlobalArchive(int kind, bool compressed) {
    static std::map<int, std::vector<uint8_t>> made;
    const int key = kind * 2 + (compressed ? 1 : 0);
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    std::vector<support::TarMember> members;
    auto global = [](const std::string &user) {
        support::TarMember g;
        g.name = "pax_global_header";
        g.typeflag = 'g';
        const std::string body = " uname=" + user + "\n";
        std::string record = std::to_string(body.size() + 2) + body;
        if (record.size() != body.size() + 2) record = std::to_string(body.size() + 3) + body;
        g.data.assign(record.begin(), record.end());
        return g;
    };
    for (int i = 0; i < kGlobalRows; ++i) {
        if (kind == 2 || (kind == 1 && i == 0)) members.push_back(global("user" + std::to_string(i)));
        support::TarMember m;
        m.name = "folder/file-" + std::to_string(i) + ".txt";
        m.data = support::Pattern(2048, static_cast<uint32_t>(i));
        members.push_back(std::move(m));
    }
    std::vector<uint8_t> tar = support::MakeTar(members);
    // A clear code whenever the table is full, as compress writes once its
    // ratio drops: restart points about every 100 KiB of the archive.
    support::LzwOptions lzw;
    lzw.clearWhenFull = true;
    if (compressed) tar = support::LzwCompress(tar, lzw);
    return made.emplace(key, std::move(tar)).first->second;
}

// What a host like `flthost extract --all` costs: one open, the listing,
// then every row extracted in order (`order` 0), or in reverse (1), where
// each extraction goes back.
void BM_GlobalsExtractAll(benchmark::State &state, int kind, bool compressed) {
    const std::vector<uint8_t> &bytes = GlobalArchive(kind, compressed);
    const bool reverse = state.range(0) == 1;
    int64_t total = 0;
    for (auto _ : state) {
        Opened f(bytes, compressed);
        if (!f.ok()) return state.SkipWithError("open refused");
        if (f.ListAll() != kGlobalRows) return state.SkipWithError("the archive does not list 5,000 rows");
        total = 0;
        for (uint32_t i = 0; i < kGlobalRows; ++i) {
            const int64_t written = f.Extract(reverse ? kGlobalRows - 1 - i : i);
            if (written != 2048) return state.SkipWithError("an extraction failed");
            total += written;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}
BENCHMARK_CAPTURE(BM_GlobalsExtractAll, none_tar, 0, false)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GlobalsExtractAll, one_tar, 1, false)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GlobalsExtractAll, every_tar, 2, false)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GlobalsExtractAll, none_tarZ, 0, true)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GlobalsExtractAll, one_tarZ, 1, true)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GlobalsExtractAll, every_tarZ, 2, true)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A listing resumed in a new open from the save data of the last row: the
// open first reads the members before it, from the archive's start, for the
// 'g' headers among them.
void BM_GlobalsResumeInNewOpen(benchmark::State &state, int kind, bool compressed) {
    const std::vector<uint8_t> &bytes = GlobalArchive(kind, compressed);
    uint8_t saved[FLT_SAVE_DATA_SIZE] = {};
    {
        Opened first(bytes, compressed);
        if (!first.ok() || first.ListAll(kGlobalRows - 1) != kGlobalRows - 1)
            return state.SkipWithError("the listing did not stop at the last row");
        FltGetData(saved, first.proc());
    }
    for (auto _ : state) {
        Opened f(bytes, compressed);
        if (!f.ok()) return state.SkipWithError("open refused");
        FltSetData(saved, f.proc());
        if (f.ListAll() != 1) return state.SkipWithError("the resumed listing gave no row");
    }
}
BENCHMARK_CAPTURE(BM_GlobalsResumeInNewOpen, none_tar, 0, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GlobalsResumeInNewOpen, every_tar, 2, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GlobalsResumeInNewOpen, none_tarZ, 0, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GlobalsResumeInNewOpen, every_tarZ, 2, true)->Unit(benchmark::kMicrosecond);

}  // namespace
