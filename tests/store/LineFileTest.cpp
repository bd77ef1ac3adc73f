/*
 * Checks the line-based file that state is kept in, from parsing through editing to replacing it
 * on disk. Parsing keeps each line's own ending, so an unedited UTF-8 file without a mark is
 * written back byte for byte. Other encodings are recognised on reading and come out as UTF-8.
 * Edits work by index on the parsed lines, and a write either replaces the whole file or leaves
 * the old one in place.
 */
#include "store/LineFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::test;

using zel::LineEnd;
using zel::LineFile;

// The two lists run in parallel: ends[i] is the ending of lines[i], and None is for a last line
// that has none.
struct ParseCase {
    std::string bytes;
    std::vector<std::string> lines;   // UTF-8
    std::vector<LineEnd> ends;
};

TEST(LineFile, SplitsAtEveryLineEndAndWritesEachBackAsRead)
{
    // A CR directly followed by LF is one ending. In "a\r\r\nb" the first CR therefore stands
    // alone and the second belongs to the CRLF, which leaves an empty line between them.
    const ParseCase cases[] = {
        {"", {}, {}},
        {"a\r\n", {"a"}, {LineEnd::CrLf}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}, {LineEnd::CrLf, LineEnd::Lf, LineEnd::Cr, LineEnd::None}},
        {"\r\n\n\r", {"", "", ""}, {LineEnd::CrLf, LineEnd::Lf, LineEnd::Cr}},
        {"a\r\r\nb", {"a", "", "b"}, {LineEnd::Cr, LineEnd::CrLf, LineEnd::None}},
        {"x\n\r\ny", {"x", "", "y"}, {LineEnd::Lf, LineEnd::CrLf, LineEnd::None}},
        {"caf\xC3\xA9\n", {"caf\xC3\xA9"}, {LineEnd::Lf}},
        {std::string("a\0b\r\nc", 6), {std::string("a\0b", 3), "c"}, {LineEnd::CrLf, LineEnd::None}},
    };
    for (const ParseCase& c : cases) {
        LineFile f;
        f.Parse(c.bytes);
        ASSERT_EQ(f.Count(), c.lines.size()) << c.bytes;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(f.Line(i), wxString::FromUTF8(c.lines[i].data(), c.lines[i].size())) << c.bytes << " line " << i;
            EXPECT_EQ(f.Lines()[i].end, c.ends[i]) << c.bytes << " line " << i;
        }
        EXPECT_EQ(f.Serialize(), c.bytes);
    }
}

TEST(LineFile, ReadsByteOrderMarksAndFallbackAndWritesUtf8WithoutMark)
{
    struct Case { std::string bytes; std::string expectUtf8Written; };
    // The UTF-16 samples contain zero bytes, so their length is given: a two-byte mark and ten
    // bytes of text. The last two units of the big-endian one are a surrogate pair that must
    // become one four-byte character.
    const Case cases[] = {
        {"\xEF\xBB\xBF" "ab\r\nc\xC3\xA9\r\n", "ab\r\nc\xC3\xA9\r\n"},
        {std::string("\xFF\xFE" "a\0b\0\r\0\n\0\xE9\0", 12), "ab\r\n\xC3\xA9"},
        {std::string("\xFE\xFF\0a\0b\0\n\xD8\x3D\xDD\x11", 12), "ab\n\xF0\x9F\x94\x91"},
        {"caf\xE9\r\n", "caf\xC3\xA9\r\n"},   // not UTF-8: single-byte fallback
    };
    TempDir dir;
    for (const Case& c : cases) {
        const auto path = dir / "f";
        zel::test::WriteAll(path, c.bytes);
        LineFile f;
        ASSERT_FALSE(f.Read(zel::test::Wx(path)));
        ASSERT_FALSE(f.Write(zel::test::Wx(path)));
        EXPECT_EQ(zel::test::ReadAll(path), c.expectUtf8Written);
    }
}

TEST(LineFile, InsertAndRemoveIgnoreIndicesPastTheEnd)
{
    struct Case { const char* op; size_t index; std::string expected; };
    // Inserting is allowed up to and including the line count, removing only below it. Added lines
    // end in CRLF even when the rest of the file uses LF.
    const Case cases[] = {
        {"insert", 0, "N\r\na\nb\n"},
        {"insert", 2, "a\nb\nN\r\n"},    // at the end appends
        {"insert", 3, "a\nb\n"},         // past the end: ignored
        {"remove", 0, "b\n"},
        {"remove", 1, "a\n"},
        {"remove", 2, "a\nb\n"},
        {"append", 0, "a\nb\nN\r\n"},
    };
    for (const Case& c : cases) {
        LineFile f;
        f.Parse("a\nb\n");
        if (std::string(c.op) == "insert")
            f.Insert(c.index, "N");
        else if (std::string(c.op) == "remove")
            f.Remove(c.index);
        else
            f.Append("N");
        EXPECT_EQ(f.Serialize(), c.expected) << c.op << " " << c.index;
    }
}

// A last line without an ending must not run into a line added after it.
TEST(LineFile, LineWithoutEndingGetsOneWhenNoLongerLast)
{
    LineFile f;
    // "b" has no ending. Without one supplied on appending, "b" and "c" would merge into "bc" and
    // reading back would find two lines, not three.
    f.Parse("a\r\nb");
    f.Append("c");
    EXPECT_EQ(f.Serialize(), "a\r\nb\r\nc\r\n");
    LineFile again;
    again.Parse(f.Serialize());
    EXPECT_EQ(again.Count(), 3u);
}

TEST(LineFile, WriteReplacesWholeAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const auto path = dir / "dbqor9";
    // The old content is far longer than the new, so a write over it without cutting it off would
    // leave a tail of x's.
    zel::test::WriteAll(path, std::string(4096, 'x'));
    LineFile f;
    f.Append("short");
    ASSERT_FALSE(f.Write(zel::test::Wx(path)));
    EXPECT_EQ(zel::test::ReadAll(path), "short\r\n");
    EXPECT_EQ(zel::test::Listing(dir.path()), std::vector<std::string>{"dbqor9"});
}

TEST(LineFile, FailuresAreReportedAndLeaveTheFileAsItWas)
{
    TempDir dir;
    const auto folder = dir / "ro";
    std::filesystem::create_directory(folder);
    const auto path = folder / "f";
    zel::test::WriteAll(path, "old\r\n");
    // Without write permission on the folder, no file can be created or renamed in it, even though
    // the old file itself can be read.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                             std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    LineFile f;
    f.Append("new");
    {
        // Permission bits do not hold back root, so the write runs under another user. The scope
        // ends that before the folder is inspected.
        zel::test::AsNobody nobody;
        const zel::Failure st = f.Write(zel::test::Wx(path));
        EXPECT_TRUE(st);
        EXPECT_EQ(st.err, EACCES);
        EXPECT_TRUE(st.Describe().Contains("f'")) << st.Describe();
    }
    EXPECT_EQ(zel::test::ReadAll(path), "old\r\n");
    EXPECT_EQ(zel::test::Listing(folder), std::vector<std::string>{"f"});

    LineFile missing;
    const zel::Failure st = missing.Read(zel::test::Wx(dir / "absent"));
    EXPECT_TRUE(st);
    EXPECT_EQ(st.err, ENOENT);
    // A failed read leaves no lines, so the caller has to look at the failure to tell an absent
    // file from an empty one.
    EXPECT_EQ(missing.Count(), 0u);
}

} // namespace
