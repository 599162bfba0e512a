// flthost's output files: the bytes come out as written, runs of zeros
// included (left as holes), and no name but the final one is left once a
// file is committed or discarded, in both ways of writing one: unnamed
// until the commit (Linux) and under a hidden temporary name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "files.h"
#include "os.h"

namespace {

namespace fs = std::filesystem;

// The ways a file can be written here: unnamed only where the system has it.
std::vector<bool> Ways() {
#if defined(__linux__)
    return {true, false};
#else
    return {false};
#endif
}

class PartialFileTest : public testing::Test {
protected:
    fs::path root;
    host::Folder folder;

    void SetUp() override {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() /
               ("flthost-files-" + std::to_string(host::ProcessId()) + "-" + info->name());
        std::error_code ignored;
        fs::remove_all(root, ignored);
        fs::create_directories(root);
        std::string reason;
        ASSERT_TRUE(folder.Open(root.string(), false, &reason)) << reason;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(root))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Content(const std::string &name) const {
        std::ifstream in(root / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void Put(const std::string &name, const std::string &bytes) const {
        std::ofstream(root / name, std::ios::binary) << bytes;
    }
};

// Writes of bytes (`zeros` 0: the text itself, else that many zero bytes).
struct Piece {
    std::string text;
    size_t zeros = 0;
};

struct HoleCase {
    const char *note;
    std::vector<Piece> pieces;
};

TEST_F(PartialFileTest, BytesComeOutAsWrittenHolesIncluded) {
    const std::string data8k(8192, 'd');
    std::string zeroInside = data8k;
    zeroInside.replace(4096, 4096, 4096, '\0');  // a whole block of zeros in one write
    const std::vector<HoleCase> cases = {
        {"nothing written", {}},
        {"data, zeros across blocks at odd offsets, data",
         {{"head", 0}, {"", 10000}, {std::string(5000, 'x'), 0}}},
        {"a hole at the end sets the length", {{data8k, 0}, {"", 3 * 8192}}},
        {"zeros alone, past a size check", {{"", host::PartialFile::kSizeCheckBytes * 3 + 100}}},
        {"a zero block inside a write", {{zeroInside, 0}, {data8k, 0}}},
        {"a short run of zeros inside a block stays data", {{std::string("a\0\0\0b", 5), 0}}},
        {"data after a long hole", {{"", 2 * host::PartialFile::kSizeCheckBytes}, {"end", 0}}},
    };
    for (bool unnamed : Ways()) {
        for (const HoleCase &c : cases) {
            SCOPED_TRACE(std::string(c.note) + (unnamed ? " (unnamed)" : " (named)"));
            host::PartialFile file;
            file.unnamedAllowed = unnamed;
            std::string reason;
            ASSERT_EQ(file.Create(folder, "out.bin", true, &reason), host::FileStatus::Ok) << reason;
            EXPECT_EQ(file.unnamed(), unnamed);
            std::string expected;
            for (const Piece &p : c.pieces) {
                const std::string bytes = p.zeros != 0 ? std::string(p.zeros, '\0') : p.text;
                ASSERT_TRUE(file.Write(bytes.data(), bytes.size(), &reason)) << reason;
                expected += bytes;
            }
            EXPECT_EQ(file.size(), expected.size());
            // Before the commit the final name is not there, and only an
            // unnamed file leaves no other name either.
            EXPECT_EQ(Names(), unnamed ? std::vector<std::string>{}
                                       : std::vector<std::string>{file.temporaryName()});
            ASSERT_TRUE(file.SetModified(1623752431, &reason)) << reason;
            ASSERT_TRUE(file.Commit(&reason)) << reason;
            EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
            EXPECT_TRUE(Content("out.bin") == expected);
#if !defined(_WIN32)
            struct stat st;
            ASSERT_EQ(::stat((root / "out.bin").string().c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, 1623752431);  // the length was set before the time
            if (expected.size() > 3 * host::PartialFile::kSizeCheckBytes)
                EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{64 * 1024});
#endif
            fs::remove(root / "out.bin");
        }
    }
}

TEST_F(PartialFileTest, OldFileStaysUntilTheCommitReplacesIt) {
    for (bool unnamed : Ways()) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        Put("kept.txt", "the old content");
        host::PartialFile file;
        file.unnamedAllowed = unnamed;
        std::string reason;
        ASSERT_EQ(file.Create(folder, "kept.txt", true, &reason), host::FileStatus::Ok) << reason;
        ASSERT_TRUE(file.Write("new", 3, &reason)) << reason;
        EXPECT_EQ(Content("kept.txt"), "the old content");
        ASSERT_TRUE(file.Commit(&reason)) << reason;
        EXPECT_EQ(Content("kept.txt"), "new");
        EXPECT_EQ(Names(), std::vector<std::string>{"kept.txt"});
    }
}

TEST_F(PartialFileTest, DiscardLeavesNothing) {
    for (bool unnamed : Ways()) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        {
            host::PartialFile file;
            file.unnamedAllowed = unnamed;
            std::string reason;
            ASSERT_EQ(file.Create(folder, "gone.bin", true, &reason), host::FileStatus::Ok);
            ASSERT_TRUE(file.Write("data", 4, &reason));
            file.Discard();
            EXPECT_EQ(Names(), std::vector<std::string>{});
            ASSERT_EQ(file.Create(folder, "gone.bin", true, &reason), host::FileStatus::Ok);
            ASSERT_TRUE(file.Write("data", 4, &reason));
        }  // the destructor discards too
        EXPECT_EQ(Names(), std::vector<std::string>{});
    }
}

}  // namespace
