/*
 * Runs the state store on real files in temporary folders and compares the bytes on disk with what
 * each call should leave. The line functions are tried first on a single file, then whole
 * operations through a fixture whose data folder exists only once a test or set-up makes it. In
 * "dbqor3" the order of lines is the format: day marker, password, two delete options, selection
 * mode, file name option; "dbqor4" holds the encoded day and "dbqor5" the encoded hint. Small
 * readers fail the test on a reported failure and otherwise hand back the value. Tests of refused
 * access change modes as the owner, then act as nobody.
 */
#include "store/StateStore.h"

#include "store/ScrambleCodec.h"
#include "store/StateLock.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace zel::test;

namespace fs = std::filesystem;
using zel::ReplaceOrder;
using zel::StatePaths;
using zel::StateStore;

// Only the date fields are set, with the year counted from 1900: 1999 is stored as 99 and 2105 as
// 205.
std::tm Day(int year, int month, int day)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    return t;
}

// Uses wxString's default conversion, which suits the ASCII markers and encoded lines compared
// here.
std::string S(const wxString& s)
{
    return s.ToStdString();
}

// The reads of a file that can be read.
wxString FirstLine(const wxString& path)
{
    wxString line;
    // A Failure is true when something went wrong, so EXPECT_FALSE asks for success. The test goes
    // on after a failed read, with whatever the call left in line.
    EXPECT_FALSE(StateStore::ReadFirstLine(path, line)) << S(path);
    return line;
}
wxString StateLine(const StateStore& store, size_t n)
{
    wxString line;
    EXPECT_FALSE(store.ReadStateLine(n, line));
    return line;
}
// Returns options and selection mode together, as one read of the file gives them.
zel::StoredFlags Flags(const StateStore& store)
{
    zel::StoredFlags flags;
    EXPECT_FALSE(store.LoadFlags(flags));
    return flags;
}
wxString Hint(const StateStore& store)
{
    wxString hint;
    EXPECT_FALSE(store.ReadHint(hint));
    return hint;
}
// Any other state, be it missing, damaged or unreadable, counts as not set here.
bool PasswordIsSet(const StateStore& store)
{
    return store.Status().state == zel::PasswordState::Set;
}

// The markers share a file with encoded lines, so they must be made of the same characters. Their
// lengths are pinned as well: readers compare the whole line, and a changed marker would turn
// stored options off.
TEST(StateMarkers, FitTheLineAlphabet)
{
    const std::string allowed = std::string(zel::kScrambleAlphabet) + "=";
    struct Case { const char* marker; size_t length; };
    for (const Case& c : {Case{zel::kOnMarker, 8}, Case{zel::kOffMarker, 8}, Case{zel::kDayMarker, 9}}) {
        EXPECT_EQ(std::strlen(c.marker), c.length) << c.marker;
        EXPECT_EQ(std::string(c.marker).find_first_not_of(allowed), std::string::npos) << c.marker;
    }
    // Were the two equal, a stored option could not be told on from off.
    EXPECT_STRNE(zel::kOnMarker, zel::kOffMarker);
}

// The century is dropped and each part is padded to two digits: year 2105 is held as 205 and
// printed as "05", and January 5 becomes "01/05". Dates a hundred years apart give the same text.
TEST(DayStamp, IsMonthDayTwoDigitYear)
{
    struct Case { std::tm day; const char* text; };
    const Case cases[] = {
        {Day(2026, 12, 14), "12/14/26"},
        {Day(2000, 1, 5), "01/05/00"},
        {Day(1999, 10, 31), "10/31/99"},
        {Day(2105, 2, 28), "02/28/05"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(zel::DayStampText(c.day)), c.text);
}

// Six lines with every kind of ending, as a hand-edited file might have.
const std::string kMixed = "L0\r\nL1\nL2\rL3\r\nL4\nL5";

TEST(StateLines, ReplaceInBothOrdersChangesOnlyThatLine)
{
    struct Case { size_t n; ReplaceOrder order; std::string expected; };
    // Lines count from 0, the new one ends in CR LF, and the others keep their own endings. The
    // two orders part ways only past the end. With six lines and n = 6, inserting first changes
    // nothing, while removing first appends N, and L5, which had no ending, gets one so that the
    // two don't run together. At n = 7 neither order adds a line.
    const Case cases[] = {
        {0, ReplaceOrder::InsertThenRemove, "N\r\nL1\nL2\rL3\r\nL4\nL5"},
        {1, ReplaceOrder::InsertThenRemove, "L0\r\nN\r\nL2\rL3\r\nL4\nL5"},
        {4, ReplaceOrder::InsertThenRemove, "L0\r\nL1\nL2\rL3\r\nN\r\nL5"},
        {5, ReplaceOrder::InsertThenRemove, "L0\r\nL1\nL2\rL3\r\nL4\nN\r\n"},
        {2, ReplaceOrder::RemoveThenInsert, "L0\r\nL1\nN\r\nL3\r\nL4\nL5"},
        {5, ReplaceOrder::RemoveThenInsert, "L0\r\nL1\nL2\rL3\r\nL4\nN\r\n"},
        // Past the end: nothing to insert or remove, the file is still rewritten.
        {6, ReplaceOrder::InsertThenRemove, kMixed},
        {6, ReplaceOrder::RemoveThenInsert, kMixed + "\r\nN\r\n"},
        {7, ReplaceOrder::RemoveThenInsert, kMixed},
    };
    TempDir dir;
    const auto path = dir / "dbqor3";
    for (const Case& c : cases) {
        WriteAll(path, kMixed);
        ASSERT_FALSE(StateStore::ReplaceLine(Wx(path), c.n, "N", c.order));
        EXPECT_EQ(ReadAll(path), c.expected) << "line " << c.n;
    }
    // Rewritten even when nothing changes: a UTF-16 file comes back as UTF-8.
    WriteAll(path, std::string("\xFF\xFE" "a\0\r\0\n\0", 8));
    ASSERT_FALSE(StateStore::ReplaceLine(Wx(path), 3, "N", ReplaceOrder::InsertThenRemove));
    EXPECT_EQ(ReadAll(path), "a\r\n");
}

TEST(StateLines, ReadAppendAndCreate)
{
    TempDir dir;
    const auto path = dir / "dbqor5";
    // Starts with a text of its own, to show that a failed read clears it instead of leaving the
    // caller with an old value.
    wxString line = "unchanged";
    const zel::Failure missing = StateStore::ReadFirstLine(Wx(path), line);   // missing: said so
    EXPECT_EQ(missing.what, zel::Action::Read);
    EXPECT_EQ(missing.err, ENOENT);
    EXPECT_EQ(S(line), "");
    ASSERT_FALSE(StateStore::CreateWhenMissing(Wx(path)));
    EXPECT_EQ(ReadAll(path), "");
    // A missing file and an empty one give the same empty text; only the returned failure tells
    // them apart.
    EXPECT_EQ(S(FirstLine(Wx(path))), "");   // empty
    ASSERT_FALSE(StateStore::AppendLine(Wx(path), "one"));
    ASSERT_FALSE(StateStore::AppendLine(Wx(path), "two"));
    EXPECT_EQ(ReadAll(path), "one\r\ntwo\r\n");
    EXPECT_EQ(S(FirstLine(Wx(path))), "one");
    ASSERT_FALSE(StateStore::CreateWhenMissing(Wx(path)));   // existing file kept
    EXPECT_EQ(ReadAll(path), "one\r\ntwo\r\n");
    // Appending doesn't create a file, and creating one doesn't make its parent folder. Both
    // report a failure.
    EXPECT_TRUE(StateStore::AppendLine(Wx(dir / "absent"), "x"));
    EXPECT_FALSE(fs::exists(dir / "absent"));
    EXPECT_TRUE(StateStore::CreateWhenMissing(Wx(dir / "no" / "such")));
}

TEST(StateLines, UnreadableFileIsLeftUnchangedAndFailureReported)
{
    TempDir dir;
    const auto path = dir / "dbqor3";
    WriteAll(path, kMixed);
    // The lock file is made beforehand and opened to everyone, so that nobody can use it and the
    // failures below come from "dbqor3" itself.
    WriteAll(dir / zel::kStateLockFile, "");
    fs::permissions(dir / zel::kStateLockFile, fs::perms::all);
    // Leaves other users no access at all, and the owner is not the user the block below acts as.
    fs::permissions(path, fs::perms::owner_write);
    StateStore store(StatePaths::ForDataFolder(Wx(dir.path())));
    {
        zel::test::AsNobody nobody;
        // A rewrite has to keep the lines it doesn't change, so without being able to read them it
        // must give up before writing.
        EXPECT_TRUE(StateStore::ReplaceLine(Wx(path), 2, "N", ReplaceOrder::RemoveThenInsert));
        EXPECT_TRUE(StateStore::AppendLine(Wx(path), "N"));
        wxString line = "unchanged";
        const zel::Failure unread = store.ReadStateLine(1, line);
        EXPECT_EQ(unread.what, zel::Action::Read);
        EXPECT_EQ(unread.err, EACCES);
        EXPECT_EQ(S(line), "");
        // Not "every option off": the failure is reported, and the flags
        // hold the first-run defaults meanwhile.
        zel::StoredFlags flags;
        EXPECT_EQ(store.LoadFlags(flags).err, EACCES);
        EXPECT_TRUE(flags.fileMode);
        EXPECT_TRUE(flags.options.deleteEncryptedAfterDecryption);
    }
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadAll(path), kMixed);
}

// The data folder isn't created here, so a test that writes its files by hand has to create it
// first. P gives the bytes of a file, not its path.
class StateStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    StatePaths paths = StatePaths::ForDataFolder(Wx(dir / "data" / "ZelmoraFileEncryption"));
    StateStore store{paths};
    std::string P(const wxString& p) { return ReadAll(fs::path(S(p))); }
};

TEST_F(StateStoreTest, FirstRunWritesExactlyTheDescribedFiles)
{
    ASSERT_FALSE(PasswordIsSet(store));
    const wxString password = wxString::FromUTF8("S\xC3\xA9same");
    const wxString hint = wxString::FromUTF8("h\xC3\xAFnt");
    ASSERT_FALSE(store.FirstRunSetup(password, hint, Day(2026, 12, 14)));
    ASSERT_TRUE(PasswordIsSet(store));

    zel::LineFile f3;
    ASSERT_FALSE(f3.Read(paths.dbqor3));
    ASSERT_EQ(f3.Count(), 6u);
    // The password line is taken from the file and judged on its own below, while the other five
    // lines are pinned exactly.
    const std::string line1 = S(f3.Line(1));
    EXPECT_EQ(P(paths.dbqor3), std::string(zel::kDayMarker) + "\r\n" + line1 + "\r\n" + zel::kOffMarker + "\r\n" +
                                   zel::kOnMarker + "\r\n" + zel::kOnMarker + "\r\n" + zel::kOffMarker + "\r\n");
    // The password line cannot be turned back into the password.
    EXPECT_NE(line1, S(zel::EncodeText(zel::EncodeText(password))));
    // rfind with position 0 can only match at the start, so this asks whether the decoded line
    // begins with the Argon2id prefix.
    EXPECT_EQ(S(zel::DecodeText(f3.Line(1))).rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(line1.find_first_not_of(std::string(zel::kScrambleAlphabet) + "="), std::string::npos);

    EXPECT_EQ(P(paths.dbqor4), "RJYBRJMBRGO=\r\n");   // "12/14/26", computed independently
    EXPECT_EQ(P(paths.dbqor5), S(zel::EncodeText(hint)) + "\r\n");
    EXPECT_EQ(Hint(store), hint);

    const zel::StoredFlags flags = Flags(store);
    EXPECT_FALSE(flags.options.deleteOriginalAfterEncryption);
    EXPECT_TRUE(flags.options.deleteEncryptedAfterDecryption);
    EXPECT_FALSE(flags.options.encryptFileName);
    EXPECT_TRUE(flags.fileMode);

    // The wrong ones differ by the case of one letter, by a missing accent, or are empty, so
    // nothing is folded or trimmed before the check.
    struct Typed { wxString text; bool ok; };
    for (const Typed& t : {Typed{password, true}, Typed{wxString::FromUTF8("s\xC3\xA9same"), false},
                           Typed{"Sesame", false}, Typed{"", false}}) {
        const std::optional<wxString> master = store.CheckPassword(t.text);
        ASSERT_EQ(master.has_value(), t.ok) << S(t.text);
        if (master) {
            // The key handed out is the encoded password, not the line stored in the file.
            EXPECT_EQ(*master, zel::EncodeText(password));
        }
    }
}

// Day and hint files may be left from before while "dbqor3" is absent. Set-up still counts as a
// first run, and it replaces both files whole instead of changing their first line.
TEST_F(StateStoreTest, FirstRunLeavesEarlierDayAndHintFilesWithOneLine)
{
    fs::create_directories(fs::path(S(paths.dataFolder)));
    WriteAll(fs::path(S(paths.dbqor4)), "old\r\nolder\r\n");
    WriteAll(fs::path(S(paths.dbqor5)), "x\ny\nz");
    ASSERT_FALSE(store.FirstRunSetup("pw", "ab", Day(2026, 1, 2)));
    EXPECT_EQ(P(paths.dbqor4), S(zel::EncodeText("01/02/26")) + "\r\n");
    EXPECT_EQ(P(paths.dbqor5), S(zel::EncodeText("ab")) + "\r\n");
}

// A set-up that fails part way must not leave a "dbqor3" behind, or the next
// start would ask for a password that was never stored.
TEST_F(StateStoreTest, FailedFirstRunDoesNotCountAsDone)
{
    // Makes the data folder as well, so set-up gets as far as the hint file and fails there and
    // not earlier.
    fs::create_directories(fs::path(S(paths.dbqor5)));   // a folder where the hint file belongs
    const zel::Failure st = store.FirstRunSetup("pw", "ab", Day(2026, 1, 2));
    EXPECT_TRUE(st);
    EXPECT_EQ(st.path, paths.dbqor5);
    EXPECT_FALSE(PasswordIsSet(store));
    EXPECT_FALSE(fs::exists(fs::path(S(paths.dbqor3))));
}

TEST_F(StateStoreTest, ChangingPasswordKeepsOtherLines)
{
    ASSERT_FALSE(store.FirstRunSetup("old", "ab", Day(2026, 1, 2)));
    // The opposite of what set-up writes for all three options, so a password change that put the
    // defaults back would show.
    ASSERT_FALSE(store.WriteOptions({true, false, true}));
    const std::string before = P(paths.dbqor3);
    WriteAll(fs::path(S(paths.dbqor5)), "h1\r\nh2\r\n");

    wxString master = "unchanged";
    ASSERT_FALSE(store.ChangePassword("new", "cdef", master));
    EXPECT_EQ(master, zel::EncodeText("new"));
    const std::string after = P(paths.dbqor3);
    // Offset at which line n begins, found by stepping over n CR LF pairs. The text must hold at
    // least n of them: where find fails, adding 2 to npos wraps round to 1.
    const auto lineStart = [](const std::string& s, int n) {
        size_t pos = 0;
        for (int i = 0; i < n; ++i)
            pos = s.find("\r\n", pos) + 2;
        return pos;
    };
    EXPECT_EQ(after.substr(0, lineStart(after, 1)), before.substr(0, lineStart(before, 1)));
    EXPECT_EQ(after.substr(lineStart(after, 2)), before.substr(lineStart(before, 2)));
    EXPECT_NE(after, before);
    EXPECT_FALSE(store.CheckPassword("old"));
    EXPECT_TRUE(store.CheckPassword("new"));
    // The two hint lines written above shrink to one, since a new password brings a whole new hint
    // file.
    EXPECT_EQ(P(paths.dbqor5), S(zel::EncodeText("cdef")) + "\r\n");

    // A password line that cannot be written leaves the old password and master.
    fs::permissions(fs::path(S(paths.dataFolder)), fs::perms::owner_read | fs::perms::owner_exec |
                                                       fs::perms::others_read | fs::perms::others_exec);
    {
        // Others may list and enter the folder but not write in it, so the new password can't be
        // stored.
        zel::test::AsNobody nobody;
        EXPECT_TRUE(store.ChangePassword("third", "xy", master));
    }
    // The caller's key must stay the one that fits the file: handing out the key for "third" while
    // "new" is still stored would encrypt with a password that login refuses.
    EXPECT_EQ(master, zel::EncodeText("new"));
    EXPECT_EQ(P(paths.dbqor3), after);
}

TEST_F(StateStoreTest, OptionsAndModeReadOnlyTheExactOnMarker)
{
    fs::create_directories(fs::path(S(paths.dataFolder)));
    struct Case { std::string line; bool on; };
    // A trailing space or lower case is enough to read as off, so the line is compared whole and
    // without trimming.
    const Case cases[] = {
        {zel::kOnMarker, true}, {zel::kOffMarker, false}, {"hello", false}, {"", false},
        {std::string(zel::kOnMarker) + " ", false}, {wxString(zel::kOnMarker).Lower().ToStdString(), false},
    };
    for (const Case& c : cases) {
        // The same text goes into all four flag lines, so one case tries each of the four readers.
        WriteAll(fs::path(S(paths.dbqor3)), "d\r\np\r\n" + c.line + "\r\n" + c.line + "\r\n" + c.line + "\r\n" +
                                                c.line + "\r\n");
        const zel::StoredFlags f = Flags(store);
        EXPECT_EQ(f.options.deleteOriginalAfterEncryption, c.on) << c.line;
        EXPECT_EQ(f.options.deleteEncryptedAfterDecryption, c.on) << c.line;
        EXPECT_EQ(f.options.encryptFileName, c.on) << c.line;
        EXPECT_EQ(f.fileMode, c.on) << c.line;
        // Starts as the opposite of the expected value, so the check passes only if the call sets
        // it.
        bool stored = !c.on;
        EXPECT_FALSE(store.StoredEncryptFileName(stored));
        EXPECT_EQ(stored, c.on) << c.line;
    }
    // Missing lines read as off; line 5 past the end reads as empty.
    WriteAll(fs::path(S(paths.dbqor3)), std::string("d\r\np\r\n") + zel::kOnMarker + "\r\n");
    const zel::StoredFlags f = Flags(store);
    EXPECT_TRUE(f.options.deleteOriginalAfterEncryption);
    EXPECT_FALSE(f.options.deleteEncryptedAfterDecryption);
    EXPECT_FALSE(f.fileMode);
    EXPECT_EQ(S(StateLine(store, 5)), "");
}

TEST_F(StateStoreTest, OptionAndModeWritesTouchOnlyTheirLines)
{
    fs::create_directories(fs::path(S(paths.dataFolder)));
    const std::string on = zel::kOnMarker, off = zel::kOffMarker;
    // The endings are LF, with none on the last line, while a rewritten line gets CR LF. The bytes
    // therefore show which lines were written, even where the marker stays the same.
    WriteAll(fs::path(S(paths.dbqor3)), "DAY\nPASS\n" + off + "\n" + off + "\n" + off + "\n" + off);
    ASSERT_FALSE(store.WriteOptions({true, true, true}));
    EXPECT_EQ(P(paths.dbqor3), "DAY\nPASS\n" + on + "\r\n" + on + "\r\n" + off + "\n" + on + "\r\n");
    ASSERT_FALSE(store.WriteSelectionMode(true));
    EXPECT_EQ(P(paths.dbqor3), "DAY\nPASS\n" + on + "\r\n" + on + "\r\n" + on + "\r\n" + on + "\r\n");
    ASSERT_FALSE(store.WriteOptions({false, false, false}));
    ASSERT_FALSE(store.WriteSelectionMode(false));
    EXPECT_EQ(P(paths.dbqor3), "DAY\nPASS\n" + off + "\r\n" + off + "\r\n" + off + "\r\n" + off + "\r\n");

    // A read-only data folder: the write is reported lost, the file is unchanged.
    // (The lock file is the user's own, as it would be without AsNobody.)
    const std::string before = P(paths.dbqor3);
    fs::permissions(fs::path(S(zel::StateLock::PathIn(paths.dataFolder))), fs::perms::all);
    fs::permissions(fs::path(S(paths.dataFolder)), fs::perms::owner_read | fs::perms::owner_exec |
                                                       fs::perms::others_read | fs::perms::others_exec);
    zel::test::AsNobody nobody;
    const zel::Failure st = store.WriteOptions({true, true, true});
    EXPECT_TRUE(st);
    // The failure has to name the state file, which the user knows, whatever step of the rewrite
    // was refused.
    EXPECT_EQ(st.path, paths.dbqor3);
    EXPECT_TRUE(store.WriteSelectionMode(true));
    EXPECT_EQ(P(paths.dbqor3), before);
}

TEST_F(StateStoreTest, DayStampIsRewrittenOnlyOnANewDay)
{
    fs::create_directories(fs::path(S(paths.dataFolder)));
    const std::string rest = "PASS\r\nA\r\nB\r\nC\r\nD\r\n";
    WriteAll(fs::path(S(paths.dbqor3)), "hand-edited\n" + rest);
    WriteAll(fs::path(S(paths.dbqor4)), S(zel::EncodeText("12/14/26")) + "\n");
    // Starts as true, so the first call has to set it to false itself.
    bool rewritten = true;
    // On the same day neither file is touched: the odd first line and the LF endings both survive.
    ASSERT_FALSE(store.CheckDayStamp(Day(2026, 12, 14), &rewritten));
    EXPECT_FALSE(rewritten);
    EXPECT_EQ(P(paths.dbqor3), "hand-edited\n" + rest);
    EXPECT_EQ(P(paths.dbqor4), S(zel::EncodeText("12/14/26")) + "\n");

    ASSERT_FALSE(store.CheckDayStamp(Day(2026, 12, 15), &rewritten));
    EXPECT_TRUE(rewritten);
    EXPECT_EQ(P(paths.dbqor3), std::string(zel::kDayMarker) + "\r\n" + rest);
    EXPECT_EQ(P(paths.dbqor4), S(zel::EncodeText("12/15/26")) + "\r\n");

    // Shows that the call before really stored the date: asked again for the 15th, it finds
    // nothing to do.
    ASSERT_FALSE(store.CheckDayStamp(Day(2026, 12, 15), &rewritten));
    EXPECT_FALSE(rewritten);
}

TEST_F(StateStoreTest, HintIsTheFirstLineOnly)
{
    fs::create_directories(fs::path(S(paths.dataFolder)));
    // Both lines decode to proper text, so "ab" comes back because of its place and not because
    // "cd" is unusable.
    WriteAll(fs::path(S(paths.dbqor5)), S(zel::EncodeText("ab")) + "\r\n" + S(zel::EncodeText("cd")) + "\r\n");
    EXPECT_EQ(S(Hint(store)), "ab");
}

} // namespace
