// Listing and extracting archives that real tools wrote, through the built
// plug-in as a host loads it: the kept files of tests/data/tar on every
// platform, and larger archives made at test time by GNU tar, bsdtar and
// compress where those tools exist (never on Win32).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive_session.h"
#include "platform/record.h"
#include "plugin.h"
#include "streams.h"

namespace {

namespace fs = std::filesystem;
using support::ArchiveSession;

// The packed date and time of a UTC calendar time.
uint32_t Packed(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                uint32_t second) {
    return ((year - 1980) << 9 | month << 5 | day) << 16 | (hour << 11 | minute << 5 | second / 2);
}

class E2e : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host::LoadPlugin(TARFLT_PLUGIN_PATH, &plugin, &error)) << error;
    }
    void TearDown() override { host::UnloadPlugin(&plugin); }

    std::vector<uint8_t> ReadData(const std::string &name) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(host::ReadWholeFile(std::string(TARFLT_TEST_DATA) + "/" + name, &bytes)) << name;
        return bytes;
    }

    host::Plugin plugin;
};

std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

// ---- the kept archives of tests/data/tar (see its README) ----

struct KeptMember {
    std::string path;
    std::vector<uint8_t> content;
    uint32_t packed;
};

std::vector<KeptMember> KeptMembers() {
    std::string numbers;
    for (int i = 1; numbers.size() < 1500; ++i) numbers += std::to_string(i) + " ";
    numbers.resize(1500);
    const std::string longPath = std::string(60, 'd') + "/" + std::string(70, 'e') + ".txt";
    return {{"a.txt", Bytes("alpha\n"), Packed(2020, 9, 13, 12, 26, 40)},
            {"dir/b.txt", Bytes(numbers), Packed(2009, 2, 13, 23, 31, 30)},
            {longPath, Bytes("long\n"), Packed(2017, 7, 14, 2, 40, 0)}};
}

struct KeptCase {
    const char *file;
    uint16_t typeId;
    bool ustar;            // owner names; otherwise the id texts below
    const char *user, *group;
    size_t members;        // a.txt, dir/b.txt and, when 3, the long path
    size_t longPathChars;  // characters of the long path the row shows
};

TEST_F(E2e, ListsAndExtractsTheKeptToolArchivesExactly) {
    const KeptCase cases[] = {
        {"tar/gnu-v7.tar", FLT_TYPE_TAR, false, "0002322", "0001067", 2, 0},
        // GNU's long name is in an 'L' record before the member: the row
        // shows it whole, not the first 100 characters of the header.
        // GNU's magic "ustar  ": names at the ustar offsets, as tar -tv shows.
        {"tar/gnu-gnu.tar.Z", FLT_TYPE_COMPRESS, true, "alice", "staff", 3, 135},
        {"tar/gnu-ustar.tar.Z", FLT_TYPE_COMPRESS, true, "alice", "staff", 3, 135},
        // The whole long path is in GNU's 'x' record; the row shows it.
        {"tar/gnu-posix.tar", FLT_TYPE_TAR, true, "alice", "staff", 3, 135},
        {"tar/bsdtar-v7.tar", FLT_TYPE_TAR, false, "002322 ", "001067 ", 2, 0},
        {"tar/bsdtar-pax.tar.Z", FLT_TYPE_COMPRESS, true, "alice", "staff", 3, 135},
    };
    const std::vector<KeptMember> kept = KeptMembers();
    for (const KeptCase &c : cases) {
        SCOPED_TRACE(c.file);
        ArchiveSession s(plugin, ReadData(c.file), c.typeId, c.file);
        ASSERT_TRUE(s.opened()) << s.openStatus;
        s.Section();
        ASSERT_EQ(s.recorder.columns.size(), 5u);
        EXPECT_EQ(s.recorder.columns[3].titleId, c.ustar ? 0x10120u : 0x10122u);
        const support::ListOutcome listed = s.ListAll();
        EXPECT_EQ(listed.results, std::vector<int16_t>{0});
        std::vector<host::Row> expected;
        for (size_t i = 0; i < c.members; ++i) {
            std::string path = kept[i].path;
            if (i == 2) path.resize(c.longPathChars);
            expected.push_back(support::TarRow(path, static_cast<uint32_t>(kept[i].content.size()),
                                               kept[i].packed, c.user, c.group));
        }
        EXPECT_EQ(support::DescribeRows(listed.rows), support::DescribeRows(expected));
        for (uint32_t row = 0; row < listed.rows.size(); ++row) {
            const support::ExtractOutcome out = s.Extract(row);
            EXPECT_EQ(out.bytes, kept[row].content) << "row " << row;
            EXPECT_EQ(out.flag, 0u);
            ASSERT_FALSE(out.progress.empty());
            EXPECT_EQ(out.progress.back(), 100u);
        }
    }
}

TEST_F(E2e, ListsAndExtractsACompressedTextFileByItsName) {
    ArchiveSession s(plugin, ReadData("tar/notes.txt.Z"), FLT_TYPE_COMPRESS, "notes.txt.Z");
    ASSERT_TRUE(s.opened());
    s.Section();
    EXPECT_EQ(s.recorder.columns.size(), 1u);
    const support::ListOutcome listed = s.ListAll();
    ASSERT_EQ(listed.rows.size(), 1u);
    EXPECT_EQ(listed.rows[0].texts, std::vector<std::string>{"notes.txt.Z"});
    std::string numbers;
    for (int i = 1; i <= 2000; ++i) numbers += std::to_string(i) + "\n";
    const support::ExtractOutcome out = s.Extract(0);
    EXPECT_EQ(out.bytes, Bytes(numbers));
    EXPECT_EQ(out.flag, 0u);
    EXPECT_EQ(out.progress, (std::vector<uint32_t>{0, 1, 100}));  // two pieces of 8893 bytes
}

// compress -b 13 and -b 16 of the same archive: the same rows and members.
TEST_F(E2e, ReadsAWidestCodeWidthOf13LikeOf16) {
    ArchiveSession odd(plugin, ReadData("tar/gnu-ustar.b13.tar.Z"), FLT_TYPE_COMPRESS);
    ArchiveSession even(plugin, ReadData("tar/gnu-ustar.tar.Z"), FLT_TYPE_COMPRESS);
    ASSERT_TRUE(odd.opened());
    ASSERT_TRUE(even.opened());
    odd.Section();
    even.Section();
    const support::ListOutcome a = odd.ListAll(), b = even.ListAll();
    ASSERT_EQ(a.rows.size(), 3u);
    EXPECT_EQ(support::DescribeRows(a.rows), support::DescribeRows(b.rows));
    for (uint32_t row = 0; row < a.rows.size(); ++row)
        EXPECT_EQ(odd.Extract(row).bytes, even.Extract(row).bytes) << "row " << row;
}

// ---- archives made at test time by the tools ----

#if defined(_WIN32)
bool HaveTool(const char *) { return false; }
#else
bool HaveTool(const char *name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}
#endif

bool RunCommand(const std::string &command) { return std::system(command.c_str()) == 0; }

// A scratch folder of files with known content and times, removed at the end.
struct Scratch {
    struct File {
        std::string path;
        std::vector<uint8_t> content;
        uint32_t mtime;
        uint32_t packed;
    };
    fs::path root;
    std::vector<File> files;

    Scratch() {
        root = fs::temp_directory_path() /
               ("tarflt-e2e-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(root / "src" / "dir" / "sub");
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void Add(const std::string &path, size_t size, uint32_t seed, uint32_t mtime, uint32_t packed) {
        std::vector<uint8_t> content(size);
        uint32_t x = seed * 2654435761u + 3;
        for (size_t i = 0; i < size; ++i) {
            x = x * 1103515245u + 12345u;
            // Half text, half noise: compressible but not trivially.
            content[i] = static_cast<uint8_t>((x >> 16) % 2 ? 'a' + (x >> 20) % 8 : x >> 24);
        }
        std::ofstream out(root / "src" / path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(size));
        out.close();
        files.push_back({path, std::move(content), mtime, packed});
    }

    std::string Src() const { return (root / "src").string(); }
};

struct ToolFormat {
    const char *tool;
    const char *options;   // format and owners
    bool ustar;            // the filter shows owner names (ustar, GNU) or id texts (old tar)
    const char *user, *group;
};

TEST_F(E2e, ListsAndExtractsArchivesTheToolsMakeNow) {
    if (!HaveTool("tar") || !HaveTool("bsdtar") || !HaveTool("compress"))
        GTEST_SKIP() << "needs GNU tar, bsdtar and compress (and a shell)";
    Scratch scratch;
    // Sizes around the block and piece boundaries, and a long member.
    const struct {
        const char *path;
        size_t size;
        uint32_t mtime;
        uint32_t packed;
    } files[] = {
        {"empty", 0, 315532800, Packed(1980, 1, 1, 0, 0, 0)},
        {"one", 1, 946684799, Packed(1999, 12, 31, 23, 59, 58)},
        {"dir/block", 512, 951827696, Packed(2000, 2, 29, 12, 34, 56)},
        {"dir/block1", 513, 1234567890, Packed(2009, 2, 13, 23, 31, 30)},
        {"dir/sub/piece", 8192, 1600000000, Packed(2020, 9, 13, 12, 26, 40)},
        {"dir/sub/twenty", 20000, 1500000000, Packed(2017, 7, 14, 2, 40, 0)},
        {"big.bin", 300000, 1400000000, Packed(2014, 5, 13, 16, 53, 20)},
    };
    uint32_t seed = 1;
    for (const auto &f : files) scratch.Add(f.path, f.size, seed++, f.mtime, f.packed);
    std::string list = "dir dir/sub";  // directories and a link are not listed
    for (const auto &f : scratch.files) list += " " + f.path;
    list += " link";
    ASSERT_TRUE(RunCommand("ln -s one '" + scratch.Src() + "/link'"));
    for (const auto &f : scratch.files)
        ASSERT_TRUE(RunCommand("touch -d @" + std::to_string(f.mtime) + " '" + scratch.Src() + "/" + f.path + "'"));

    const std::string gnu = " --owner=alice:1234 --group=staff:567 --no-recursion";
    const std::string bsd = " --uid 1234 --gid 567 --uname alice --gname staff -n";
    const ToolFormat formats[] = {
        {"tar", "--format=v7", false, "0002322", "0001067"},
        {"tar", "--format=oldgnu", true, "alice", "staff"},
        {"tar", "--format=gnu", true, "alice", "staff"},
        {"tar", "--format=ustar", true, "alice", "staff"},
        {"tar", "--format=posix", true, "alice", "staff"},
        {"bsdtar", "--format ustar", true, "alice", "staff"},
        {"bsdtar", "--format pax", true, "alice", "staff"},
        {"bsdtar", "--format v7", false, "002322 ", "001067 "},
    };
    int made = 0;
    for (const ToolFormat &format : formats) {
        const std::string tarPath = (scratch.root / ("a" + std::to_string(made++) + ".tar")).string();
        const std::string command = std::string(format.tool) + " " + format.options +
                                    (std::string(format.tool) == "tar" ? gnu : bsd) + " -cf '" +
                                    tarPath + "' -C '" + scratch.Src() + "' " + list;
        ASSERT_TRUE(RunCommand(command)) << command;
        for (const char *compressOptions : {"", "-c", "-c -b 12", "-c -b 10"}) {
            SCOPED_TRACE(command + " | compress " + compressOptions);
            std::string file = tarPath;
            uint16_t typeId = FLT_TYPE_TAR;
            if (*compressOptions) {
                file = tarPath + ".Z";
                // compress exits with 2 when the output does not shrink; it
                // still writes it.
                RunCommand(std::string("compress ") + compressOptions + " < '" + tarPath + "' > '" + file + "'");
                ASSERT_TRUE(RunCommand("test -s '" + file + "'"));
                typeId = FLT_TYPE_COMPRESS;
            }
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(host::ReadWholeFile(file, &bytes));
            ArchiveSession s(plugin, bytes, typeId, "archive");
            ASSERT_TRUE(s.opened()) << s.openStatus;
            s.Section();
            ASSERT_EQ(s.recorder.columns.size(), 5u);
            EXPECT_EQ(s.recorder.columns[3].titleId, format.ustar ? 0x10120u : 0x10122u);

            std::vector<host::Row> expected;
            for (const auto &f : scratch.files)
                expected.push_back(support::TarRow(f.path, static_cast<uint32_t>(f.content.size()),
                                                   f.packed, format.user, format.group));
            const support::ListOutcome listed = s.ListAll();
            EXPECT_EQ(listed.results, std::vector<int16_t>{0});
            ASSERT_EQ(support::DescribeRows(listed.rows), support::DescribeRows(expected));

            // Row by row with the save data, the same rows.
            ArchiveSession again(plugin, bytes, typeId, "archive");
            const support::SavedListing saved = support::ListSavingEveryRow(again);
            EXPECT_EQ(support::DescribeRows(saved.rows), support::DescribeRows(expected));
            EXPECT_EQ(again.proc->tar.index.count, expected.size());

            for (uint32_t row = 0; row < scratch.files.size(); ++row) {
                const support::ExtractOutcome out = s.Extract(row);
                EXPECT_EQ(out.bytes, scratch.files[row].content) << scratch.files[row].path;
                EXPECT_EQ(out.flag, 0u) << scratch.files[row].path;
            }
            // After restoring the data of row 1, listing on and extracting
            // still give the same.
            again.Restore(saved.saves[1]);
            const support::ListOutcome rest = again.ListAll();
            EXPECT_EQ(rest.rows.size(), expected.size() - 2);
            EXPECT_EQ(again.Extract(5).bytes, scratch.files[5].content);
        }
    }
}

// Where the members of an archive end: after the header (and its data, in
// whole blocks) of every member that is not a record of the next one ('x',
// 'g', 'L', 'K'). A cut there leaves whole members.
std::vector<size_t> MemberEnds(const std::vector<uint8_t> &tar) {
    std::vector<size_t> ends;
    size_t at = 0;
    while (at + 512 <= tar.size() && tar[at] != 0) {
        const std::string sizeField(tar.begin() + static_cast<std::ptrdiff_t>(at + 124),
                                    tar.begin() + static_cast<std::ptrdiff_t>(at + 135));
        const size_t size = std::strtoul(sizeField.c_str(), nullptr, 8);
        const char flag = static_cast<char>(tar[at + 156]);
        at += 512 + (size + 511) / 512 * 512;
        if (flag != 'x' && flag != 'g' && flag != 'L' && flag != 'K') ends.push_back(at);
    }
    return ends;
}

// A cut at any block of a tool-made archive: the rows before the cut are
// listed and extract exactly. A cut right after a whole member ends the
// archive there (tools read one written without end blocks so); any other
// cut makes the listing report its short end.
TEST_F(E2e, ListsTheRowsBeforeACutAndReportsIt) {
    const std::vector<uint8_t> whole = ReadData("tar/gnu-posix.tar");
    ArchiveSession ref(plugin, whole, FLT_TYPE_TAR);
    ASSERT_TRUE(ref.opened());
    const std::vector<host::Row> all = ref.ListAll().rows;
    ASSERT_EQ(all.size(), 3u);
    const std::vector<size_t> ends = MemberEnds(whole);
    ASSERT_GE(ends.size(), all.size());
    for (size_t cut = 1024; cut < whole.size(); cut += 512) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        ArchiveSession s(plugin, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)),
                         FLT_TYPE_TAR);
        ASSERT_TRUE(s.opened());
        const support::ListOutcome listed = s.ListAll();
        ASSERT_LE(listed.rows.size(), all.size());
        const bool atAnEnd = std::find(ends.begin(), ends.end(), cut) != ends.end();
        if (atAnEnd || cut >= ends.back()) EXPECT_EQ(listed.results.back(), 0);
        else EXPECT_EQ(listed.results.back(), 1);
        for (size_t i = 0; i < listed.rows.size(); ++i) {
            EXPECT_EQ(support::Describe(listed.rows[i]), support::Describe(all[i]));
            const support::ExtractOutcome out = s.Extract(static_cast<uint32_t>(i));
            const std::vector<uint8_t> expected = ref.Extract(static_cast<uint32_t>(i)).bytes;
            if (out.flag == 0) EXPECT_EQ(out.bytes, expected);
            else EXPECT_LT(out.bytes.size(), expected.size());
        }
    }
}

}  // namespace
