// The one writer that never leaves partial output: what it says when a file
// system fails late, and what a killed run leaves for the next start.
#include "base/FileSystem.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <climits>
#include <csignal>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zel::test;

// A file system that reports a write error only when the file is closed (NFS
// does, when the server refuses the data) must not leave a failed job whose
// output is in fact complete under its name, nor a replaced file gone for a
// failure. Close failures are made real with a seccomp filter.
TEST(AtomicWrite, CloseFailureIsReportedOnlyWhileNothingIsNamed)
{
    struct Case {
        const char* what;
        bool unnamed;     // O_TMPFILE, or the named fallback
        bool everyClose;  // every close fails, or only the writer's last one
        bool replace;     // an older file is there and may be replaced
        bool commits;     // expected outcome
    };
    const Case cases[] = {
        {"unnamed, closing fails, replacing", true, true, true, false},
        {"unnamed, closing fails, new name", true, true, false, false},
        {"named, closing fails, replacing", false, true, true, false},
        {"named, closing fails, new name", false, true, false, false},
        // The data was flushed and checked before the name was given: a
        // failure of the very last close changes nothing any more.
        {"unnamed, last close fails, replacing", true, false, true, true},
        {"named, last close fails, replacing", false, false, true, true},
        {"named, last close fails, new name", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path target = dir / "report.txt.qor";
        if (c.replace)
            WriteAll(target, "old content");
        const std::string said = InChild([&](int report) {
            if (!c.unnamed && !InstallSyscallFaults({true, -1, -1})) {
                Say(report, "no filter");
                return;
            }
            zel::AtomicFileWriter writer;
            if (writer.Open(target) || writer.Write("new content", 11)) {
                Say(report, "open or write failed");
                return;
            }
            const int fd = writer.Fd();
            if (!InstallSyscallFaults({false, c.everyClose ? 0 : fd, c.everyClose ? INT_MAX : fd})) {
                Say(report, "no filter");
                return;
            }
            const zel::Failure f = writer.Commit(c.replace);
            Say(report, f ? "failed: " + f.Describe().ToStdString() : std::string("committed"));
        });
        ASSERT_TRUE(said == "committed" || said.rfind("failed: ", 0) == 0) << said;
        EXPECT_EQ(said == "committed", c.commits) << said;
        // What was reported is what happened.
        if (said == "committed") {
            EXPECT_EQ(ReadAll(target), "new content");
            EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"report.txt.qor"});
        } else {
            EXPECT_NE(said.find(zel::ErrnoText(EIO).ToStdString()), std::string::npos) << said;
            if (c.replace) {
                EXPECT_EQ(ReadAll(target), "old content");
            }
            EXPECT_EQ(Listing(dir.path()), c.replace ? std::vector<std::string>{"report.txt.qor"}
                                                     : std::vector<std::string>{});
        }
    }
}

// On a file system without unnamed files a temporary has a name; a run that
// is killed leaves it, with the plain bytes of a decryption in it. The next
// start removes it, and never one whose writer still runs.
TEST(AtomicWrite, TemporaryOfAKilledRunIsRemovedAtTheNextStart)
{
    TempDir dir;
    const fs::path data = dir / "data";
    const fs::path records = data / "pending";
    const fs::path out = dir / "out";
    fs::create_directories(data);
    fs::create_directories(out);
    struct Case {
        const char* what;
        fs::path finalPath;
        bool noted;   // noted in the records folder (outputs), or a file of the data folder itself
    };
    const Case cases[] = {
        {"decrypted output", out / "plain.txt", true},
        {"long name", out / std::string(250, 'p'), true},
        {"state file in the data folder", data / "dbqor3", false},
    };
    // Files the cleaner must leave alone: not its own, or not where it looks.
    WriteAll(out / ".notes.abcdefgh.part", "a user's file of the same shape");
    WriteAll(data / "dbqor5", "hint");
    WriteAll(data / ".dbqor4.ABCDEFGH.part", "not our shape (capitals)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            zel::AtomicFileWriter writer;
            if (!InstallSyscallFaults({true, -1, -1}) || writer.Open(c.finalPath, 0600, c.noted ? records : fs::path()) ||
                writer.Write("plain secret", 12))
                ::_exit(1);
            Say(ready[1], "r");
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char r = 0;
        ASSERT_EQ(::read(ready[0], &r, 1), 1) << "the writer did not start";
        ::close(ready[0]);
        const fs::path folder = c.finalPath.parent_path();
        std::vector<std::string> temps;
        for (const std::string& name : Listing(folder))
            if (name.size() > 12 && name.compare(name.size() - 5, 5, ".part") == 0 && zel::IsTemporaryName(name) &&
                name != ".notes.abcdefgh.part")
                temps.push_back(name);
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_EQ(ReadAll(folder / temps[0]), "plain secret");
        EXPECT_EQ(fs::exists(records) ? Listing(records).size() : 0u, c.noted ? 1u : 0u);

        // Its writer still runs: the file stays.
        EXPECT_EQ(zel::CleanLeftTemporaries(records, data).removed, 0);
        EXPECT_TRUE(fs::exists(folder / temps[0]));

        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        EXPECT_TRUE(fs::exists(folder / temps[0])) << "a killed run leaves its temporary";
        EXPECT_EQ(zel::CleanLeftTemporaries(records, data).removed, 1);
        EXPECT_FALSE(fs::exists(folder / temps[0]));
        EXPECT_TRUE(!fs::exists(records) || Listing(records).empty());
    }
    EXPECT_EQ(Listing(out), std::vector<std::string>{".notes.abcdefgh.part"});
    EXPECT_EQ(Listing(data), (std::vector<std::string>{".dbqor4.ABCDEFGH.part", "dbqor5", "pending"}));
}

// A folder filled under a hidden name: while its writer lives it stays;
// once the writer is killed the next start removes it with all in it, a
// read-only subfolder and a link included (never followed). Committed, it
// takes the first free name and leaves no note.
TEST(TemporaryFolder, KilledRunsFolderIsRemovedAtTheNextStartAndACommitNeverReplaces)
{
    TempDir dir;
    const fs::path records = dir / "data" / "pending";
    const fs::path out = dir / "out";
    fs::create_directories(out);
    fs::create_directories(records.parent_path());
    WriteAll(dir / "outside" / "kept", "keep");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        zel::TemporaryFolder folder;
        if (folder.Create(out, "Album", "Album", records) || ::mkdirat(folder.Fd(), "ro", 0700) != 0 ||
            ::symlinkat((dir / "outside").c_str(), folder.Fd(), "link") != 0)
            ::_exit(1);
        const int file = ::openat(folder.Fd(), "ro/a.bin", O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (file < 0 || ::write(file, "data", 4) != 4)
            ::_exit(1);
        ::close(file);
        ::fchmodat(folder.Fd(), "ro", 0500, 0);
        Say(ready[1], "r");
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    // Ends the writer whatever a check below does.
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            if (pid <= 0)
                return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{pid};
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1) << "the writer did not start";
    ::close(ready[0]);
    const std::vector<std::string> made = Listing(out);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(zel::IsTemporaryName(made[0])) << made[0];
    EXPECT_EQ(Listing(records).size(), 1u);

    EXPECT_EQ(zel::CleanLeftTemporaries(records, dir / "data").removed, 0);
    EXPECT_EQ(Listing(out), made) << "removed while its writer lives";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    reaper.pid = -1;
    EXPECT_EQ(zel::CleanLeftTemporaries(records, dir / "data").removed, 1);
    EXPECT_TRUE(Listing(out).empty());
    EXPECT_TRUE(Listing(records).empty());
    EXPECT_EQ(ReadAll(dir / "outside" / "kept"), "keep");

    // Taken names, a link and an empty folder among them, are passed over.
    fs::create_directory(out / "Album");
    fs::create_symlink(dir / "outside", out / "Album(2)");
    WriteAll(out / "Album(3)", "file");
    zel::TemporaryFolder folder;
    ASSERT_FALSE(folder.Create(out, "Album", "Album", records));
    ASSERT_EQ(::mkdirat(folder.Fd(), "inside", 0700), 0);
    std::string given;
    const zel::Failure f = folder.CommitUnderFirstFreeName(
        [](int attempt) { return attempt == 0 ? std::string("Album") : "Album(" + std::to_string(attempt + 1) + ")"; },
        given);
    ASSERT_FALSE(f) << f.Describe();
    EXPECT_EQ(given, "Album(4)");
    EXPECT_TRUE(fs::is_directory(out / "Album(4)" / "inside"));
    EXPECT_TRUE(fs::is_empty(out / "Album"));
    EXPECT_EQ(Listing(out), (std::vector<std::string>{"Album", "Album(2)", "Album(3)", "Album(4)"}));
    EXPECT_TRUE(Listing(records).empty());
}

// A note whose file was replaced by something else is dropped, and the
// other thing stays.
TEST(AtomicWrite, StaleNotesNeverRemoveAnythingElse)
{
    TempDir dir;
    const fs::path records = dir / "pending";
    fs::create_directories(records);
    fs::create_directories(dir / ".x.abcdefgh.part");   // a folder where the temporary was
    WriteAll(records / "aaaaaaaaaaaaaaaa.rec", (dir / ".x.abcdefgh.part").string() + "\n");
    WriteAll(records / "bbbbbbbbbbbbbbbb.rec", (dir / "plain-name").string() + "\n");
    WriteAll(dir / "plain-name", "keep");
    WriteAll(records / "cccccccccccccccc.rec", "/half/written/.y.abcdefgh.pa");   // no newline: cut short
    WriteAll(dir / ".z.abcdefgh.part", "a file where a folder was");
    WriteAll(records / "dddddddddddddddd.rec", (dir / ".z.abcdefgh.part").string() + "/\n");
    EXPECT_EQ(zel::CleanLeftTemporaries(records, dir / "nothing-here").removed, 0);
    EXPECT_TRUE(fs::is_directory(dir / ".x.abcdefgh.part"));
    EXPECT_EQ(ReadAll(dir / ".z.abcdefgh.part"), "a file where a folder was");
    EXPECT_EQ(ReadAll(dir / "plain-name"), "keep");
    EXPECT_TRUE(Listing(records).empty());
}

// Only what the program itself wrote goes from the records folder: names of
// other shapes, and links of the right shape, stay.
TEST(AtomicWrite, OnlyTheProgramsOwnNotesAreRemoved)
{
    TempDir dir;
    const fs::path records = dir / "pending";
    WriteAll(records / "x.rec", "junk");
    WriteAll(records / ".y.new", "junk");
    WriteAll(records / "Aaaaaaaaaaaaaaaa.rec", "junk");
    WriteAll(dir / "kept", "keep");
    fs::create_symlink(dir / "kept", records / "cccccccccccccccc.rec");
    fs::create_symlink(dir / "kept", records / ".dddddddddddddddd.new");
    WriteAll(records / ".eeeeeeeeeeeeeeee.new", "/a/draft/.x.abcdefgh.part\n");   // a draft a killed run left
    WriteAll(records / "ffffffffffffffff.rec", "cut short");
    const zel::LeftTemporaries left = zel::CleanLeftTemporaries(records, dir / "nothing-here");
    EXPECT_FALSE(left.failure) << left.failure.Describe();
    EXPECT_EQ(Listing(records), (std::vector<std::string>{".dddddddddddddddd.new", ".y.new", "Aaaaaaaaaaaaaaaa.rec",
                                                          "cccccccccccccccc.rec", "x.rec"}));
    EXPECT_EQ(ReadAll(dir / "kept"), "keep");
}

// A records folder that is a link is neither cleaned nor written through:
// what it points to stays as it is, and the caller learns of the link.
TEST(AtomicWrite, LinkedRecordsFolderIsRefused)
{
    TempDir dir;
    const fs::path elsewhere = dir / "elsewhere";
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // An abandoned temporary, noted where the link points.
    WriteAll(out / ".plain.abcdefgh.part", "plain secret");
    WriteAll(elsewhere / "aaaaaaaaaaaaaaaa.rec", (out / ".plain.abcdefgh.part").string() + "\n");
    WriteAll(elsewhere / ".bbbbbbbbbbbbbbbb.new", "draft");
    WriteAll(elsewhere / "x.rec", "someone's file");
    WriteAll(elsewhere / ".y.new", "someone's file");
    const fs::path records = dir / "data" / "pending";
    fs::create_directories(records.parent_path());
    fs::create_symlink(elsewhere, records);
    const std::vector<std::string> before = Listing(elsewhere);

    const zel::LeftTemporaries left = zel::CleanLeftTemporaries(records, dir / "data");
    EXPECT_EQ(left.failure.what, zel::Action::LinkedStateFolder);
    EXPECT_EQ(left.failure.Describe(), "'" + records.string() +
                                           "' is a symbolic link. The program keeps its notes of unfinished files "
                                           "only in a folder of its own and does not follow links to it; put a "
                                           "folder in place of the link.");
    EXPECT_EQ(left.removed, 0);
    EXPECT_EQ(Listing(elsewhere), before);
    EXPECT_TRUE(fs::exists(out / ".plain.abcdefgh.part"));

    // A writer does not note its temporary there either.
    const std::string said = InChild([&](int report) {
        zel::AtomicFileWriter writer;
        if (!InstallSyscallFaults({true, -1, -1}) || writer.Open(out / "plain.txt", 0600, records))
            return Say(report, "open failed");
        Say(report, "open");
    });
    EXPECT_EQ(said, "open");
    EXPECT_EQ(Listing(elsewhere), before);
    EXPECT_TRUE(fs::is_symlink(records));
}

void SetAge(const fs::path& p, int days)
{
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= static_cast<time_t>(days) * 24 * 60 * 60;
    times[1] = times[0];
    ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

// A note whose folder cannot be reached (an unmounted medium) waits for it:
// the plain temporary is removed once the folder is back. Only a note out
// of reach for more than 30 days is given up, and the caller learns which.
TEST(AtomicWrite, NoteWaitsForItsFolderAndIsGivenUpOnlyAfterThirtyDays)
{
    TempDir dir;
    const fs::path records = dir / "pending";
    const fs::path medium = dir / "medium";
    struct Case {
        const char* note;
        int ageDays;
        bool givenUp;
    };
    const Case cases[] = {
        {"aaaaaaaaaaaaaaaa.rec", 0, false},
        {"bbbbbbbbbbbbbbbb.rec", 29, false},
        {"cccccccccccccccc.rec", 31, true},
    };
    std::vector<fs::path> temps;
    for (const Case& c : cases) {
        temps.push_back(medium / "sub" / ("." + std::string(c.note, 4) + ".abcdefgh.part"));
        WriteAll(records / c.note, temps.back().string() + "\n");
        SetAge(records / c.note, c.ageDays);
    }
    const zel::LeftTemporaries away = zel::CleanLeftTemporaries(records, dir / "nothing-here");
    EXPECT_EQ(away.removed, 0);
    EXPECT_EQ(away.givenUp, std::vector<fs::path>{temps[2]});
    EXPECT_EQ(Listing(records), (std::vector<std::string>{"aaaaaaaaaaaaaaaa.rec", "bbbbbbbbbbbbbbbb.rec"}));
    // Still out of reach: nothing changes, nothing is given up twice.
    const zel::LeftTemporaries again = zel::CleanLeftTemporaries(records, dir / "nothing-here");
    EXPECT_TRUE(again.givenUp.empty());
    EXPECT_EQ(Listing(records).size(), 2u);

    // The medium is back with one of the files: it goes, and both notes settle.
    WriteAll(temps[0], "plain secret");
    const zel::LeftTemporaries back = zel::CleanLeftTemporaries(records, dir / "nothing-here");
    EXPECT_EQ(back.removed, 1);
    EXPECT_TRUE(back.givenUp.empty());
    EXPECT_FALSE(fs::exists(temps[0]));
    EXPECT_TRUE(Listing(records).empty());
}

// Plain bytes go into a named temporary before it has its final name: until
// then it is its owner's only, whatever mode the final file gets.
TEST(AtomicWrite, NamedTemporaryIsOwnerOnlyUntilItHasItsName)
{
    struct Case {
        const char* what;
        unsigned openMode;
        int copyMode;   // -1: none
        mode_t umask;
        unsigned finalMode;
    };
    const Case cases[] = {
        {"copied mode open to all", 0600, 0644, 022, 0644},
        {"copied mode, any umask", 0600, 0664, 077, 0664},
        {"open's mode under the umask", 0666, -1, 022, 0644},
        {"open's mode, strict umask", 0666, -1, 077, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path target = dir / "plain.txt";
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            ::umask(c.umask);
            zel::AtomicFileWriter writer;
            if (!InstallSyscallFaults({true, -1, -1}) || writer.Open(target, c.openMode) ||
                writer.Write("plain secret", 12))
                ::_exit(1);
            if (c.copyMode >= 0)
                writer.CopyMode(static_cast<unsigned>(c.copyMode));
            Say(ready[1], "r");
            char g = 0;
            if (::read(go[0], &g, 1) != 1 || writer.Commit(true))
                ::_exit(2);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char r = 0;
        ASSERT_EQ(::read(ready[0], &r, 1), 1) << "the writer did not start";
        ::close(ready[0]);
        const std::vector<std::string> names = Listing(dir.path());
        ASSERT_EQ(names.size(), 1u);
        ASSERT_TRUE(zel::IsTemporaryName(names[0])) << names[0];
        struct stat st;
        ASSERT_EQ(::stat((dir / names[0]).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        if (::geteuid() == 0) {
            AsNobody nobody;
            const int fd = ::open((dir / names[0]).c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_LT(fd, 0) << "another user can read the plain bytes";
            if (fd >= 0)
                ::close(fd);
        }
        Say(go[1], "g");
        ::close(go[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"plain.txt"});
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.finalMode);
        EXPECT_EQ(ReadAll(target), "plain secret");
    }
}

} // namespace
