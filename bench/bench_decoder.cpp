// In-process benchmark of the LZW decoder behind the positioned reader: a
// whole .Z file held in memory is decoded through ReadDecoded in reads of
// 8192 bytes (the extraction's read size), and the figure is decoded MB/s.
//
// Files: text64.Z and exe64.Z (compress -b 16 of 64 MiB of text-like and
// executable-like data), their -b12 forms, random16.Z, logs64.Z (a server's
// log lines) and zeros64.Z (zero bytes: the longest strings), from the corpus
// folder of bench/corpus (TARFLT_BENCH_CORPUS, else build/bench-corpus).
// When the corpus is missing, 64 MiB of text-like and executable-like data
// are generated here from fixed seeds and compressed with the tests' LZW
// encoder. Before timing, each decode is checked against the original once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lzw_encoder.h"
#include "reader/reader.h"
#include "streams.h"
#include "tarflt.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kReadSize = 8192;      // the extraction's read size
constexpr size_t kGenerated = 64u << 20;  // fallback corpus size

std::string CorpusDir() {
    if (const char *dir = std::getenv("TARFLT_BENCH_CORPUS")) return dir;
    for (const char *dir : {"build/bench-corpus", "../build/bench-corpus"}) {
        std::string probe = std::string(dir) + "/text64.Z";
        if (std::FILE *f = std::fopen(probe.c_str(), "rb")) {
            std::fclose(f);
            return dir;
        }
    }
    return "";
}

// splitmix64, fully specified so the fallback data is the same everywhere.
struct Rng {
    uint64_t s;
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

Bytes GenerateText(size_t size) {
    Rng rng{1};
    std::vector<std::string> words;
    for (int i = 0; i < 5000; ++i) {
        std::string w;
        for (uint32_t k = 0, len = 1 + rng.Below(10); k < len; ++k)
            w.push_back(static_cast<char>('a' + rng.Below(26)));
        words.push_back(w);
    }
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        uint32_t r = rng.Below(5000);
        const std::string &w = words[r * rng.Below(5000) / 5000];  // favours the first words
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(rng.Below(11) == 0 ? '\n' : ' ');
    }
    out.resize(size);
    return out;
}

Bytes GenerateExecutable(size_t size) {
    Rng rng{2};
    static const uint8_t kPrologue[] = {0x55, 0x89, 0xE5, 0x83, 0xEC, 0x18, 0x8B, 0x45, 0x08};
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        switch (rng.Below(5)) {
            case 0:
                for (int k = 0; k < 4; ++k)
                    out.push_back(k == 0 ? static_cast<uint8_t>(rng.Below(64)) : 0);
                break;
            case 1:
                out.insert(out.end(), kPrologue, kPrologue + 2 + rng.Below(7));
                break;
            case 2:
                out.insert(out.end(), 1 + rng.Below(24), 0);
                break;
            case 3:  // a call with a nearby relative address
                out.push_back(0xE8);
                out.push_back(static_cast<uint8_t>(rng.Below(256)));
                out.push_back(static_cast<uint8_t>(rng.Below(4)));
                out.push_back(0);
                out.push_back(0);
                break;
            default:
                out.push_back(static_cast<uint8_t>(rng.Below(256)));
        }
    }
    out.resize(size);
    return out;
}

struct Sample {
    Bytes compressed;
    Bytes original;
};

// The compressed file and its original, read or made once.
const Sample *GetSample(const std::string &name) {
    static std::map<std::string, Sample> samples;
    auto it = samples.find(name);
    if (it != samples.end()) return &it->second;
    Sample s;
    const std::string dir = CorpusDir();
    if (!dir.empty()) {
        std::string plain = name.substr(0, name.find_first_of("-."));
        if (!host::ReadWholeFile(dir + "/" + name, &s.compressed) ||
            !host::ReadWholeFile(dir + "/" + plain, &s.original))
            return nullptr;
    } else if (name == "text64.Z" || name == "exe64.Z") {
        s.original = name == "text64.Z" ? GenerateText(kGenerated) : GenerateExecutable(kGenerated);
        s.compressed = support::LzwCompress(s.original);
    } else {
        return nullptr;
    }
    return &samples.emplace(name, std::move(s)).first->second;
}

// A FilterProc set up as the open leaves it for a compressed stream.
struct Reader {
    host::MemoryStream stream;
    FilterProc *proc = nullptr;

    explicit Reader(const Bytes &file) : stream(file) {
        proc = FltAllocProc();
        proc->reader.inStream = stream.stream();
        proc->reader.compressed = 1;
        proc->reader.lzw.blockMode = (file[2] & 0x80) != 0;
        proc->reader.lzw.maxBits = static_cast<int16_t>(file[2] & 0x1F);
        proc->reader.lzw.width = 9;
        proc->reader.lzw.firstFree = proc->reader.lzw.blockMode ? 257 : 256;
        if (!tarflt::AllocateStreamBuffers(proc)) std::abort();
        tarflt::LockStreamBuffers(proc);
    }
    ~Reader() {
        tarflt::UnlockStreamBuffers(proc);
        tarflt::ReleaseStreamBuffers(proc);
        FltFreeProc(proc);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Decodes the whole file from the start; calls `sink` on every piece.
    template <typename Sink>
    size_t DecodeAll(Sink &&sink) {
        proc->reader.readerPos = {0, 0};  // forces a restart at the first code
        proc->reader.failed = 0;
        tarflt::PositionReader({3, 0}, kReadSize, proc);
        if (proc->reader.failed != 0) return 0;
        size_t total = 0;
        for (;;) {
            uint16_t got = tarflt::ReadDecoded(kReadSize, proc);
            sink(proc->reader.ioBuffer, got, total);
            total += got;
            if (got < kReadSize) break;
        }
        return total;
    }
};

void BM_DecodeLzw(benchmark::State &state, const char *name) {
    const Sample *sample = GetSample(name);
    if (sample == nullptr) {
        state.SkipWithError("corpus file missing (run bench/corpus)");
        return;
    }
    Reader reader(sample->compressed);
    bool same = true;
    size_t total = reader.DecodeAll([&](const uint8_t *p, uint16_t n, size_t at) {
        if (at + n > sample->original.size() || std::memcmp(p, sample->original.data() + at, n) != 0)
            same = false;
    });
    if (!same || total != sample->original.size() || reader.proc->reader.failed != 0) {
        state.SkipWithError("decoded bytes differ from the original");
        return;
    }
    size_t decoded = 0;
    for (auto _ : state) {
        decoded += reader.DecodeAll([](const uint8_t *p, uint16_t, size_t) {
            benchmark::DoNotOptimize(p);
        });
    }
    state.SetBytesProcessed(static_cast<int64_t>(decoded));
    state.counters["reads/MiB"] =
        static_cast<double>(reader.stream.counts.reads) /
        (static_cast<double>(decoded + total) / (1 << 20));
}

BENCHMARK_CAPTURE(BM_DecodeLzw, text64_b16, "text64.Z")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeLzw, exe64_b16, "exe64.Z")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeLzw, text64_b12, "text64-b12.Z")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeLzw, exe64_b12, "exe64-b12.Z")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeLzw, random16_b16, "random16.Z")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeLzw, logs64_b16, "logs64.Z")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeLzw, zeros64_b16, "zeros64.Z")->Unit(benchmark::kMillisecond);

}  // namespace
