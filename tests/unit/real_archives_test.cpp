// Archives that real tools wrote: GNU tar in its five formats and bsdtar in
// its own, plain and through compress, open as the right kind and decode
// entry by entry to the members the tool wrote. A few small ones are kept in
// tests/data/tar (their commands are in its README); the rest are made at
// test time when the tools are on PATH (never on Win32).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// posix_spawnp takes the child's environment as an argument, and POSIX leaves this declaration to
// the program, so RunTool can hand on the test's own environment, PATH included.
extern char **environ;
#endif

#include "reader_fixture.h"
#include "streams.h"
#include "tar/tar.h"
#include "tar_reading.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// How the listing sees a member's owner for each kind of header.
enum class Owner {
    Names,         // ustar: the uname and gname fields
    Octal7,        // old tar, GNU tar's form: seven digits and a NUL
    Octal6Space,   // old tar, bsdtar's form: six digits, a space and a NUL
};
// How a path longer than the 100-byte name field is stored.
enum class LongPath {
    Absent,     // the format cannot hold it: not in the archive
    Whole,      // ustar prefix and name
    Record,     // a record before the member ('L' or 'x') carries it whole
};

// One file put into an archive and what its entry must say afterwards. isLong marks the member
// that ExpectMembers leaves out of its list when the format is LongPath::Absent.
struct Member {
    std::string path;
    uint32_t mtime;
    Bytes data;
    bool isLong = false;
};

// The expected owner strings follow from these numbers: 1234 is 2322 in octal and 567 is 1067. The
// GNU tar arguments in the first ToolArchives test and the strings in ExpectMembers and KeptCases
// spell the values out again, so a change here must be made there too.
constexpr uint32_t kUid = 1234, kGid = 567;
const char *const kUname = "alice";
const char *const kGname = "staff";

// 60 + 1 + 70 + 4 = 135 characters, too long for the 100-byte name field. The slash allows ustar
// to split it into a prefix of 60 and a name of 74, so one path serves both LongPath::Whole and
// LongPath::Record.
std::string LongName() { return std::string(60, 'd') + "/" + std::string(70, 'e') + ".txt"; }

// The same size and seed give the same bytes on every platform, because the standard fixes the
// output of mt19937. Each byte takes two draws of 0 to 15; their product divided by 16 is at most
// 225 / 16 = 14, so the letters run from 'a' to 'o' with the early ones more frequent.
Bytes Pattern(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    // Skewed bytes so compress gains, with enough variety to fill its table.
    for (uint8_t &b : out) b = static_cast<uint8_t>('a' + (rng() % 16) * (rng() % 16) / 16);
    return out;
}

// The order here must match MemberArgs, since ExpectMembers pairs entries with members by
// position. The sizes cover an empty member, ones shorter than a 512-byte block, and ones that end
// inside a block: 1500 bytes take three blocks with 36 bytes of padding.
std::vector<Member> Members() {
    std::vector<Member> ms;
    ms.push_back({"a.txt", 1600000000u, Bytes{'a', 'l', 'p', 'h', 'a', '\n'}});
    ms.push_back({"dir/b.bin", 1234567890u, Pattern(1500, 1)});
    ms.push_back({"dir/empty", 86400u, {}});
    ms.push_back({"big.dat", 1700000000u, Pattern(300000, 2)});
    ms.push_back({LongName(), 1500000000u, Bytes{'l', 'o', 'n', 'g', '\n'}, true});
    return ms;
}

// Checks the regular members decoded from an archive against what was put
// in: every member with typeFlag '0' in order, extension members and
// directories aside.
void ExpectMembers(const support::DecodedArchive &d, const std::vector<Member> &expected,
                   Owner owner, LongPath longPath, const std::string &what) {
    EXPECT_EQ(d.endStatus, tarflt::kEndOfArchive) << what;
    // Indexes rather than pointers, because d.data runs parallel to d.entries and the same index
    // is needed for both.
    std::vector<size_t> regular;
    for (size_t i = 0; i < d.entries.size(); ++i) {
        const support::DecodedEntry &e = d.entries[i];
        // Records are never entries of their own.
        if (e.typeFlag == '0') regular.push_back(i);
        else EXPECT_TRUE(e.typeFlag == '?' || e.typeFlag == '5')
            << what << ": " << e.path << " typeFlag " << e.typeFlag;
    }
    std::vector<const Member *> want;
    for (const Member &m : expected)
        if (!(m.isLong && longPath == LongPath::Absent)) want.push_back(&m);
    // Stops this helper before the loop below could index past the shorter list. An ASSERT returns
    // from the helper alone, so the calling test goes on to its next archive.
    ASSERT_EQ(regular.size(), want.size()) << what;
    for (size_t k = 0; k < want.size(); ++k) {
        const support::DecodedEntry &e = d.entries[regular[k]];
        const Member &m = *want[k];
        EXPECT_EQ(e.path, m.path) << what;
        EXPECT_EQ(e.size, m.data.size()) << what << ": " << m.path;
        EXPECT_EQ(e.mtime, m.mtime) << what << ": " << m.path;
        // Compared as a truth value, so a mismatch in the 300000-byte member reports its name and
        // not its bytes.
        EXPECT_TRUE(d.data[regular[k]] == m.data) << what << ": data of " << m.path;
        switch (owner) {
        case Owner::Names:
            EXPECT_STREQ(e.user, kUname) << what;
            EXPECT_STREQ(e.group, kGname) << what;
            break;
        case Owner::Octal7:
            // 1234 = 2*512 + 3*64 + 2*8 + 2, octal 2322, padded with zeros to seven digits; 567
            // gives 1067 in the same way.
            EXPECT_STREQ(e.user, "0002322") << what;
            EXPECT_STREQ(e.group, "0001067") << what;
            break;
        case Owner::Octal6Space:
            // The same numbers in six digits. The space that follows them in the header field is
            // part of the string the listing shows, so it must stay in the expected text.
            EXPECT_STREQ(e.user, "002322 ") << what;
            EXPECT_STREQ(e.group, "001067 ") << what;
            break;
        }
    }
}

// Opens `file` (id 1807 or 1806) and decodes it entry by entry.
support::DecodedArchive OpenAndDecode(const Bytes &file, uint16_t id, int16_t expectedKind,
                                      const std::string &what) {
    // The stream lives until the function returns, and the result is handed back by value, so
    // callers hold no pointer into it.
    support::OpenedStream s(file, id, "archive");
    EXPECT_EQ(s.status, FLT_OPEN_OK) << what;
    // A function that returns a value cannot use ASSERT, so a failed open is recorded above and
    // yields an empty result. Callers then fail on the member count as well.
    if (s.status != FLT_OPEN_OK) return {};
    EXPECT_EQ(s.proc->tar.archiveKind, expectedKind) << what;
    EXPECT_STREQ(s.info.typeName, "Tar") << what;
    s.Lock();
    return support::DecodeAllEntries(s.proc, 100000, true);
}

Bytes ReadFile(const fs::path &path) {
    Bytes out;
    EXPECT_TRUE(host::ReadWholeFile(path.string(), &out)) << path;
    return out;
}

#if !defined(_WIN32)

bool OnPath(const std::string &tool) {
    const char *path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string all = path;
    size_t start = 0;
    // The test is <= so that an empty last element is still looked at. For "/a:" the second round
    // starts at 3, the length of the string, and takes an empty folder name; the candidate is then
    // the bare tool name, looked up in the current folder, which is how POSIX reads an empty PATH
    // element.
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        fs::path candidate = fs::path(all.substr(start, end - start)) / tool;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Runs `args` without a shell, standard output into `out` when given and
// standard error into `log`; the exit status, or -1.
int RunTool(const std::vector<std::string> &args, const fs::path &out, const fs::path &log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty path the child keeps the test's own standard output. Callers pass {} when the
    // tool writes its result to a file itself.
    if (!out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    // Opened for appending, so the messages of all runs in one test collect in the same log and
    // LogText can show them together.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    std::vector<char *> argv;
    // The pointers borrow from args, which outlives the spawn. The cast is there because
    // posix_spawnp takes char *const[], though it does not write to the strings.
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp reports failure through its return value, not through errno. It searches PATH
    // itself, so the bare tool name that OnPath found is enough.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // A tool ended by a signal has no exit status and gives -1, which no real status (0 to 255)
    // can be mistaken for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteFile(const fs::path &path, const Bytes &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    // An empty vector may have a null data pointer, so "dir/empty" is created by fopen alone and
    // fwrite is not called for it.
    if (!bytes.empty()) ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// Must run after WriteFile, because writing sets the modification time anew. The tools copy this
// time into the header, where ExpectMembers looks for it.
void SetMtime(const fs::path &path, uint32_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    // Whole seconds, so that a format able to store fractions has none to store.
    times[0].tv_nsec = 0;
    // The first element is the access time and the second the modification time; both get the same
    // value.
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A scratch folder holding the members' files, removed at the end.
class ToolArchives : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side out of each
        // other's folders.
        dir = fs::temp_directory_path() /
              ("tarflt-real-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id may have left.
        fs::remove_all(dir);
        fs::create_directories(dir / "src");
        log = dir / "tools.log";
        members = Members();
        for (const Member &m : members) {
            fs::path p = dir / "src" / m.path;
            fs::create_directories(p.parent_path());
            // WriteFile and SetMtime fail by ASSERT, which does not leave this loop, but
            // googletest skips the test body after a fatal failure in SetUp.
            WriteFile(p, m.data);
            SetMtime(p, m.mtime);
        }
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // The member list in archive order, directory "dir" before its files.
    std::vector<std::string> MemberArgs(bool withLong) const {
        std::vector<std::string> args = {"a.txt", "dir", "dir/b.bin", "dir/empty", "big.dat"};
        if (withLong) args.push_back(LongName());
        return args;
    }
    std::string LogText() const {
        Bytes b;
        // The result is ignored because the text serves as an addition to failure messages.
        host::ReadWholeFile(log.string(), &b);
        return std::string(b.begin(), b.end());
    }
    fs::path dir, log;
    std::vector<Member> members;
};

// One way of running a tool and what the reader must make of the result. The name goes into the
// output file names and the failure messages, so it must be unique among the cases.
struct ToolCase {
    const char *tool;
    std::vector<std::string> formatArgs;
    const char *name;
    int16_t kind;
    Owner owner;
    LongPath longPath;
};

// ExpectMembers treats Whole and Record alike, since the full path must come out either way;
// Absent is the value that changes what is expected, and it also keeps the long name off the
// command line.
std::vector<ToolCase> ToolCases() {
    return {
        {"tar", {"--format=v7"}, "gnu-v7", tarflt::OldTar, Owner::Octal7, LongPath::Absent},
        {"tar", {"--format=oldgnu"}, "gnu-oldgnu", tarflt::GnuTar, Owner::Names, LongPath::Record},
        {"tar", {"--format=gnu"}, "gnu-gnu", tarflt::GnuTar, Owner::Names, LongPath::Record},
        {"tar", {"--format=ustar"}, "gnu-ustar", tarflt::Ustar, Owner::Names, LongPath::Whole},
        {"tar", {"--format=posix"}, "gnu-posix", tarflt::Ustar, Owner::Names, LongPath::Record},
        {"bsdtar", {}, "bsdtar-default", tarflt::Ustar, Owner::Names, LongPath::Whole},
        {"bsdtar", {"--format", "ustar"}, "bsdtar-ustar", tarflt::Ustar, Owner::Names,
         LongPath::Whole},
        {"bsdtar", {"--format", "pax"}, "bsdtar-pax", tarflt::Ustar, Owner::Names,
         LongPath::Whole},
        {"bsdtar", {"--format", "v7"}, "bsdtar-v7", tarflt::OldTar, Owner::Octal6Space,
         LongPath::Absent},
        {"bsdtar", {"--format", "gnutar"}, "bsdtar-gnutar", tarflt::GnuTar, Owner::Names,
         LongPath::Record},
    };
}

TEST_F(ToolArchives, PlainAndCompressedDecodeToTheMembersWritten) {
    const bool haveCompress = OnPath("compress");
    int made = 0;
    for (const ToolCase &c : ToolCases()) {
        // A missing tool drops its own cases and leaves the others to run; made counts the
        // archives that were built.
        if (!OnPath(c.tool)) continue;
        fs::path out = dir / (std::string(c.name) + ".tar");
        std::vector<std::string> args = {c.tool};
        args.insert(args.end(), c.formatArgs.begin(), c.formatArgs.end());
        if (std::string(c.tool) == "tar") {
            // "dir" is named along with its files, so without --no-recursion (-n for bsdtar) the
            // tool would store those files twice and the member count would be wrong.
            args.insert(args.end(), {"--owner=alice:1234", "--group=staff:567", "--no-recursion"});
        } else {
            args.insert(args.end(), {"--uid", std::to_string(kUid), "--gid", std::to_string(kGid),
                                     "--uname", kUname, "--gname", kGname, "-n"});
        }
        // -C makes the tool enter the source folder first, so the stored paths are relative, as in
        // Members.
        args.insert(args.end(), {"-cf", out.string(), "-C", (dir / "src").string()});
        std::vector<std::string> names = MemberArgs(c.longPath != LongPath::Absent);
        args.insert(args.end(), names.begin(), names.end());
        ASSERT_EQ(RunTool(args, {}, log), 0) << c.name << "\n" << LogText();
        ++made;

        Bytes plain = ReadFile(out);
        ExpectMembers(OpenAndDecode(plain, FLT_TYPE_TAR, c.kind, c.name), members, c.owner,
                      c.longPath, std::string(c.name) + " plain");
        if (!haveCompress) continue;
        // Each width compresses the same .tar again; that works because -c writes to standard
        // output, which RunTool sends to z, and leaves the input in place.
        for (int bits : {16, 12}) {
            fs::path z = dir / (std::string(c.name) + ".b" + std::to_string(bits) + ".tar.Z");
            ASSERT_EQ(RunTool({"compress", "-c", "-f", "-b", std::to_string(bits), out.string()}, z,
                          log),
                      0)
                << c.name << "\n" << LogText();
            ExpectMembers(OpenAndDecode(ReadFile(z), FLT_TYPE_COMPRESS, c.kind, c.name), members,
                          c.owner, c.longPath,
                          std::string(c.name) + " compress -b " + std::to_string(bits));
        }
    }
    // Without this the test would pass having checked nothing.
    if (made == 0) GTEST_SKIP() << "neither tar nor bsdtar is on PATH";
}

// Every widest width that compress writes correctly: the archive decodes
// byte for byte and lists its members (-b 9 is left to the tests' own
// encoder, since ncompress writes -b 9 streams that no reader can decode once
// their table fills).
TEST_F(ToolArchives, CompressOfEveryWidthDecodesByteForByte) {
    if (!OnPath("compress") || !OnPath("tar")) GTEST_SKIP() << "compress or tar missing";
    fs::path out = dir / "a.tar";
    // The owner is whoever runs the test, so this test compares bytes and counts entries but does
    // not look at user or group.
    ASSERT_EQ(RunTool({"tar", "--format=ustar", "-cf", out.string(), "-C", (dir / "src").string(),
                   "a.txt", "big.dat"},
                  {}, log),
              0)
        << LogText();
    const Bytes plain = ReadFile(out);
    for (int bits = 10; bits <= 16; ++bits) {
        fs::path z = dir / ("a.b" + std::to_string(bits) + ".tar.Z");
        ASSERT_EQ(RunTool({"compress", "-c", "-f", "-b", std::to_string(bits), out.string()}, z, log),
                  0)
            << LogText();
        const Bytes compressed = ReadFile(z);
        // First the bare decoder against the whole .tar, then the same file through the open and
        // listing path, so a failure shows which of the two layers is at fault.
        support::Decoded d = support::DecodeLzw(compressed);
        EXPECT_TRUE(d.endOfInput && !d.failed) << bits;
        EXPECT_TRUE(d.bytes == plain) << "-b " << bits << ": " << d.bytes.size() << " of "
                                      << plain.size() << " bytes";
        support::DecodedArchive listed = OpenAndDecode(compressed, FLT_TYPE_COMPRESS, tarflt::Ustar,
                                                       "a.tar.Z");
        // a.txt and big.dat; no directory was named, so there is no entry besides them.
        EXPECT_EQ(listed.entries.size(), 2u) << bits;
    }
}

TEST_F(ToolArchives, CompressedNonTarOpensAsTheFileItself) {
    if (!OnPath("compress")) GTEST_SKIP() << "compress missing";
    fs::path z = dir / "big.dat.Z";
    ASSERT_EQ(RunTool({"compress", "-c", "-f", (dir / "src" / "big.dat").string()}, z, log), 0)
        << LogText();
    // big.dat holds nothing but letters from 'a' to 'o', so there is no octal number where a tar
    // header keeps its checksum.
    support::OpenedStream s(ReadFile(z), FLT_TYPE_COMPRESS, "big.dat.Z");
    ASSERT_EQ(s.status, FLT_OPEN_OK);
    EXPECT_EQ(s.proc->tar.archiveKind, tarflt::NotTar);
    EXPECT_STREQ(s.info.typeName, "UNIX Compress");
    EXPECT_STREQ(s.proc->listing.fileName, "big.dat.Z");
}

#else

// Keeps the test's name in Win32 runs, reported as skipped. It can be a plain TEST because the
// fixture of the same name is not compiled there; googletest does not allow TEST and TEST_F in one
// suite.
TEST(ToolArchives, PlainAndCompressedDecodeToTheMembersWritten) {
    GTEST_SKIP() << "archive tools are not run on Win32";
}

#endif

// ---- The archives kept in tests/data/tar ----

struct KeptMember {
    // Like Member but with a size in place of the data: for the kept archives the contents are not
    // compared.
    std::string path;
    uint32_t size;
    uint32_t mtime;
    std::string user, group;
};

struct KeptCase {
    const char *file;
    uint16_t id;
    int16_t kind;
    std::vector<KeptMember> members;  // regular members in order
};

std::vector<KeptCase> KeptCases() {
    const std::string whole = LongName();
    const KeptMember a{"a.txt", 6, 1600000000u, "", ""};
    const KeptMember b{"dir/b.txt", 1500, 1234567890u, "", ""};
    // Takes the member by value, so a, b and longWhole stay as they are and can be named again for
    // the next case.
    auto named = [](KeptMember m, const char *u, const char *g) {
        m.user = u;
        m.group = g;
        return m;
    };
    // Missing from both v7 cases, because the 135-character path does not fit their name field.
    const KeptMember longWhole{whole, 5, 1500000000u, "", ""};
    return {
        {"gnu-v7.tar", FLT_TYPE_TAR, tarflt::OldTar,
         {named(a, "0002322", "0001067"), named(b, "0002322", "0001067")}},
        {"gnu-gnu.tar.Z", FLT_TYPE_COMPRESS, tarflt::GnuTar,
         {named(a, "alice", "staff"), named(b, "alice", "staff"),
          named(longWhole, "alice", "staff")}},
        {"gnu-ustar.tar.Z", FLT_TYPE_COMPRESS, tarflt::Ustar,
         {named(a, "alice", "staff"), named(b, "alice", "staff"),
          named(longWhole, "alice", "staff")}},
        {"gnu-ustar.b13.tar.Z", FLT_TYPE_COMPRESS, tarflt::Ustar,
         {named(a, "alice", "staff"), named(b, "alice", "staff"),
          named(longWhole, "alice", "staff")}},
        {"gnu-posix.tar", FLT_TYPE_TAR, tarflt::Ustar,
         {named(a, "alice", "staff"), named(b, "alice", "staff"),
          named(longWhole, "alice", "staff")}},
        {"bsdtar-v7.tar", FLT_TYPE_TAR, tarflt::OldTar,
         {named(a, "002322 ", "001067 "), named(b, "002322 ", "001067 ")}},
        {"bsdtar-pax.tar.Z", FLT_TYPE_COMPRESS, tarflt::Ustar,
         {named(a, "alice", "staff"), named(b, "alice", "staff"),
          named(longWhole, "alice", "staff")}},
    };
}

// Runs no tools, so it covers real archives on Win32 and on machines without tar or compress as
// well.
TEST(KeptArchives, OpenAndDecodeToTheirMembers) {
    const fs::path data = fs::path(TARFLT_TEST_DATA) / "tar";
    for (const KeptCase &c : KeptCases()) {
        support::DecodedArchive d = OpenAndDecode(ReadFile(data / c.file), c.id, c.kind, c.file);
        EXPECT_EQ(d.endStatus, tarflt::kEndOfArchive) << c.file;
        // The pointers lead into d.entries, so d must stay unchanged while they are used.
        std::vector<const support::DecodedEntry *> regular;
        for (const support::DecodedEntry &e : d.entries)
            if (e.typeFlag == '0') regular.push_back(&e);
        // This ASSERT stands in the test body itself, so a wrong count ends the test and the cases
        // after it are not run.
        ASSERT_EQ(regular.size(), c.members.size()) << c.file;
        for (size_t i = 0; i < regular.size(); ++i) {
            const KeptMember &m = c.members[i];
            EXPECT_EQ(regular[i]->path, m.path) << c.file;
            EXPECT_EQ(regular[i]->size, m.size) << c.file << ": " << m.path;
            EXPECT_EQ(regular[i]->mtime, m.mtime) << c.file << ": " << m.path;
            EXPECT_EQ(std::string(regular[i]->user), m.user) << c.file << ": " << m.path;
            EXPECT_EQ(std::string(regular[i]->group), m.group) << c.file << ": " << m.path;
        }
    }
}

TEST(KeptArchives, CompressedTextIsNotTar) {
    const fs::path data = fs::path(TARFLT_TEST_DATA) / "tar";
    // The counterpart of CompressedNonTarOpensAsTheFileItself that needs no compress on PATH.
    support::OpenedStream s(ReadFile(data / "notes.txt.Z"), FLT_TYPE_COMPRESS, "notes.txt.Z");
    ASSERT_EQ(s.status, FLT_OPEN_OK);
    EXPECT_EQ(s.proc->tar.archiveKind, tarflt::NotTar);
    EXPECT_STREQ(s.info.typeName, "UNIX Compress");
}

}  // namespace
