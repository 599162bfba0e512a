// Writes the seed corpora of the fuzz targets from the fixture makers of
// tests/support and from real archives given on the command line.
//
//   fuzz_seeds OUTDIR [FILE...]
//
// OUTDIR/fuzz_host/ gets host control bytes followed by a file: plain tar
// archives in the three header forms, the same archives compressed with
// several code widths and clear-code placements, and compressed files that
// hold no tar archive, each under a few host behaviours. OUTDIR/fuzz_decoder/
// gets decoder control bytes followed by compressed bodies. FILEs ending in
// .tar are taken as plain archives, those ending in .Z as compressed files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lzw_encoder.h"
#include "streams.h"
#include "tar_records.h"
#include "tar_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr size_t kHostControlBytes = 32;
constexpr uint8_t kSelectTar = 0, kSelectCompress = 3;

struct Writer {
    fs::path dir;
    int count = 0;
    void Put(const std::string &name, const Bytes &bytes) {
        fs::path path = dir / (std::to_string(count++) + "-" + name);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
};

// Host behaviours the seeds are written under; byte offsets as fuzz_host
// reads its control bytes.
struct HostPlan {
    const char *name;
    uint8_t answer;       // routine 5 answers: all bits this value
    uint8_t save;         // take after / restore before
    uint8_t extract;      // listed rows to extract
    uint8_t progressStop;
    uint8_t readCalls;
};
constexpr HostPlan kPlans[] = {
    {"plain", 0x00, 0x00, 0x03, 0, 8},
    {"row-by-row", 0xFF, 0x31, 0x07, 0, 20},
    {"stop-progress", 0x00, 0x00, 0x02, 2, 3},
};

Bytes HostSeed(uint8_t selector, const HostPlan &plan, const Bytes &file) {
    Bytes c(kHostControlBytes, 0);
    c[0] = selector;
    for (int i = 2; i < 6; ++i) c[static_cast<size_t>(i)] = plan.answer;
    c[6] = plan.save;
    c[18] = plan.extract;
    c[23] = plan.progressStop;
    c[30] = plan.readCalls;
    c[31] = 12;  // the file name's length
    c.insert(c.end(), file.begin(), file.end());
    return c;
}

// The decoder's flag selector for a header's flags, or -1 when the open
// refuses the width.
int DecoderSelector(uint8_t flags) {
    int width = flags & 0x1F;
    if (width < 10 || width > 16 || (width & 1) != 0) return -1;
    int selector = (width - 10) / 2;
    if ((flags & 0x80) == 0) selector |= 4;
    return selector | (flags & 0x60);
}

Bytes DecoderSeed(const Bytes &file, uint8_t pattern) {
    int selector = DecoderSelector(file[2]);
    static constexpr uint8_t kOps[][4] = {
        {0, 0, 0, 20}, {3, 1, 0, 7}, {2, 0, 0, 255}, {0, 3, 0, 1},
        {1, 3, 0, 4},  {0, 2, 0, 60}, {2, 0, 0, 16}, {3, 5, 0, 200},
    };
    Bytes c = {static_cast<uint8_t>(selector), pattern,
               static_cast<uint8_t>(sizeof kOps / sizeof kOps[0]), 0};
    for (const auto &op : kOps) c.insert(c.end(), op, op + 4);
    c.insert(c.end(), file.begin() + 3, file.end());
    return c;
}

Bytes Text(size_t length) {
    Bytes out;
    const std::string words = "the quick brown fox jumps over the lazy dog; ";
    while (out.size() < length) out.push_back(static_cast<uint8_t>(words[out.size() % words.size()]));
    return out;
}

std::vector<Bytes> Archives() {
    using support::TarMember;
    std::vector<Bytes> out;
    TarMember dir{.name = "a/", .typeflag = '5'};
    TarMember small{.name = "a/x", .data = Text(1000), .mtime = 1234567890};
    TarMember link{.name = "a/y", .typeflag = '2'};
    out.push_back(support::MakeTar({dir, small, link}));
    TarMember big{.name = "big", .data = Text(20000), .mtime = 951827696};
    TarMember prefixed{.name = "doc/readme", .prefix = "usr/share", .data = Text(100)};
    out.push_back(support::MakeTar({big, prefixed}));
    TarMember gnu = small;
    gnu.format = TarMember::OldGnu;
    TarMember v7 = small;
    v7.format = TarMember::V7;
    v7.name = std::string(100, 'n');
    out.push_back(support::MakeTar({gnu, v7}));
    out.push_back(support::MakeTar({}));
    // Past the first index block: 70 empty members.
    std::vector<TarMember> many;
    for (int i = 0; i < 70; ++i) many.push_back(TarMember{.name = "f" + std::to_string(i)});
    out.push_back(support::MakeTar(many));
    // Cut inside the data of its second member.
    Bytes cut = support::MakeTar({small, big});
    cut.resize(3000);
    out.push_back(cut);

    // Records of today's writers: GNU long names, pax extended and global
    // headers, base-256 numbers, hard links and sparse members.
    TarMember named{.name = "cut", .data = Text(300)};
    TarMember linkTo{.name = "hard", .typeflag = '1'};
    TarMember huge{.name = "huge", .data = Text(10)};
    huge.tweak = [](uint8_t *b) {
        support::PutBase256(b + 108, 8, 3000000);
        support::PutBase256(b + 136, 12, -1000000);
    };
    out.push_back(support::MakeTar({support::LongName(std::string(300, 'l')), named,
                                    support::LongName(std::string(150, 'k'), 'K'), linkTo, huge}));
    out.push_back(support::MakeTar(
        {support::RecordMember('g', support::PaxRecord("uname", "global")),
         support::RecordMember('x', support::PaxRecord("path", std::string(200, 'p')) +
                                        support::PaxRecord("mtime", "-12.5") +
                                        support::PaxRecord("size", "300")),
         named,
         support::RecordMember('x', support::PaxRecord("linkpath", std::string(200, 'p'))),
         linkTo}));
    // Members each behind a 'g' header of their own, past the kept points
    // of the global records (64), and a later 'g' header that sets a size.
    std::vector<TarMember> globals;
    for (int i = 0; i < 70; ++i) {
        globals.push_back(support::RecordMember('g', support::PaxRecord("uname", "u" + std::to_string(i))));
        globals.push_back(TarMember{.name = "g" + std::to_string(i), .data = Text(static_cast<size_t>(i % 3))});
    }
    globals.push_back(support::RecordMember('g', support::PaxRecord("size", "700")));
    globals.push_back(TarMember{.name = "sized", .data = Text(700)});
    out.push_back(support::MakeTar(globals));
    // Texts at the edge of their room (a path of 32767 bytes, one of 32768,
    // an owner of 256), a GNU header with empty names, and an archive that
    // ends after its last member without end blocks.
    out.push_back(support::MakeTar(
        {support::RecordMember('x', support::PaxRecord("path", std::string(32767, 'p'))), named,
         support::RecordMember('x', support::PaxRecord("path", std::string(32768, 'q'))), small}));
    out.push_back(support::MakeTar(
        {support::RecordMember('g', support::PaxRecord("uname", std::string(256, 'u'))), small}));
    TarMember unnamed = small;
    unnamed.format = TarMember::OldGnu;
    unnamed.uname = unnamed.gname = "";
    out.push_back(support::MakeTar({unnamed, big}, 0));
    const support::SparseFile sparse = support::EvenSparse(6, 100, 700, 300);
    const Bytes packed = support::PackedData(sparse, 3);
    for (support::SparseForm form : {support::SparseForm::Gnu, support::SparseForm::Pax00,
                                     support::SparseForm::Pax01, support::SparseForm::Pax10})
        out.push_back(support::MakeTar(support::SparseMembers(form, "sparse.img", sparse, packed)));
    return out;
}

std::vector<support::LzwOptions> CompressOptions() {
    std::vector<support::LzwOptions> out;
    out.push_back({});
    out.push_back({.maxBits = 10});
    out.push_back({.maxBits = 12, .clearAt = {600, 1500, 4000}});
    out.push_back({.maxBits = 16, .blockMode = false});
    out.push_back({.maxBits = 10, .clearWhenFull = true});
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTDIR [FILE...]\n");
        return 2;
    }
    fs::path root(argv[1]);
    Writer host{root / "fuzz_host"}, decoder{root / "fuzz_decoder"};
    fs::create_directories(host.dir);
    fs::create_directories(decoder.dir);

    std::vector<Bytes> compressed;
    for (const Bytes &tar : Archives()) {
        for (const HostPlan &plan : kPlans) host.Put(std::string("tar-") + plan.name, HostSeed(kSelectTar, plan, tar));
        for (const support::LzwOptions &o : CompressOptions()) compressed.push_back(support::LzwCompress(tar, o));
    }
    for (const support::LzwOptions &o : CompressOptions()) {
        compressed.push_back(support::LzwCompress(Text(30000), o));
        compressed.push_back(support::LzwCompress(Text(100), o));
    }
    // Code sequences that reach the decoder's corner cases: a code not yet
    // defined, one past it, a clear code, a first code above 255.
    compressed.push_back(support::LzwFromCodes({97, 98, 257, 259}, 0x90));
    compressed.push_back(support::LzwFromCodes({97, 98, 257, 260}, 0x90));
    compressed.push_back(support::LzwFromCodes({97, 256, 98, 99, 258}, 0x90));
    compressed.push_back(support::LzwFromCodes({257, 97}, 0x90));
    compressed.push_back(support::LzwFromCodes({97, 98, 256}, 0x10));
    compressed.push_back(Bytes{0x1F, 0x9D, 0x90});
    // Long strings for the window of recent output: a run of one byte
    // (strings longer than a read, repeated from one string's length back),
    // the same with clear codes inside, and repeated lines.
    {
        support::LzwOptions run;
        compressed.push_back(support::LzwCompress(Bytes(300000, 'x'), run));
        run.clearAt = {70000, 150001};
        compressed.push_back(support::LzwCompress(Bytes(300000, 0), run));
        Bytes lines;
        for (int i = 0; i < 800; ++i) {
            const std::string line = "2026-03-01 12:00:" + std::to_string(10 + i % 50) +
                                     " web-01 api[1004]: INFO request from 10.0.0." + std::to_string(i % 7) + "\n";
            lines.insert(lines.end(), line.begin(), line.end());
        }
        compressed.push_back(support::LzwCompress(lines, run));
    }

    for (int i = 2; i < argc; ++i) {
        std::vector<uint8_t> bytes;
        std::string name = argv[i];
        if (!host::ReadWholeFile(name, &bytes)) continue;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tar") == 0) {
            for (const HostPlan &plan : kPlans) host.Put(std::string("data-") + plan.name, HostSeed(kSelectTar, plan, bytes));
        } else if (name.size() > 2 && name.compare(name.size() - 2, 2, ".Z") == 0 && bytes.size() >= 3) {
            compressed.push_back(bytes);
        }
    }

    uint8_t pattern = 0;
    for (const Bytes &file : compressed) {
        if (file.size() > 6 * 1024) continue;  // the harnesses' limit for compressed files
        for (const HostPlan &plan : kPlans) host.Put(std::string("z-") + plan.name, HostSeed(kSelectCompress, plan, file));
        if (DecoderSelector(file[2]) >= 0) decoder.Put("z", DecoderSeed(file, pattern++));
    }
    std::printf("%d host seeds, %d decoder seeds\n", host.count, decoder.count);
    return 0;
}
