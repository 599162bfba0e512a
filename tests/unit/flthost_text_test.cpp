// The flthost command's own rules: JSON strings that keep every byte, safe
// terminal text, the packed time as text, member paths that may be written
// below a folder, and what the host says about a refused file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "listing/listing.h"
#include "os.h"
#include "session.h"
#include "text.h"

namespace {

struct EscapeCase {
    std::string in, json, note;
};

TEST(FlthostText, JsonKeepsEveryByteRecoverable) {
    const std::vector<EscapeCase> cases = {
        {"a/b.txt", "\"a/b.txt\"", "plain ASCII is copied"},
        {"q\"b\\s", "\"q\\\"b\\\\s\"", "quote and backslash are escaped"},
        {"t\tn\nc\x01", "\"t\\tn\\nc\\u0001\"", "control characters are escaped"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\"", "valid two-byte UTF-8 is copied"},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "valid four-byte UTF-8 is copied"},
        {"bad\xff", "\"bad\\udcff\"", "an invalid byte becomes U+DC00 + byte"},
        {"\xc3", "\"\\udcc3\"", "a cut sequence escapes its bytes"},
        {"\xc0\xaf", "\"\\udcc0\\udcaf\"", "an overlong form is not valid UTF-8"},
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\"", "an encoded surrogate is not valid UTF-8"},
        {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\"", "above U+10FFFF is not valid"},
        {std::string("nul\0x", 5), "\"nul\\u0000x\"", "a NUL byte is escaped"},
    };
    for (const EscapeCase &c : cases) {
        std::string out;
        host::AppendJsonString(c.in, &out);
        EXPECT_EQ(out, c.json) << c.note;
    }
}

TEST(FlthostText, DisplayTextPassesNoControlByte) {
    std::string out;
    size_t cells = host::AppendDisplayText("esc\x1b[31m \xc2\x9b caf\xc3\xa9 \xff", &out);
    EXPECT_EQ(out, "esc\\x1b[31m \\xc2\\x9b caf\xc3\xa9 \\xff");
    EXPECT_EQ(cells, out.size() - 1);  // the two bytes of the e-acute take one cell
}

// Regression: a CJK name was measured in code points, so that every later
// column of its row stood one place left per character.
TEST(FlthostText, DisplayTextCountsTerminalCells) {
    const struct {
        const char *in;
        size_t cells;
        const char *note;
    } cases[] = {
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", 8, "two CJK ideographs: two cells each"},
        {"\xef\xbc\xa1", 2, "a fullwidth letter"},
        {"\xea\xb0\x80", 2, "a Hangul syllable"},
        {"\xf0\xa0\x80\x80", 2, "an ideograph of plane 2"},
        {"\xf0\x9f\x98\x80", 2, "an emoji of wide presentation"},
        {"e\xcc\x81", 1, "e and a combining acute: one cell"},
        {"\xe1\x84\x80\xe1\x85\xa1", 2, "a Hangul syllable of conjoining letters"},
        {"a\xe2\x80\x8b" "b", 2, "a zero-width space takes none"},
        {"\xc2\xad", 1, "a soft hyphen is shown"},
        {"\xce\xb1\xd0\x96", 2, "Greek and Cyrillic: one cell each"},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(host::AppendDisplayText(c.in, &out), c.cells) << c.note;
        EXPECT_EQ(host::DisplayCells(out), c.cells) << c.note;
    }
}

// Printable ASCII is copied in runs: the bytes that end a run (DEL, a
// control byte, a backslash, the first byte of a sequence) and those after
// it come out as they do one by one.
TEST(FlthostText, DisplayTextAroundPlainRuns) {
    const std::string backslash = host::kWindowsPaths ? "\\" : "\\\\";
    const struct {
        std::string in, out;
        size_t cells;
    } cases[] = {
        {"", "", 0},
        {"plain/name.h", "plain/name.h", 12},
        {"x\x7fy", "x\\x7fy", 6},
        {"\tlead and trail\n", "\\x09lead and trail\\x0a", 22},
        {"dir\\name", "dir" + backslash + "name", host::kWindowsPaths ? 8u : 9u},
        {"ab\xc3\xa9" "cd\xff", "ab\xc3\xa9" "cd\\xff", 9},
    };
    for (const auto &c : cases) {
        std::string out = ">";
        EXPECT_EQ(host::AppendDisplayText(c.in, &out), c.cells) << c.in;
        EXPECT_EQ(out, ">" + c.out) << c.in;
    }
}

// Plain names are tested and copied a word or a vector at a time, their
// last bytes within an overlapping last word: one byte that is not plain,
// at any place of a name of any length up to three vectors, comes out as
// it does alone, and nothing is written past the room the caller gave.
TEST(FlthostText, DisplayTextAtEveryLengthAndPlace) {
    const std::string backslash = host::kWindowsPaths ? "\\" : "\\\\";
    const struct {
        std::string in, out;
        size_t cells;
    } pieces[] = {
        {"\x01", "\\x01", 4},
        {"\x7f", "\\x7f", 4},
        {"\xff", "\\xff", 4},
        {"\xc3\xa9", "\xc3\xa9", 1},
        {"\\", backslash, backslash.size()},
    };
    for (size_t length = 1; length <= 48; ++length) {
        for (const auto &piece : pieces) {
            for (size_t at = 0; at < length; ++at) {
                std::string in(length, 'a'), out(length, 'a');
                for (size_t i = 0; i < length; ++i) in[i] = out[i] = static_cast<char>('a' + i % 26);
                in.replace(at, 1, piece.in);
                out.replace(at, 1, piece.out);
                const size_t room = host::kDisplayBytesPerByte * in.size();
                std::unique_ptr<char[]> buffer(new char[room]);  // exactly the room: ASan sees past it
                size_t cells = 0;
                const char *const begin = buffer.get();
                const char *const end = host::PutDisplayText(in, buffer.get(), &cells);
                ASSERT_EQ(std::string(begin, end), out) << length << " " << at;
                ASSERT_EQ(cells, length - 1 + piece.cells) << length << " " << at;
            }
        }
        std::string plain(length, 'p');
        std::unique_ptr<char[]> buffer(new char[host::kDisplayBytesPerByte * length]);
        size_t cells = 0;
        const char *const begin = buffer.get();
        const char *const end = host::PutDisplayText(plain, buffer.get(), &cells);
        ASSERT_EQ(std::string(begin, end), plain);
        ASSERT_EQ(cells, length);
    }
}

TEST(FlthostText, PackedTimeReadsAsDateAndTime) {
    const struct {
        uint32_t packed;
        const char *text;
    } cases[] = {
        {0x00210000u, "1980-01-01 00:00:00"},
        {0x285D645Cu, "2000-02-29 12:34:56"},
        {0x3A4DBBEFu, "2009-02-13 23:31:30"},
        {0xFC463387u, "2106-02-06 06:28:14"},
        {0xFFFFFFFFu, "2107-15-31 31:63:62"},  // shown as packed, not range-checked
    };
    for (const auto &c : cases) {
        char text[host::kDosTimeChars + 1];
        host::FormatDosTime(c.packed, text);
        EXPECT_STREQ(text, c.text);
    }
}

// A file extracted by flthost gets the instant the row's packed time
// stands for: the member's time to even seconds, 2100 being a common year.
TEST(FlthostText, PackedTimeGivesTheMembersInstant) {
    const struct {
        uint32_t packed;
        int64_t seconds;  // -1: no instant
        const char *note;
    } cases[] = {
        {0x00210000u, 315532800, "1980-01-01 00:00:00, the first packed time"},
        {0x00210800u, 315536400, "a time before 1980 packs as 1980-01-01 with its hour"},
        {0x279FBF7Du, 946684798, "1999-12-31 23:59:58"},
        {0x285D645Cu, 951827696, "2000-02-29 12:34:56, a leap day"},
        {0x3A4DBBEFu, 1234567890, "2009-02-13 23:31:30"},
        {0xF0610000u, 4107542400, "2100-03-01 00:00:00"},
        {0xF0620000u, 4107628800, "2100-03-02 00:00:00"},
        {0xFC473387u, 4294967294, "2106-02-07 06:28:14, the plug-in's largest time"},
        {0xF05D0000u, -1, "2100-02-29: 2100 is a common year"},
        {0x00000000u, -1, "month 0"},
        {0x00200000u, -1, "day 0"},
        {0x01A10000u, -1, "month 13"},
        {0x025E0000u, -1, "1981-02-30"},
        {0x025D0000u, -1, "1981-02-29: 1981 is a common year"},
        {0x0021C000u, -1, "hour 24"},
        {0x00210780u, -1, "minute 60"},
        {0x0021001Eu, -1, "second 60"},
    };
    for (const auto &c : cases) {
        int64_t seconds = -1;
        EXPECT_EQ(host::DosTimeToUnixSeconds(c.packed, &seconds), c.seconds >= 0) << c.note;
        if (c.seconds >= 0) EXPECT_EQ(seconds, c.seconds) << c.note;
    }
    // Back and forth through the plug-in's own conversion, across its range.
    for (uint64_t t = 315532800; t <= 0xFFFFFFFFu; t += 86400 * 97 + 3607) {
        int64_t seconds = 0;
        const uint32_t packed = tarflt::TarTimeToDosTime(static_cast<uint32_t>(t));
        ASSERT_TRUE(host::DosTimeToUnixSeconds(packed, &seconds)) << t;
        ASSERT_EQ(seconds, static_cast<int64_t>(t & ~uint64_t{1})) << t;
    }
}

TEST(FlthostFiles, MemberPathsThatLeaveTheFolderAreRefused) {
    const struct {
        const char *path;
        bool ok;
        std::vector<std::string> components;
    } cases[] = {
        {"a/b/c.txt", true, {"a", "b", "c.txt"}},
        {"./a//b/./c", true, {"a", "b", "c"}},
        {"a/", true, {"a"}},
        {"..a/c", true, {"..a", "c"}},
#if !defined(_WIN32)
        // Win32 drops a name's trailing dots, so there "b.." is refused.
        {"..a/b..", true, {"..a", "b.."}},
#endif
        {"../x", false, {}},
        {"a/../../x", false, {}},
        {"a/..", false, {}},
        {"/etc/x", false, {}},
        {"", false, {}},
        {"./", false, {}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> components;
        std::string reason;
        EXPECT_EQ(host::SplitMemberPath(c.path, &components, &reason), c.ok) << c.path;
        if (c.ok) EXPECT_EQ(components, c.components) << c.path;
        else EXPECT_FALSE(reason.empty()) << c.path;
    }
}

#if defined(_WIN32)
TEST(FlthostFiles, WindowsSpellingsOfEscapesAreRefused) {
    for (const char *path : {"a\\..\\..\\x", "C:x", "\\x", "a/.. /x", "a/CON", "a/nul.txt",
                             "a/nul .txt", "con  .log/x", "COM\xc2\xb9", "lpt3.txt", "a/b.",
                             "a/b ", "aux"}) {
        std::vector<std::string> components;
        std::string reason;
        EXPECT_FALSE(host::SplitMemberPath(path, &components, &reason)) << path;
        EXPECT_FALSE(reason.empty()) << path;
    }
}

// Names Windows does not allow are written with '_', and the caller is told.
TEST(FlthostFiles, WindowsForbiddenCharactersBecomeUnderscores) {
    const struct {
        const char *path;
        std::vector<std::string> components;
        bool replaced;
    } cases[] = {
        {"a/b:stream", {"a", "b_stream"}, true},
        {"q\"<>|*?.txt", {"q______.txt"}, true},
        {"ctl\x01\x1f.txt", {"ctl__.txt"}, true},
        {"dir\\back.txt", {"dir", "back.txt"}, false},  // '\' separates folders
        {"\xe4\xb8\xad\xe6\x96\x87/\xe6\x96\x87\xe4\xbb\xb6.txt",
         {"\xe4\xb8\xad\xe6\x96\x87", "\xe6\x96\x87\xe4\xbb\xb6.txt"}, false},
        {"del\x7f and C1 \xc2\x85 stay", {"del\x7f and C1 \xc2\x85 stay"}, false},
        {"nul-not-a-device.txt", {"nul-not-a-device.txt"}, false},
        {"COM10", {"COM10"}, false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> components;
        std::string reason;
        bool replaced = !c.replaced;
        ASSERT_TRUE(host::SplitMemberPath(c.path, &components, &reason, &replaced)) << c.path;
        EXPECT_EQ(components, c.components) << c.path;
        EXPECT_EQ(replaced, c.replaced) << c.path;
    }
}

// A name of 255 UTF-16 units is the longest Windows takes; an emoji counts two.
TEST(FlthostFiles, WindowsNamesLongerThan255UnitsAreRefusedWithTheirLength) {
    const std::string emoji = "\xf0\x9f\x98\x80";
    const struct {
        std::string name;
        bool ok;
    } cases[] = {
        {std::string(255, 'x'), true},
        {std::string(256, 'x'), false},
        {std::string(253, 'x') + emoji, true},
        {std::string(254, 'x') + emoji, false},
        {std::string(3 * 85, 'x') + "\xc3\xa9", false},  // 256 characters in 257 bytes
    };
    for (const auto &c : cases) {
        std::vector<std::string> components;
        std::string reason;
        EXPECT_EQ(host::SplitMemberPath("dir/" + c.name, &components, &reason), c.ok) << c.name.size();
        if (!c.ok) EXPECT_NE(reason.find("longer than 255 characters"), std::string::npos) << reason;
    }
}

// Member names are UTF-8 when they are valid UTF-8, else read in the ANSI
// code page (1252 in the test prefix, as on a US Windows).
TEST(FlthostFiles, WindowsMemberNamesAreUtf8OrTheAnsiCodePage) {
    EXPECT_EQ(host::SystemMemberPath("caf\xc3\xa9.txt"), "caf\xc3\xa9.txt");
    EXPECT_EQ(host::SystemMemberPath("\xe4\xb8\xad.txt"), "\xe4\xb8\xad.txt");
    EXPECT_EQ(host::SystemMemberPath("caf\xe9.txt"), "caf\xc3\xa9.txt");
    EXPECT_EQ(host::SystemMemberPath("\x80 \xe9\xc3"), "\xe2\x82\xac \xc3\xa9\xc3\x83");
}

TEST(FlthostFiles, WindowsOutputPathsKeepTheirDrive) {
    const struct {
        const char *path, *folder, *name;
    } cases[] = {
        {"Q:\\x.txt", "Q:\\", "x.txt"},
        {"Q:x.txt", "Q:", "x.txt"},
        {"C:\\a\\b.txt", "C:\\a", "b.txt"},
        {"x.txt", ".", "x.txt"},
        {"\\\\server\\share\\x", "\\\\server\\share", "x"},
    };
    for (const auto &c : cases) {
        std::string folder, name;
        host::SplitOutputPath(c.path, &folder, &name);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}
#endif

TEST(FlthostFiles, DeviceNamesAreReadAsWindowsReadsThem) {
    const struct {
        const char *name;
        bool device;
    } cases[] = {
        {"NUL", true},          {"nul.txt", true},       {"nul .txt", true},
        {"con   .tar.gz", true}, {"Aux", true},          {"COM1", true},
        {"lpt9.log", true},     {"COM\xc2\xb9", true},   {"lpt\xc2\xb3.txt", true},
        {"CONIN$", true},       {"conout$.x", true},     {"COM10", false},
        {"COM", false},         {" nul", false},         {"nul_", false},
        {"nulx.txt", false},    {"COM\xc2\xb4", false},  {"", false},
    };
    for (const auto &c : cases) EXPECT_EQ(host::IsWindowsDeviceName(c.name), c.device) << c.name;
}

// Two members are the same name (the later one replaces the earlier) only
// when their paths differ in nothing but empty and "." components.
TEST(FlthostFiles, MemberNameKeysTellNamesApartByCaseAndSeparator) {
    EXPECT_EQ(host::MemberNameKey("./a//b/./c.txt"), "a/b/c.txt");
    EXPECT_EQ(host::MemberNameKey("a/b/"), "a/b");
    EXPECT_NE(host::MemberNameKey("Report.txt"), host::MemberNameKey("report.txt"));
    EXPECT_NE(host::MemberNameKey("a\\b"), host::MemberNameKey("a/b"));
    EXPECT_NE(host::MemberNameKey("caf\xe9"), host::MemberNameKey("caf\xc3\xa9"));
}

// --path takes a name as the listing shows it; on Win32 with '\' for '/'.
TEST(FlthostText, TypedPathsMatchAsTheListingShowsThem) {
    const bool win = host::kWindowsPaths;
    const struct {
        const char *member, *typed;
        bool posix, windows;
    } cases[] = {
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt", true, true},
        {"a/b/c.txt", "a\\b\\c.txt", false, true},
        {"a/b/c.txt", "a/b\\c.txt", false, true},
        {"caf\xe9.txt", "caf\\xe9.txt", false, true},  // shown with \xHH
        {"caf\xe9.txt", "caf\xe9.txt", true, true},    // the raw bytes (POSIX only can type them)
        {"ctl\x01.txt", "ctl\\x01.txt", false, true},
        {"a/b.txt", "a/B.txt", false, false},
        {"a/b.txt", "a/b.txt ", false, false},
        {"a\\b.txt", "a/b.txt", false, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host::SamePathAsTyped(c.member, c.typed), win ? c.windows : c.posix)
            << c.member << " / " << c.typed;
}

TEST(FlthostRecognition, TypeIdAndRefusalReasonFollowTheFirstBytes) {
    auto signature = [](std::initializer_list<uint8_t> bytes) {
        host::FileSignature s;
        for (uint8_t b : bytes) s.bytes[s.length++] = b;
        return s;
    };
    EXPECT_EQ(host::RecogniseType(signature({0x1F, 0x9D, 0x90})), FLT_TYPE_COMPRESS);
    EXPECT_EQ(host::RecogniseType(signature({0x1F, 0x8B, 0x08})), FLT_TYPE_TAR);
    EXPECT_EQ(host::RecogniseType(signature({})), FLT_TYPE_TAR);

    const struct {
        std::initializer_list<uint8_t> bytes;
        uint16_t type;
        const char *reason;
    } cases[] = {
        {{0x1F, 0x8B, 0x08}, FLT_TYPE_TAR, "gzip-compressed"},
        {{0x1F, 0x9D, 0x8D}, FLT_TYPE_COMPRESS, "damaged first codes"},  // every width 9..16 is read
        {{0x1F, 0x9D, 0x89}, FLT_TYPE_COMPRESS, "damaged first codes"},
        {{0x1F, 0x9D, 0x88}, FLT_TYPE_COMPRESS, "widest code width 8 is not supported"},
        {{0x1F, 0x9D, 0x91}, FLT_TYPE_COMPRESS, "widest code width 17 is not supported"},
        {{0x1F, 0x9D, 0x90}, FLT_TYPE_COMPRESS, "damaged first codes"},
        {{0x1F, 0x9D, 0xF0}, FLT_TYPE_COMPRESS, "damaged first codes"},
        {{'h', 'i', '!'}, FLT_TYPE_TAR, "not a tar archive"},
    };
    for (const auto &c : cases) {
        std::string reason = host::ExplainRefusal(FLT_OPEN_REFUSED, c.type, signature(c.bytes));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

}  // namespace
