// The one writer that never leaves partial output: what it says when a file
// system fails late, and what a killed run leaves for the next start.
#include "base/FileSystem.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zel::test;

// Runs `body` in a child process (where a seccomp filter may be installed
// for good) and returns what it wrote to `report`.
std::string InChild(const std::function<void(int report)>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        body(pipeFds[1]);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buf[256];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
        said.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return said;
}

void Say(int fd, const std::string& text)
{
    (void)!::write(fd, text.data(), text.size());
}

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
        EXPECT_EQ(zel::CleanLeftTemporaries(records, data), 0);
        EXPECT_TRUE(fs::exists(folder / temps[0]));

        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        EXPECT_TRUE(fs::exists(folder / temps[0])) << "a killed run leaves its temporary";
        EXPECT_EQ(zel::CleanLeftTemporaries(records, data), 1);
        EXPECT_FALSE(fs::exists(folder / temps[0]));
        EXPECT_TRUE(!fs::exists(records) || Listing(records).empty());
    }
    EXPECT_EQ(Listing(out), std::vector<std::string>{".notes.abcdefgh.part"});
    EXPECT_EQ(Listing(data), (std::vector<std::string>{".dbqor4.ABCDEFGH.part", "dbqor5", "pending"}));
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
    EXPECT_EQ(zel::CleanLeftTemporaries(records, dir / "nothing-here"), 0);
    EXPECT_TRUE(fs::is_directory(dir / ".x.abcdefgh.part"));
    EXPECT_EQ(ReadAll(dir / "plain-name"), "keep");
    EXPECT_TRUE(Listing(records).empty());
}

} // namespace
