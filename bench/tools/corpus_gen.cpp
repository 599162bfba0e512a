// Writes the uncompressed files of the benchmark corpus: synthetic text,
// executable-like data, random bytes, and ustar archives built from them.
//
// Everything comes from fixed seeds and integer arithmetic only (no floating
// point, no library random numbers, no clock), so the same bytes come out on
// every machine and with every compiler. bench/corpus compresses the results
// with the real tools afterwards.
//
// Usage: corpus_gen OUTDIR
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr size_t kBlock = 512;            // tar block
// 20 * 512 = 10240 bytes. TarWriter::Finish() adds zero blocks until the archive length is a
// multiple of this.
constexpr size_t kRecord = 20 * kBlock;   // tar pads the archive to whole records
constexpr uint32_t kBaseTime = 1700000000; // 2023-11-14, a time any tool shows
// Sources carry leftover bytes from one call to the next, so this size is not meant to show in the
// output. Keep it a multiple of 16, though: ExeSource aligns functions by the size of its pending
// buffer, and any other chunk size would shift the padding and change the bytes of exe64.
constexpr size_t kWriteChunk = 1 << 20;   // bytes produced per generator call

// splitmix64: small, fast, and fully specified.
struct Rng {
    // The whole state. Each draw advances it, so adding, dropping or reordering a single draw
    // changes everything generated after it from the same Rng.
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n); n > 0. The tiny modulo bias does not matter here.
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
    // Both ends are included: Range(4, 22) is 4 + Below(19). It needs lo <= hi, and the full
    // 32-bit range is not possible, because hi - lo + 1 would wrap to 0 and Below would divide by
    // it.
    uint32_t Range(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
};

// Picks ranks 0..n-1 with weight 1/(rank+2), the shape of word frequencies.
struct Zipf {
    // Running totals of the weights, strictly rising; the gap between an entry and the one before
    // it is that rank's weight.
    std::vector<uint64_t> cumulative;
    explicit Zipf(size_t n) {
        uint64_t total = 0;
        for (size_t r = 0; r < n; ++r) {
            // Scaled integer weights stand in for fractions. For n = 3 they are 500000000,
            // 333333333 and 250000000, giving the totals 500000000, 833333333 and 1083333333.
            total += 1000000000ull / (r + 2);
            cumulative.push_back(total);
        }
    }
    size_t Pick(Rng &rng) const {
        // x is below the last total, so a matching rank always exists. This needs n > 0 at
        // construction, as back() has no meaning on an empty vector.
        uint64_t x = rng.Next() % cumulative.back();
        size_t lo = 0, hi = cumulative.size() - 1;
        // Binary search for the first total greater than x. With the three totals above and x =
        // 500000000, mid 1 sets hi to 1, then mid 0 is not greater and sets lo to 1: rank 1 is
        // picked, since rank 0 owns only 0 to 499999999.
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (cumulative[mid] > x) hi = mid;
            else lo = mid + 1;
        }
        return lo;
    }
};

// English-looking prose: Zipf-distributed invented words, sentences,
// paragraphs, lines wrapped at 72 columns, now and then a number.
class TextSource {
public:
    explicit TextSource(uint64_t seed) : rng_(seed), zipf_(kWords) {
        static const char *const kOnsets[] = {"", "b", "c", "d", "f", "g", "h", "l", "m", "n",
                                              "p", "r", "s", "t", "v", "w", "th", "st", "tr",
                                              "ch", "pl", "gr", "sh", "br", "cl"};
        static const char *const kVowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "io", "ai"};
        static const char *const kCodas[] = {"", "", "n", "r", "s", "t", "l", "nd", "st",
                                             "ng", "m", "ck", "rt"};
        // The vocabulary has its own generator, so building it uses up no draws of rng_, which
        // shapes the sentences.
        Rng wr(seed ^ 0x5151);
        for (size_t i = 0; i < kWords; ++i) {
            std::string w;
            // The index is also the Zipf rank, so the 64 most frequent words are kept to one or
            // two syllables, as common words tend to be short.
            uint32_t syllables = i < 64 ? wr.Range(1, 2) : wr.Range(1, 4);
            for (uint32_t s = 0; s < syllables; ++s) {
                // One statement per part fixes the order of the three draws; in a single
                // expression the compiler could choose the order, and the words would differ
                // between compilers.
                w += kOnsets[wr.Below(sizeof kOnsets / sizeof *kOnsets)];
                w += kVowels[wr.Below(sizeof kVowels / sizeof *kVowels)];
                w += kCodas[wr.Below(sizeof kCodas / sizeof *kCodas)];
            }
            words_.push_back(w);
        }
    }
    // Appends exactly `n` bytes of text to `out`.
    void Produce(size_t n, std::string &out) {
        while (pending_.size() < n) Sentence();
        // Sentences rarely end at n, so the rest stays in pending_ and opens the next call's
        // output. Successive calls thus give one continuous text, however it is cut.
        out.append(pending_, 0, n);
        pending_.erase(0, n);
    }

private:
    static constexpr size_t kWords = 6000;
    static constexpr size_t kLineWidth = 72;

    void Word(const std::string &w) {
        // The 1 is the separating space. At column 68 a three-letter word gives 68 + 1 + 3 = 72
        // and still fits, while a four-letter word gives 73 and starts a new line. The newline
        // takes the place of the space, so lines do not end in one.
        if (column_ != 0 && column_ + 1 + w.size() > kLineWidth) {
            pending_ += '\n';
            column_ = 0;
        } else if (column_ != 0) {
            pending_ += ' ';
            ++column_;
        }
        pending_ += w;
        column_ += w.size();
    }
    void Sentence() {
        uint32_t count = rng_.Range(4, 22);
        for (uint32_t i = 0; i < count; ++i) {
            std::string w;
            if (rng_.OneIn(45)) w = std::to_string(rng_.Range(0, 99999));
            else w = words_[zipf_.Pick(rng_)];
            // Capitalizes through the ASCII distance of 32 between the cases, without the locale;
            // a sentence that opens with a number is left as it is.
            if (i == 0 && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
            // Punctuation joins the word before Word() measures it, so it counts towards the line
            // width and is never wrapped onto a line of its own.
            if (i + 1 == count) w += rng_.OneIn(12) ? "?" : ".";
            else if (rng_.OneIn(10)) w += ",";
            Word(w);
        }
        if (++sentences_ >= paragraph_) {
            pending_ += "\n\n";
            // The newlines bypass Word(), so the column must be reset here, or the next paragraph
            // would begin with a space.
            column_ = 0;
            sentences_ = 0;
            paragraph_ = rng_.Range(2, 9);
        }
    }

    Rng rng_;
    Zipf zipf_;
    std::vector<std::string> words_;
    std::string pending_;
    size_t column_ = 0;
    // The first paragraph has five sentences; later lengths are drawn when the previous paragraph
    // ends.
    uint32_t sentences_ = 0, paragraph_ = 5;
};

// Bytes shaped like an executable: machine-code-like functions made of a
// skewed set of instruction templates with operands, alignment padding,
// string tables, pointer tables and symbol records, and runs of zeros.
class ExeSource {
public:
    explicit ExeSource(uint64_t seed) : rng_(seed), zipf_(kTemplates), names_(seed ^ 0x7777) {
        // A handful of templates of common instructions, the rest invented.
        static const std::vector<std::vector<uint8_t>> kCommon = {
            {0x48, 0x89, 0xC7}, {0x48, 0x8B, 0x45}, {0xE8}, {0x0F, 0x84}, {0x74}, {0x85, 0xC0},
            {0x31, 0xC0}, {0x48, 0x8D, 0x3D}, {0x48, 0x83, 0xC4}, {0x89, 0x45}, {0x8B, 0x55},
            {0x48, 0x89, 0xE5}, {0xE9}, {0x75}, {0x48, 0x8B, 0x05}, {0x41, 0x5C}, {0x53},
            {0x5B}, {0x48, 0x85, 0xFF}, {0x0F, 0xB6, 0x07}};
        Rng tr(seed ^ 0x3131);
        for (size_t i = 0; i < kTemplates; ++i) {
            Template t;
            // The listed templates take the lowest ranks and with them the largest Zipf weights,
            // so they dominate the output. Reordering kCommon changes the frequencies.
            if (i < kCommon.size()) t.bytes = kCommon[i];
            else {
                uint32_t len = tr.Range(1, 3);
                for (uint32_t k = 0; k < len; ++k) t.bytes.push_back(static_cast<uint8_t>(tr.Below(256)));
            }
            // Drawn once per template and then fixed, so a given opcode is followed by the same
            // kind of operand throughout. The kind is random for the common templates as well: the
            // result has the statistics of code but is not meant to be decoded. The numbers are
            // the cases of the switch in Function().
            t.operand = static_cast<uint8_t>(tr.Below(5));  // none, imm8, disp8, imm32, rel32
            templates_.push_back(t);
        }
    }
    void Produce(size_t n, std::string &out) {
        while (pending_.size() < n) Section();
        out.append(pending_, 0, n);
        pending_.erase(0, n);
    }

private:
    static constexpr size_t kTemplates = 160;
    struct Template {
        std::vector<uint8_t> bytes;
        uint8_t operand;
    };

    // Keeps only the low byte, so callers may pass wider values.
    void Put8(uint32_t v) { pending_ += static_cast<char>(v & 0xFF); }
    // Low byte first whatever the host's byte order: 0x00401000 becomes 00 10 40 00.
    void Put32(uint32_t v) {
        for (int i = 0; i < 4; ++i) Put8(v >> (8 * i));
    }
    void Put64(uint64_t v) {
        Put32(static_cast<uint32_t>(v));
        Put32(static_cast<uint32_t>(v >> 32));
    }
    void Function() {
        Put8(0x55), Put8(0x48), Put8(0x89), Put8(0xE5);
        // The last byte is a multiple of 8 from 8 to 64.
        if (rng_.OneIn(2)) Put8(0x48), Put8(0x83), Put8(0xEC), Put8(8 * rng_.Range(1, 8));
        uint32_t count = rng_.Range(6, 80);
        for (uint32_t i = 0; i < count; ++i) {
            const Template &t = templates_[zipf_.Pick(rng_)];
            for (uint8_t b : t.bytes) Put8(b);
            switch (t.operand) {
            case 1: Put8(rng_.Below(16)); break;
            // Small negative offsets in two's complement: 8 * 1 gives 0xF8 (-8) and 8 * 16 gives
            // 0x80 (-128).
            case 2: Put8(0x100 - 8 * rng_.Range(1, 16)); break;
            // Two times in three the value is below 256, which leaves the upper three bytes zero,
            // a pattern that compressors can use.
            case 3: Put32(rng_.OneIn(3) ? rng_.Below(65536) : rng_.Below(256)); break;
            // Shifts 0..131072 to -65536..65536 in signed arithmetic, then stores the two's
            // complement bits: a draw of 0 becomes 0xFFFF0000.
            case 4: Put32(static_cast<uint32_t>(static_cast<int32_t>(rng_.Range(0, 131072)) - 65536)); break;
            default: break;
            }
        }
        if (rng_.OneIn(2)) Put8(0x5D);
        else Put8(0xC9);
        Put8(0xC3);
        // One filler is chosen for the whole gap: at size 100, twelve of them reach 112. The size
        // is that of the pending buffer, which matches the alignment in the output only while
        // earlier Produce() calls took multiples of 16 bytes.
        uint8_t pad = rng_.OneIn(3) ? 0x90 : 0xCC;
        while (pending_.size() % 16 != 0) Put8(pad);
    }
    void Strings() {
        uint32_t count = rng_.Range(10, 200);
        std::string scratch;
        for (uint32_t i = 0; i < count; ++i) {
            scratch.clear();
            // Takes the next 4 to 40 bytes of a running prose stream, so a name may begin or end
            // in the middle of a word.
            names_.Produce(rng_.Range(4, 40), scratch);
            for (char &c : scratch)
                if (c == ' ' || c == '\n') c = '_';
            pending_ += scratch;
            if (rng_.OneIn(4)) pending_ += ": %s (%d)\n";
            Put8(0);
        }
    }
    void Pointers() {
        uint32_t count = rng_.Range(16, 512);
        for (uint32_t i = 0; i < count; ++i) {
            // Steps of 16 to 640 keep the values rising, so neighbouring entries share most of
            // their high bytes. Symbols() advances the same address_, and the two kinds of section
            // continue one sequence.
            address_ += rng_.Range(1, 40) * 16;
            Put64(address_);
        }
    }
    void Symbols() {
        uint32_t count = rng_.Range(16, 256);
        for (uint32_t i = 0; i < count; ++i) {
            nameOffset_ += rng_.Range(4, 40);
            // Each record is 24 bytes, 4 + 1 + 1 + 2 + 8 + 8, the field widths of an ELF64 symbol
            // entry.
            Put32(nameOffset_);
            Put8(rng_.OneIn(4) ? 0x11 : 0x12);
            Put8(0);
            Put8(rng_.Range(10, 16)), Put8(0);
            address_ += rng_.Range(1, 64) * 16;
            Put64(address_);
            Put64(rng_.Range(8, 2000));
        }
    }
    void Section() {
        // The shares are per section, not per byte: 72% functions, 10% strings, 8% pointers, 5%
        // symbols, 5% zeros. Each branch appends something, which is what lets the loop in
        // Produce() end.
        uint32_t pick = rng_.Below(100);
        if (pick < 72) {
            for (uint32_t i = rng_.Range(4, 40); i > 0; --i) Function();
        } else if (pick < 82) Strings();
        else if (pick < 90) Pointers();
        else if (pick < 95) Symbols();
        else pending_.append(rng_.Range(64, 4096), '\0');
    }

    Rng rng_;
    Zipf zipf_;
    std::vector<Template> templates_;
    TextSource names_;
    std::string pending_;
    uint64_t address_ = 0x401000;
    uint32_t nameOffset_ = 1;
};

// Writes a whole file; exits on failure.
class OutFile {
public:
    // The object owns f_ and closes it in the destructor, so it must not be copied: the second
    // copy would close the file again.
    explicit OutFile(const std::string &path) : path_(path) {
        f_ = std::fopen(path.c_str(), "wb");
        if (!f_) Die("cannot create");
    }
    ~OutFile() {
        // Buffered bytes may reach the disk only here, so a full disk can first show up as a
        // failing fclose.
        if (std::fclose(f_) != 0) Die("cannot write");
    }
    void Write(const void *data, size_t n) {
        if (n != 0 && std::fwrite(data, 1, n, f_) != n) Die("cannot write");
        written_ += n;
    }
    void Write(const std::string &s) { Write(s.data(), s.size()); }
    uint64_t written() const { return written_; }

private:
    [[noreturn]] void Die(const char *what) {
        std::fprintf(stderr, "corpus_gen: %s %s\n", what, path_.c_str());
        // exit() does not destroy local objects, so the destructor does not run on a file that
        // failed to open or to write. A partly written file is left in place.
        std::exit(1);
    }
    std::string path_;
    std::FILE *f_;
    uint64_t written_ = 0;
};

// Source needs a Produce(n, out) that appends exactly n bytes: `done` advances by n without
// looking at the chunk's size.
template <typename Source>
void WriteStream(const std::string &path, Source &src, uint64_t bytes) {
    OutFile out(path);
    std::string chunk;
    for (uint64_t done = 0; done < bytes;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(kWriteChunk, bytes - done));
        chunk.clear();
        src.Produce(n, chunk);
        out.Write(chunk);
        done += n;
    }
}

struct RandomSource {
    Rng rng;
    void Produce(size_t n, std::string &out) {
        // Uses the top byte of each 64-bit draw, one draw per byte, so the sequence does not
        // depend on the chunk size.
        for (size_t i = 0; i < n; ++i) out += static_cast<char>(rng.Next() >> 56);
    }
};

// A server's log: timestamped lines from a few hosts and services, each a
// message template (a fixed text with a few fields) filled with request
// ids, addresses, paths, durations and counts. Long repeated strings (the
// timestamp's date, the templates) with short varying fields between them.
class LogSource {
public:
    // Earlier templates come up more often: the first has weight 1/2 and the twelfth 1/13.
    explicit LogSource(uint64_t seed) : rng_(seed), zipf_(sizeof kTemplates / sizeof *kTemplates) {}
    void Produce(size_t n, std::string &out) {
        while (pending_.size() < n) Line();
        out.append(pending_, 0, n);
        pending_.erase(0, n);
    }

private:
    static constexpr const char *kHosts[] = {"web-01", "web-02", "web-03", "db-01", "cache-01", "batch-07"};
    static constexpr const char *kServices[] = {"httpd", "api", "worker", "scheduler", "auth", "store"};
    // Repeats act as weights: INFO is drawn 4 times in 8, DEBUG 2 in 8, WARN and ERROR once in 8
    // each.
    static constexpr const char *kLevels[] = {"INFO", "INFO", "INFO", "INFO", "DEBUG", "DEBUG", "WARN", "ERROR"};
    static constexpr const char *kPaths[] = {"/", "/index.html", "/api/v1/items", "/api/v1/items/search",
                                             "/api/v1/users/me", "/static/app.js", "/static/style.css",
                                             "/login", "/logout", "/health", "/metrics", "/api/v2/orders"};
    // %r request id, %a address, %p path, %d duration, %n count, %u user, %s status
    static constexpr const char *kTemplates[] = {
        "request %r from %a: GET %p status %s in %d ms",
        "request %r from %a: POST %p status %s in %d ms, %n bytes",
        "cache hit for key session:%u (%n entries, %d ms)",
        "cache miss for key session:%u, loading from store",
        "user %u logged in from %a",
        "user %u logged out after %n requests",
        "connection pool: %n of 64 connections in use, waited %d ms",
        "job %r finished: %n records processed in %d ms",
        "slow query on table orders took %d ms (%n rows)",
        "health check passed: %n services up",
        "retrying request %r to upstream %a (attempt %n of 5)",
        "certificate for %a expires in %n days",
    };

    void Number(uint32_t lo, uint32_t hi) { pending_ += std::to_string(rng_.Range(lo, hi)); }
    template <size_t N>
    const char *Pick(const char *const (&list)[N]) { return list[rng_.Below(N)]; }

    void Line() {
        // Time moves forward by 0 to 250 ms a line.
        ms_ += rng_.Below(250);
        const uint64_t s = ms_ / 1000;
        char stamp[64];
        // The clock starts at zero and the day wraps after 28, so it stays valid for the month.
        // For ms_ = 90061007, s is 90061 and the stamp reads day 02, 01:01:01.007.
        std::snprintf(stamp, sizeof stamp, "2026-03-%02u %02u:%02u:%02u.%03u ",
                      static_cast<unsigned>(1 + s / 86400 % 28), static_cast<unsigned>(s / 3600 % 24),
                      static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60),
                      static_cast<unsigned>(ms_ % 1000));
        pending_ += stamp;
        pending_ += Pick(kHosts);
        pending_ += ' ';
        pending_ += Pick(kServices);
        pending_ += '[';
        Number(1000, 1015);
        pending_ += "]: ";
        pending_ += Pick(kLevels);
        pending_ += ' ';
        for (const char *t = kTemplates[zipf_.Pick(rng_)]; *t != 0; ++t) {
            if (*t != '%') {
                pending_ += *t;
                continue;
            }
            // Steps from the '%' to its letter, and the loop's own ++t then passes the letter. A
            // template must not end in a lone '%', or the walk would run past its terminator.
            switch (*++t) {
                case 'r': Number(100000, 999999); break;
                case 'a':
                    pending_ += "10.0.";
                    Number(0, 3);
                    pending_ += '.';
                    Number(1, 254);
                    break;
                case 'p': pending_ += Pick(kPaths); break;
                // The choice of upper limit is drawn before the value: one duration in 20 may
                // reach 5000, the others stay within 40.
                case 'd': Number(0, rng_.OneIn(20) ? 5000 : 40); break;
                case 'n': Number(1, 500); break;
                case 'u': Number(1000, 1499); break;
                // The second draw happens only when the first fails, so the shares are about 6.7%
                // for 404, 2.3% for 500 and 91% for 200.
                case 's': pending_ += rng_.OneIn(15) ? "404" : rng_.OneIn(40) ? "500" : "200"; break;
                default: pending_ += *t;
            }
        }
        pending_ += '\n';
    }

    Rng rng_;
    Zipf zipf_;
    std::string pending_;
    uint64_t ms_ = 0;
};

// Zero bytes, the longest strings LZW makes, after one byte 1: a content
// that begins with a block of zeros would be an empty tar archive.
struct ZeroSource {
    bool started = false;
    void Produce(size_t n, std::string &out) {
        // `started` persists between calls, so only the first non-empty request gets the 1. The
        // test for n != 0 also keeps --n from wrapping.
        if (!started && n != 0) {
            out += '\1';
            --n;
            started = true;
        }
        out.append(n, '\0');
    }
};

// ---- ustar ----

void Octal(char *field, size_t width, uint64_t value) {
    // width - 1 digits and a NUL, as GNU tar writes them.
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
}

class TarWriter {
public:
    explicit TarWriter(const std::string &path) : out_(path) {}
    void Member(const std::string &name, char type, uint32_t mode, uint32_t mtime,
                const std::string &data) {
        char h[kBlock];
        std::memset(h, 0, sizeof h);
        // Names beyond 100 bytes would be cut, and one of exactly 100 fills the field without a
        // NUL. The callers' names are well below that.
        std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
        Octal(h + 100, 8, mode);
        Octal(h + 108, 8, 1000);
        Octal(h + 116, 8, 1000);
        // Eleven octal digits: 32 MiB is written as 00200000000. The field holds sizes up to 8 GiB
        // - 1.
        Octal(h + 124, 12, data.size());
        Octal(h + 136, 12, mtime);
        // The checksum is defined with its own field read as spaces, so they must be in place
        // before the sum is taken, and the other fields must be final by then.
        std::memset(h + 148, ' ', 8);
        h[156] = type;
        // Six bytes include the terminating NUL, which is part of the ustar magic; the version
        // "00" after it has none.
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        std::memcpy(h + 265, "bench", 5);
        std::memcpy(h + 297, "staff", 5);
        // At most 512 * 255 = 130560, octal 377000, so six digits are enough.
        uint32_t sum = 0;
        for (size_t i = 0; i < kBlock; ++i) sum += static_cast<uint8_t>(h[i]);
        std::snprintf(h + 148, 8, "%06o", sum);  // six digits, NUL, space
        h[155] = ' ';
        out_.Write(h, kBlock);
        out_.Write(data);
        static const char kZeros[kBlock] = {};
        // Fills the last data block: 700 bytes of data get 324 zeros, and an exact multiple of 512
        // or an empty member gets none. The next header must start on a block boundary.
        if (data.size() % kBlock != 0) out_.Write(kZeros, kBlock - data.size() % kBlock);
    }
    // Call once, after the last Member(): the destructor only closes the file and adds no end
    // marker. The marker is two zero blocks; 19 blocks of members become 21, then padding brings
    // them to 40. The loop ends because Member() leaves the length a multiple of kBlock.
    void Finish() {
        static const char kZeros[kBlock] = {};
        out_.Write(kZeros, kBlock);
        out_.Write(kZeros, kBlock);
        while (out_.written() % kRecord != 0) out_.Write(kZeros, kBlock);
    }
    uint64_t written() const { return out_.written(); }

private:
    OutFile out_;
};

// A source tree of `files` small files: 20 files per folder, folders two
// deep, 3 in 4 files text and the rest binary, most of them a few KiB and a
// few up to 60 KiB. The archive of fewer files is a prefix of the larger.
void WriteSmallTar(const std::string &path, uint32_t files) {
    TarWriter tar(path);
    // The seeds are constants and `files` only limits the loop, so each call replays the same
    // members from the start. A draw that depended on `files` would break the shared prefix.
    Rng rng(0xA11CE);
    TextSource text(0x7E47);
    ExeSource exe(0xB1A7);
    constexpr uint32_t kPerFolder = 20, kPerTop = 50;
    std::string data;
    uint32_t time = kBaseTime;
    for (uint32_t i = 0; i < files; ++i) {
        // For i = 1234, folder is 61 and top is 1, and the file lands in src/t01/m011/ as
        // file01234.
        uint32_t folder = i / kPerFolder, top = folder / kPerTop;
        char name[100];
        // A new top folder starts every 1000 files and a subfolder every 20; both entries are
        // written ahead of the files they contain.
        if (i % (kPerFolder * kPerTop) == 0) {
            std::snprintf(name, sizeof name, "src/t%02u/", top);
            tar.Member(name, '5', 0755, time, "");
        }
        if (i % kPerFolder == 0) {
            std::snprintf(name, sizeof name, "src/t%02u/m%03u/", top, folder % kPerTop);
            tar.Member(name, '5', 0755, time, "");
        }
        bool binary = rng.OneIn(4);
        uint32_t size = rng.OneIn(40) ? rng.Range(10000, 60000) : rng.Range(0, 7700);
        data.clear();
        if (binary) exe.Produce(size, data);
        else text.Produce(size, data);
        std::snprintf(name, sizeof name, "src/t%02u/m%03u/file%05u.%s", top, folder % kPerTop, i,
                      binary ? "o" : "txt");
        // Files get strictly rising times, 1 to 600 seconds apart; a folder entry written later
        // carries the time of the file before it.
        time += rng.Range(1, 600);
        tar.Member(name, '0', 0644, time, data);
    }
    tar.Finish();
    std::printf("%s: %u files, %llu bytes\n", path.c_str(), files,
                static_cast<unsigned long long>(tar.written()));
}

// Four members of 32 MiB each: text, binary, text, binary.
void WriteBigTar(const std::string &path) {
    TarWriter tar(path);
    TextSource text(0xB16B00);
    ExeSource exe(0xB16B01);
    // Member() needs the size for the header before any data, so a whole 32 MiB member is built
    // here first; the source's pending buffer grows to about the same size.
    std::string data;
    for (uint32_t i = 0; i < 4; ++i) {
        data.clear();
        bool binary = i % 2 == 1;
        // The two sources live across the loop, so parts 3 and 4 continue the streams of parts 1
        // and 2 instead of repeating them.
        if (binary) exe.Produce(32 * kMiB, data);
        else text.Produce(32 * kMiB, data);
        char name[64];
        std::snprintf(name, sizeof name, "big/part%u.%s", i + 1, binary ? "bin" : "txt");
        tar.Member(name, '0', 0644, kBaseTime + i * 3600, data);
    }
    tar.Finish();
    std::printf("%s: 4 members, %llu bytes\n", path.c_str(),
                static_cast<unsigned long long>(tar.written()));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: corpus_gen OUTDIR\n");
        return 2;
    }
    // The directory must already exist, as fopen does not create it.
    std::string dir = argv[1];
    {
        // Each block frees its source and buffers before the next begins. The sources share no
        // state, so a file can be dropped or reordered without changing the others.
        TextSource text(0x7E57);
        WriteStream(dir + "/text64", text, 64 * kMiB);
    }
    {
        ExeSource exe(0xE7E);
        WriteStream(dir + "/exe64", exe, 64 * kMiB);
    }
    {
        RandomSource random{Rng(0x4A4D)};
        WriteStream(dir + "/random16", random, 16 * kMiB);
    }
    {
        LogSource logs(0x106);
        WriteStream(dir + "/logs64", logs, 64 * kMiB);
    }
    {
        ZeroSource zeros;
        WriteStream(dir + "/zeros64", zeros, 64 * kMiB);
    }
    WriteSmallTar(dir + "/small-5000.tar", 5000);
    WriteSmallTar(dir + "/small-10000.tar", 10000);
    WriteSmallTar(dir + "/small-20000.tar", 20000);
    WriteBigTar(dir + "/big4.tar");
    return 0;
}
