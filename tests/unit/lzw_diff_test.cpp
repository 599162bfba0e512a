// The decoder against the real compress: files that `compress -b N` made
// (every width from 10 to 16) decode byte for byte to their originals. Small
// ones are kept in tests/data/lzw; larger ones are made at test time when
// compress is on PATH. Our own encoder, which also writes -b 9 correctly
// (compress does not once its table fills), is checked by compress's and by
// gzip's decoders, with and without block mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lzw_encoder.h"
#include "reader_fixture.h"
#include "streams.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const int kWidths[] = {10, 11, 12, 13, 14, 15, 16};
const char *const kKept[] = {"text", "binary", "random", "run", "empty", "one"};

Bytes ReadFile(const fs::path &path) {
    Bytes out;
    EXPECT_TRUE(host::ReadWholeFile(path.string(), &out)) << path;
    return out;
}

void WriteFile(const fs::path &path, const Bytes &bytes) {
    std::FILE *f = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

TEST(LzwDiff, KeptCompressFilesDecodeToTheirOriginals) {
    const fs::path dir = fs::path(TARFLT_TEST_DATA) / "lzw";
    for (const char *name : kKept) {
        Bytes original = ReadFile(dir / (std::string(name) + ".bin"));
        for (int n : kWidths) {
            fs::path z = dir / (std::string(name) + ".b" + std::to_string(n) + ".Z");
            support::Decoded d = support::DecodeLzw(ReadFile(z));
            EXPECT_TRUE(d.positioned) << z;
            EXPECT_TRUE(d.endOfInput) << z;
            EXPECT_FALSE(d.failed) << z;
            EXPECT_TRUE(d.bytes == original) << z << ": " << d.bytes.size() << " bytes decoded, "
                                             << original.size() << " expected";
        }
    }
}

// ---- Fresh files made by the real compress ----

bool HaveCompress() {
#if defined(_WIN32)
    return false;
#else
    return std::system("compress -V >/dev/null 2>&1") == 0;
#endif
}

bool HaveGzip() {
#if defined(_WIN32)
    return false;
#else
    return std::system("gzip -V >/dev/null 2>&1") == 0;
#endif
}

// Deterministic inputs of the kinds that matter: text-like (words, lines),
// executable-like (runs of small integers, repeated instruction patterns),
// random, one long run.
Bytes MakeText(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        size_t len = 1 + rng() % 10;
        for (size_t k = 0; k < len; ++k) w.push_back(static_cast<char>('a' + rng() % 26));
        words.push_back(w);
    }
    Bytes out;
    while (out.size() < size) {
        const std::string &w = words[(rng() % 3000) * (rng() % 3000) / 3000];
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(rng() % 12 == 0 ? '\n' : ' ');
    }
    out.resize(size);
    return out;
}

Bytes MakeBinary(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        switch (rng() % 4) {
            case 0:  // a little-endian word of a small value
                for (int k = 0; k < 4; ++k) out.push_back(k == 0 ? static_cast<uint8_t>(rng() % 64) : 0);
                break;
            case 1: {  // a recurring instruction-like pattern
                static const uint8_t kPattern[] = {0x55, 0x89, 0xE5, 0x83, 0xEC, 0x18, 0x8B, 0x45};
                out.insert(out.end(), kPattern, kPattern + 2 + rng() % 6);
                break;
            }
            case 2:
                out.insert(out.end(), 1 + rng() % 24, 0);
                break;
            default:
                out.push_back(static_cast<uint8_t>(rng()));
        }
    }
    out.resize(size);
    return out;
}

Bytes MakeRandom(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (uint8_t &b : out) b = static_cast<uint8_t>(rng());
    return out;
}

class LzwFresh : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveCompress()) GTEST_SKIP() << "compress is not on PATH (or Win32)";
        dir_ = fs::temp_directory_path() /
               ("tarflt-lzw-" + std::to_string(static_cast<unsigned long>(std::random_device{}())));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    // compress -b n of `input`, through files in the temporary folder.
    Bytes Compress(const Bytes &input, int n) {
        fs::path in = dir_ / "in", out = dir_ / "out.Z";
        WriteFile(in, input);
        std::string cmd = "compress -b " + std::to_string(n) + " -c '" + in.string() + "' > '" +
                          out.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()) >> 8 & 0xFF, 0) << cmd;  // 2: output larger, fine
        return ReadFile(out);
    }
    // `tool` -dc of `z` (compress or gzip, which both read .Z).
    Bytes Uncompress(const Bytes &z, const char *tool = "compress") {
        fs::path in = dir_ / "in.Z", out = dir_ / "out";
        WriteFile(in, z);
        std::string cmd = std::string(tool) + " -dc < '" + in.string() + "' > '" + out.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return ReadFile(out);
    }
    fs::path dir_;
};

TEST_F(LzwFresh, LargeCompressFilesDecodeByteForByte) {
    struct Input {
        const char *name;
        Bytes bytes;
    };
    const Input inputs[] = {
        {"text 6 MiB", MakeText(6u << 20, 1)},
        {"binary 6 MiB", MakeBinary(6u << 20, 2)},
        {"random 1 MiB", MakeRandom(1u << 20, 3)},
        {"run 3 MiB", Bytes(3u << 20, 'x')},
        {"empty", Bytes{}},
        {"one byte", Bytes{'q'}},
    };
    size_t clears = 0;
    for (const Input &in : inputs) {
        for (int n : kWidths) {
            Bytes z = Compress(in.bytes, n);
            support::Decoded d = support::DecodeLzw(z);
            clears += d.clearCodes;
            EXPECT_TRUE(d.endOfInput && !d.failed) << in.name << " -b " << n;
            EXPECT_TRUE(d.bytes == in.bytes) << in.name << " -b " << n << ": " << d.bytes.size()
                                             << " of " << in.bytes.size() << " bytes";
        }
    }
    // The inputs are large enough for compress to clear its table.
    EXPECT_GT(clears, 0u);
}

TEST_F(LzwFresh, OurEncoderIsReadByCompress) {
    Bytes text = MakeText(2u << 20, 4);
    for (int n : kWidths) {
        support::LzwOptions o;
        o.maxBits = n;
        o.clearWhenFull = true;
        Bytes z = support::LzwCompress(text, o);
        EXPECT_TRUE(Uncompress(z) == text) << "-b " << n;
        EXPECT_TRUE(support::DecodeLzw(z).bytes == text) << "-b " << n;
    }
}

// gzip is a second, independent reader of the format: every width, with
// clear codes at the widest width, and without block mode, where the first
// width change falls inside a code group. gzip (like compress) widens the
// codes past 9 bits once a -b 9 table fills, so at 9 bits its table is
// cleared before it fills: every clear code then comes at the odd width 9.
TEST_F(LzwFresh, OurEncoderIsReadByGzipAtEveryWidth) {
    if (!HaveGzip()) GTEST_SKIP() << "gzip is not on PATH";
    const Bytes text = MakeText(1u << 20, 5), binary = MakeBinary(1u << 20, 6);
    for (int n = 9; n <= 16; ++n) {
        for (bool blockMode : {true, false}) {
            if (n == 9 && !blockMode) continue;
            for (const Bytes *input : {&text, &binary}) {
                support::LzwOptions o;
                o.maxBits = n;
                o.blockMode = blockMode;
                o.clearWhenFull = blockMode;
                if (n == 9)
                    for (size_t at = 200; at < input->size(); at += 200) o.clearAt.push_back(at);
                const Bytes z = support::LzwCompress(*input, o);
                const std::string what = "-b " + std::to_string(n) + (blockMode ? "" : " -C");
                EXPECT_TRUE(Uncompress(z, "gzip") == *input) << what;
                support::Decoded d = support::DecodeLzw(z);
                EXPECT_TRUE(d.bytes == *input && d.endOfInput && !d.failed) << what;
            }
        }
    }
}

}  // namespace
