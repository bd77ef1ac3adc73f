// The state files as a fault or an attacker leaves them: unreadable, damaged,
// oversized, replaced by links, or rewritten by several processes at once.
#include "store/Preferences.h"
#include "store/ScrambleCodec.h"
#include "store/StateLock.h"
#include "store/StateStore.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zel::test;
using zel::Action;
using zel::PasswordState;
using zel::StatePaths;
using zel::StateStore;

// struct tm counts years from 1900 and months from 0, so Day(2026, 1, 2) holds 126, 0 and 2. The
// other fields stay zero: weekday and day of the year are not worked out, so the result suits only
// code that reads year, month and day.
std::tm Day(int year, int month, int day)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    return t;
}

// Goes through UTF-8 bytes, so that a path with letters outside ASCII does not depend on the
// current locale.
fs::path P(const wxString& path)
{
    return fs::path(path.utf8_string());
}

// Reads the entry itself, not what a link points at. On failure it gives 010000, a bit outside the
// 07777 mask, so a missing file can't compare equal to an expected mode.
unsigned ModeOf(const fs::path& p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 010000u;
}

// Needs lstat: stat would follow the link, report the target's type, and fail altogether on a
// dangling link.
bool IsLink(const fs::path& p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Everything below the folder belongs to "nobody", so that AsNobody acts as
// the owner would (root ignores modes).
void GiveToNobody(const fs::path& folder)
{
    // The folder is changed on its own because the iterator below lists only what is inside it.
    // Giving files to another user takes root, so the tests that call this must run as root.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    for (const auto& e : fs::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
}

// Each test gets a fresh object and with it an empty temporary folder. The data folder lies two
// levels down and isn't created here, so FirstRunSetup has to make both levels.
class StateFiles : public ::testing::Test {
protected:
    // The order of these three members matters: paths is built from dir, and store from paths.
    TempDir dir;
    StatePaths paths = StatePaths::ForDataFolder(Wx(dir / "data" / "ZelmoraFileEncryption"));
    StateStore store{paths};

    // A failed ASSERT in here leaves only this helper; the calling test carries on and fails at
    // its own checks.
    void SetUpPassword(const wxString& password)
    {
        ASSERT_FALSE(store.FirstRunSetup(password, "hint", Day(2026, 1, 2)));
        ASSERT_EQ(store.Status().state, PasswordState::Set);
    }
};

// Before: an unreadable "dbqor3" read as empty, so the window opened with
// every option off, the right password was "Incorrect password !!!" and a
// first run offered to replace it; a 100 MB file was read whole at each start.
TEST_F(StateFiles, PasswordFileThatCannotBeReadIsReportedNotTakenAsEmpty)
{
    // A case damages one copy of the data folder and says how that must be reported: the expected
    // errno is compared for Unreadable, the wording for Damaged.
    struct Case {
        const char* what;
        std::function<void(const StatePaths&)> spoil;
        bool asNobody;
        PasswordState state;
        Action action;
        int err;                // for Unreadable
        const char* detail;     // for Damaged: the words after "damaged: "
    };
    // The split the cases draw: when the system refuses the read, the state is Unreadable and
    // carries its errno (EACCES, EISDIR); when the bytes can be had but are too many or hold no
    // password, it is Damaged. One byte over the limit is the smallest size refused for length.
    // Growing a file with resize_file pads it with zeros, so the 100 MB case writes no data
    // itself.
    const Case cases[] = {
        {"no read permission", [](const StatePaths& p) { fs::permissions(P(p.dbqor3), fs::perms::none); }, true,
         PasswordState::Unreadable, Action::Read, EACCES, ""},
        {"data folder not readable", [](const StatePaths& p) { fs::permissions(P(p.dataFolder), fs::perms::none); },
         true, PasswordState::Unreadable, Action::Read, EACCES, ""},
        {"a folder in its place",
         [](const StatePaths& p) {
             fs::remove(P(p.dbqor3));
             fs::create_directory(P(p.dbqor3));
         },
         false, PasswordState::Unreadable, Action::Read, EISDIR, ""},
        {"one byte over 64 KiB",
         [](const StatePaths& p) { fs::resize_file(P(p.dbqor3), zel::LineFile::kMaxBytes + 1); }, false,
         PasswordState::Damaged, Action::DamagedStateFile, 0, "it is larger than 64 KiB"},
        {"100 MB", [](const StatePaths& p) { fs::resize_file(P(p.dbqor3), 100u << 20); }, false,
         PasswordState::Damaged, Action::DamagedStateFile, 0, "it is larger than 64 KiB"},
        {"empty", [](const StatePaths& p) { fs::resize_file(P(p.dbqor3), 0); }, false, PasswordState::Damaged,
         Action::DamagedStateFile, 0, "it holds no valid password"},
        {"password line garbled",
         [](const StatePaths& p) {
             WriteAll(P(p.dbqor3), std::string(zel::kDayMarker) + "\r\nnot a hash\r\n" + zel::kOnMarker + "\r\n");
         },
         false, PasswordState::Damaged, Action::DamagedStateFile, 0, "it holds no valid password"},
    };
    // One set-up, copied for each case: hashing a password takes a while.
    SetUpPassword("pw");
    // The key the intact file yields, kept to compare with the key after a new set-up over a
    // damaged copy.
    const wxString oldMaster = *store.CheckPassword("pw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir scratch;
        // The store is built before its folder exists; the copy below creates the folder and fills
        // it, and spoil then changes that copy alone. The fixture's own files stay good for the
        // next case.
        const StatePaths p = StatePaths::ForDataFolder(Wx(scratch / "ZelmoraFileEncryption"));
        StateStore s(p);
        fs::copy(P(paths.dataFolder), P(p.dataFolder), fs::copy_options::recursive);
        c.spoil(p);
        if (c.asNobody)
            GiveToNobody(P(p.dataFolder));
        // Read before the switch to nobody, who could not open the file in the permission cases. A
        // folder in the file's place has no bytes to keep, hence the type check.
        const std::string before = fs::is_regular_file(P(p.dbqor3)) ? ReadAll(P(p.dbqor3)) : std::string();
        {
            // Held in an optional so that only some cases switch user. It is destroyed at the end
            // of this block, before the modes are put back below.
            std::optional<AsNobody> nobody;
            if (c.asNobody)
                nobody.emplace();
            const zel::PasswordStatus status = s.Status();
            EXPECT_EQ(status.state, c.state);
            // The failure must name the password file itself even where the folder is what can't
            // be entered, since that is the path the user is told about.
            EXPECT_EQ(status.failure.what, c.action);
            EXPECT_EQ(status.failure.path, p.dbqor3);
            const wxString said = status.failure.Describe();
            if (c.state == PasswordState::Unreadable) {
                EXPECT_EQ(status.failure.err, c.err);
                EXPECT_TRUE(said.Contains(p.dbqor3)) << said;
            } else {
                // The whole sentence is compared. For the 100 MB case it ends in "is damaged: it
                // is larger than 64 KiB."
                EXPECT_EQ(said, "The file '" + p.dbqor3 + "' is damaged: " + c.detail + ".");
            }

            // The right password is not called wrong.
            const zel::LoginResult login = s.Login("pw", Day(2026, 1, 2));
            // Login draws the same line as Status, and its notice repeats the same sentence, so
            // the start-up message and the login message can't disagree about the file.
            EXPECT_EQ(login.problem, c.state == PasswordState::Damaged ? zel::LoginProblem::Damaged
                                                                       : zel::LoginProblem::Unreadable);
            EXPECT_EQ(zel::LoginNotice(login).text, said);
            // No key may come out of a login that could not check the password.
            EXPECT_TRUE(login.master.empty());

            // Setting a password again: refused while the file cannot be
            // read; a damaged one is kept aside, and the same typed password
            // gives the same key as before.
            wxString keptAs;
            // keptAs is filled only when a damaged file was moved aside; after a refusal it must
            // still be empty.
            const zel::Failure again = s.FirstRunSetup("pw", "hint", Day(2026, 1, 2), &keptAs);
            if (c.state == PasswordState::Unreadable) {
                EXPECT_TRUE(again);
                EXPECT_TRUE(keptAs.empty());
            } else {
                ASSERT_FALSE(again) << again.Describe();
                EXPECT_EQ(keptAs, p.dbqor3 + ".damaged");
                // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both
                // strings, up to 100 MB each.
                EXPECT_TRUE(ReadAll(P(keptAs)) == before);
                EXPECT_EQ(s.Status().state, PasswordState::Set);
                // The key depends on the typed password and not on the lost file, so what was
                // encrypted under the old set-up still opens after the new one.
                EXPECT_EQ(s.CheckPassword("pw"), std::optional<wxString>(oldMaster));
            }
        }
        // Skips the case with a folder in the file's place, which has no bytes to compare.
        if (c.state == PasswordState::Unreadable && fs::is_regular_file(P(p.dbqor3))) {
            // The folder is opened before the file, because the file can only be reached through
            // it.
            fs::permissions(P(p.dataFolder), fs::perms::owner_all);
            fs::permissions(P(p.dbqor3), fs::perms::owner_read);
            EXPECT_EQ(ReadAll(P(p.dbqor3)), before);   // left as it was
        }
        fs::permissions(P(p.dataFolder), fs::perms::owner_all);
    }
}

// Each round writes damage over a working file and sets up again. Round one moves "one" to
// ".damaged"; in round two that name is taken, so "two" goes to ".damaged(2)". A set-up over a
// working password is refused instead, and the first password keeps working.
TEST_F(StateFiles, DamagedCopiesAreNeverOverwrittenAndASetPasswordIsNeverReplaced)
{
    SetUpPassword("first");
    EXPECT_EQ(store.FirstRunSetup("second", "hint", Day(2026, 1, 2)).what, Action::PasswordAlreadySet);
    EXPECT_TRUE(store.CheckPassword("first"));
    for (const char* damage : {"one", "two"}) {
        WriteAll(P(paths.dbqor3), damage);
        ASSERT_EQ(store.Status().state, PasswordState::Damaged);
        wxString keptAs;
        ASSERT_FALSE(store.FirstRunSetup("again", "hint", Day(2026, 1, 2), &keptAs));
        EXPECT_EQ(ReadAll(P(keptAs)), damage);
    }
    EXPECT_EQ(ReadAll(P(paths.dbqor3 + ".damaged")), "one");
    EXPECT_EQ(ReadAll(P(paths.dbqor3 + ".damaged(2)")), "two");
    // The file in use is the one from the last set-up; the two copies beside it do not get in its
    // way.
    EXPECT_TRUE(store.CheckPassword("again"));
}

// Before: a symbolic link among the state files was replaced by a regular
// file at the next rewrite, and a dangling one had its target created.
TEST_F(StateFiles, LinksAreRefusedNeverFollowedNorReplaced)
{
    // An operation returns its failure so that one loop can run them all; whatever else it yields,
    // such as a hint or key, is dropped.
    struct Op {
        const char* what;
        std::function<zel::Failure(StateStore&, const StatePaths&)> run;
    };
    const auto prefs = [](const StatePaths& p) { return zel::Preferences(zel::Preferences::PathIn(p.dataFolder)); };
    // All ten run in this order on the same folder, whichever file is the link. Some succeed
    // because they don't touch that file, which is why only the effect on the link is checked
    // after each. The day stamp uses a 2030 date, unlike the 2026 one from set-up, so that a
    // rewrite is really due.
    const Op ops[] = {
        {"create when missing (day)", [](StateStore&, const StatePaths& p) { return StateStore::CreateWhenMissing(p.dbqor4); }},
        {"create when missing (hint)", [](StateStore&, const StatePaths& p) { return StateStore::CreateWhenMissing(p.dbqor5); }},
        {"password status", [](StateStore& s, const StatePaths&) { return s.Status().failure; }},
        {"day stamp", [](StateStore& s, const StatePaths&) { return s.CheckDayStamp(Day(2030, 5, 6)); }},
        {"options", [](StateStore& s, const StatePaths&) { return s.WriteOptions({true, true, true}); }},
        {"selection mode", [](StateStore& s, const StatePaths&) { return s.WriteSelectionMode(false); }},
        {"hint", [](StateStore& s, const StatePaths&) { wxString h; return s.ReadHint(h); }},
        {"password change",
         [](StateStore& s, const StatePaths&) {
             wxString master;
             return s.ChangePassword("new", "hn", master);
         }},
        {"preferences load", [&](StateStore&, const StatePaths& p) { auto f = prefs(p); return f.Load(); }},
        {"preferences save", [&](StateStore&, const StatePaths& p) { return prefs(p).Save(); }},
    };
    // Five names and two kinds of link make ten folders, each put through all the operations.
    const char* names[] = {"dbqor3", "dbqor4", "dbqor5", "preferences", zel::kStateLockFile};
    for (const char* name : names) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(name) + (dangling ? " (dangling link)" : " (link to a file)"));
            TempDir scratch;
            const StatePaths p = StatePaths::ForDataFolder(Wx(scratch / "data"));
            StateStore s(p);
            // Set-up and Save must come first: between them they create all five files, and
            // copy_file below throws if its source is missing.
            ASSERT_FALSE(s.FirstRunSetup("pw", "hint", Day(2026, 1, 2)));
            ASSERT_FALSE(prefs(p).Save());
            const fs::path file = scratch / "data" / name;
            const fs::path elsewhere = scratch / "elsewhere";
            if (!dangling)
                fs::copy_file(file, elsewhere);
            const std::string target = dangling ? std::string() : ReadAll(elsewhere);
            fs::remove(file);
            // With a dangling link nothing was copied, so the target doesn't exist and must still
            // not exist after each operation.
            fs::create_symlink(elsewhere, file);

            // At least one operation has to name the link as the reason; otherwise the checks on
            // the link would also pass if no operation ever reached that file.
            bool refused = false;
            for (const Op& op : ops) {
                const zel::Failure f = op.run(s, p);
                if (f.what == Action::LinkedStateFile) {
                    refused = true;
                    EXPECT_TRUE(f.Describe().Contains("symbolic link")) << f.Describe();
                }
                // Checked after each operation, not once at the end, so that a failure names the
                // operation that caused it.
                EXPECT_TRUE(IsLink(file)) << op.what << " replaced the link";
                EXPECT_EQ(fs::exists(elsewhere), !dangling) << op.what << " created through the link";
            }
            EXPECT_TRUE(refused) << "no operation said that the file is a link";
            if (!dangling) {
                // One comparison after the last operation is enough, as any write through the link
                // would still show in the target.
                EXPECT_TRUE(ReadAll(elsewhere) == target) << "written through the link";
            }
        }
    }
}

// Before: files were created 0644 under the usual umask, a rewrite reset a
// tightened file to 0644, and the data folder was 0755.
TEST_F(StateFiles, ModesAreOwnerOnlyAndKeptOnRewrite)
{
    // Under 022 a file asked for as 0666 comes out 0644 and a folder asked for as 0777 comes out
    // 0755. The 0600 and 0700 expected below must therefore come from the store and not from the
    // environment. The mask belongs to the whole process, so it is put back at the end.
    const mode_t saved = ::umask(022);
    SetUpPassword("pw");
    // Creates the preferences file, so that the loop below has a mode to read for it.
    ASSERT_FALSE(zel::Preferences(zel::Preferences::PathIn(paths.dataFolder)).Save());
    EXPECT_EQ(ModeOf(P(paths.dataFolder)), 0700u);
    for (const wxString& f : {paths.dbqor3, paths.dbqor4, paths.dbqor5, zel::StateLock::PathIn(paths.dataFolder),
                              zel::Preferences::PathIn(paths.dataFolder)})
        EXPECT_EQ(ModeOf(P(f)), 0600u) << f;

    // Modes the user chose stay through every kind of rewrite.
    ::chmod(P(paths.dbqor3).c_str(), 0400);
    ::chmod(P(paths.dbqor4).c_str(), 0640);
    ::chmod(P(paths.dbqor5).c_str(), 0604);
    // Between them these calls rewrite all three files: options and selection mode change
    // "dbqor3", a new day changes "dbqor3" and "dbqor4", and a new password changes "dbqor3" and
    // "dbqor5". The three modes differ from 0600 and from each other, so a fixed or mixed-up mode
    // would show.
    ASSERT_FALSE(store.WriteOptions({true, false, true}));
    ASSERT_FALSE(store.WriteSelectionMode(false));
    ASSERT_FALSE(store.CheckDayStamp(Day(2027, 3, 4)));
    wxString master;
    ASSERT_FALSE(store.ChangePassword("new", "hn", master));
    EXPECT_EQ(ModeOf(P(paths.dbqor3)), 0400u);
    EXPECT_EQ(ModeOf(P(paths.dbqor4)), 0640u);
    EXPECT_EQ(ModeOf(P(paths.dbqor5)), 0604u);
    zel::Preferences prefs(zel::Preferences::PathIn(paths.dataFolder));
    ::chmod(P(zel::Preferences::PathIn(paths.dataFolder)).c_str(), 0644);
    // Gives Save something new to write, so the mode is checked after a real change of content.
    prefs.Set(zel::kPrefLastFolder, "/x");
    ASSERT_FALSE(prefs.Save());
    EXPECT_EQ(ModeOf(P(zel::Preferences::PathIn(paths.dataFolder))), 0644u);
    ::umask(saved);
}

// Before: a rewrite read the file, and another process's rewrite in between
// was lost when this one wrote back. Every rewrite appends here, so a lost
// one is a missing line.
TEST_F(StateFiles, RewritesFromManyProcessesLoseNothing)
{
    SetUpPassword("pw");
    // Four writers with 40 lines each make 160 appends to one file.
    constexpr int kProcesses = 4;
    constexpr int kEach = 40;
    // Set-up left one hint line; without emptying the file the count below would be 161.
    WriteAll(P(paths.dbqor5), "");
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it neither goes on with the rest of the test nor runs
        // the destructors of objects it shares with the parent, such as the temporary folder.
        if (pid == 0) {
            int failed = 0;
            // Failures are counted and handed back as the exit status, because an EXPECT in the
            // child would not reach the parent's results.
            for (int k = 0; k < kEach; ++k)
                failed += StateStore::AppendLine(paths.dbqor5, wxString::Format("p%d-%d", i, k)) ? 1 : 0;
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // All children must have ended before the file is read. One killed by a signal fails WIFEXITED
    // and so counts as failed too.
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    zel::LineFile file;
    ASSERT_FALSE(file.Read(paths.dbqor5));
    // A set drops repeats, so it can show a missing line but not a doubled one. The line count
    // covers that: 160 lines with 160 different expected texts leave no room for either.
    std::set<wxString> lines;
    for (const zel::TextLine& l : file.Lines())
        lines.insert(l.text);
    EXPECT_EQ(file.Count(), size_t{kProcesses * kEach});
    for (int i = 0; i < kProcesses; ++i)
        for (int k = 0; k < kEach; ++k)
            EXPECT_EQ(lines.count(wxString::Format("p%d-%d", i, k)), 1u) << i << "-" << k;
}

// Without a data folder the paths are empty: nothing is locked or created
// in the working folder either.
TEST(StateFilesWithoutAFolder, ChangeNothingAnywhere)
{
    TempDir dir;
    const fs::path before = fs::current_path();
    // The working folder is now an empty one, so a file name joined to an empty folder path would
    // leave a visible file here. It is a setting of the whole process and is put back before the
    // check.
    fs::current_path(dir.path());
    const StatePaths none = StatePaths::ForDataFolder(wxString());
    EXPECT_TRUE(none.dbqor3.empty() && none.pending.empty());
    StateStore store(none);
    // Each call must report a failure and not pass quietly as done, since nothing was stored.
    EXPECT_TRUE(StateStore::CreateWhenMissing(none.dbqor4));
    EXPECT_TRUE(StateStore::AppendLine(none.dbqor5, "x"));
    EXPECT_TRUE(store.WriteSelectionMode(true));
    EXPECT_TRUE(store.CheckDayStamp(Day(2026, 1, 2)));
    EXPECT_NE(store.Status().state, PasswordState::Set);
    fs::current_path(before);
    EXPECT_TRUE(Listing(dir.path()).empty());
}

// Typed bytes are checked before they become a password, and the two reasons for refusal are told
// apart.
TEST(TypedPassword, BytesThatAreNotTextAreRefused)
{
    using zel::TypedPasswordProblem;
    struct Case { std::string bytes; TypedPasswordProblem problem; };
    // The surrogate bytes would decode to U+D800, and the overlong pair is a two-byte form of '/'.
    // The strings with a zero byte give their length, because a string built from a plain literal
    // would stop at the zero: "ab" instead of all 7 bytes.
    const Case cases[] = {
        {"s3cret", TypedPasswordProblem::None},
        {"S\xC3\xA9same \xF0\x9F\x94\x91", TypedPasswordProblem::None},
        {"\xFF", TypedPasswordProblem::NotUtf8},
        {"abc\xC3", TypedPasswordProblem::NotUtf8},          // cut in the middle of a character
        {"\xED\xA0\x80", TypedPasswordProblem::NotUtf8},      // a surrogate
        {"\xC0\xAF", TypedPasswordProblem::NotUtf8},          // overlong
        {std::string("ab\0rest", 7), TypedPasswordProblem::HasZero},
        {std::string("\0", 1), TypedPasswordProblem::HasZero},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zel::CheckTypedPassword(c.bytes), c.problem) << c.bytes;
    EXPECT_EQ(zel::TypedPasswordNotice(TypedPasswordProblem::NotUtf8).text, "The password is not valid UTF-8");
    EXPECT_EQ(zel::TypedPasswordNotice(TypedPasswordProblem::HasZero).kind, zel::MessageKind::Error);
}

} // namespace
