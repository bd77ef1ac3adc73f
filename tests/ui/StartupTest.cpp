// Start-up of the real program, as a child process on the same display.
#include "ui/UiTestSupport.h"
#include "ui/X11Session.h"
#include "support/TestSupport.h"

#include "ui/AppState.h"
#include "store/ScrambleCodec.h"
#include "store/StateStore.h"
#include "ui/FirstRunDialog.h"
#include "ui/Startup.h"
#include "ui/UiServices.h"

#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace zel;
using namespace zel::test;
using namespace std::chrono_literals;

namespace {

// One run of the program; ended (SIGTERM) when the test is done with it.
class Program {
public:
    // Runs the program with its standard error led into a pipe that SaysWithin() reads. If the
    // pipe cannot be made, m_pid and m_stderr keep their -1 and Started() is false. A failed exec
    // still counts as started, because the fork succeeded: the child then exits with 127, and only
    // the checks that wait for its effects notice.
    Program()
    {
        const std::string program = BinDir() + "/ZelmoraFileEncryption";
        int out[2];
        if (::pipe(out) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDERR_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(program.c_str(), "ZelmoraFileEncryption", "--ignored-argument", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // Only the read end is left here. It is made non-blocking because a read on a quiet pipe
        // would otherwise hold SaysWithin() beyond its limit.
        m_stderr = out[0];
        ::fcntl(m_stderr, F_SETFL, O_NONBLOCK);
    }
    // The child is ended and reaped before the test body returns, so it is gone before TearDown()
    // drops the scratch home it works in. The guard on m_pid matters: kill() with -1 would signal
    // every process the user may signal.
    ~Program()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_stderr >= 0)
            ::close(m_stderr);
    }
    // A copy would signal the same process and close the same descriptor a second time.
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // Waits until stderr holds `text` or the time is up.
    bool SaysWithin(const std::string& text, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        char buf[512];
        for (;;) {   // reads at least once, also with no time to wait
            ssize_t n;
            // Drains what is there now. An empty pipe (-1) and a closed one (0) both end the inner
            // loop. The text is collected in m_said across calls, so a message split over two
            // reads is still found, and so is one that arrived before this call.
            while ((n = ::read(m_stderr, buf, sizeof buf)) > 0)
                m_said.append(buf, size_t(n));
            if (m_said.find(text) != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(50ms);
        }
    }

private:
    pid_t m_pid = -1;
    int m_stderr = -1;
    std::string m_said;
};

// Polls every 100 ms and asks once more after the deadline, so a condition that came true during
// the last sleep still counts. It does not run this process's event loop, so it suits conditions
// that another process brings about.
template <typename Condition>
bool Within(std::chrono::seconds limit, Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

class Startup : public UiTest {
protected:
    bool LockHeld() const
    {
        // An entry whose name begins with this prefix is taken as the sign of a running instance;
        // rfind() with position 0 matches at the start of the name only.
        for (const auto& entry : std::filesystem::directory_iterator(m_root + "/home"))
            if (entry.path().filename().string().rfind("ZelmoraFileEncryption-", 0) == 0)
                return true;
        return false;
    }
};

TEST_F(Startup, SecondInstanceIsRefusedAndTouchesNothing)
{
    Program first;
    ASSERT_TRUE(first.Started());
    // The second program may start only after this. Started together, either one could win, and
    // the refusal might come from the first.
    ASSERT_TRUE(Within(60s, [&] { return LockHeld(); })) << "the first instance never started";

    Program second;
    ASSERT_TRUE(second.Started());
    EXPECT_TRUE(second.SaysWithin("Another program instance is already running.", 60s));
    // The first start found no data folder (a first run); neither created one.
    EXPECT_FALSE(std::filesystem::exists(statePaths.dataFolder.utf8_string()));
    // With no time to wait this is a single look at what the first program has written up to now,
    // after the second has been refused.
    EXPECT_FALSE(first.SaysWithin("Another program instance", 0s));
}

TEST_F(Startup, PasswordSetLeadsToLoginWhichRecreatesMissingFiles)
{
    SetUpPassword("Secret", "hnt");
    // A stamp from another day, so that finding today's below proves the program rewrote the file.
    WriteBytes(statePaths.dbqor4, EncodeText("01/02/99").utf8_string() + "\r\n");
    std::filesystem::remove(statePaths.dbqor5.utf8_string());
    const wxString today = EncodeText(DayStampText(LocalToday()));

    Program program;
    ASSERT_TRUE(program.Started());
    // The login dialog keeps the day stamp current as it opens.
    EXPECT_TRUE(Within(60s, [&] { return CrLfLines(statePaths.dbqor4) == std::vector<std::string>{today.utf8_string()}; }));
    // Checked without a wait of its own: the file has to be there by the time the new stamp is
    // seen.
    EXPECT_TRUE(std::filesystem::exists(statePaths.dbqor5.utf8_string()));
    EXPECT_EQ(ReadBytes(statePaths.dbqor5), "");
}

TEST_F(Startup, WithoutThePasswordFileTheFirstRunLeavesOtherFilesAlone)
{
    // SetUpPassword() is not called here, so the folder is made by hand and dbqor3 stays missing.
    std::filesystem::create_directories(statePaths.dataFolder.utf8_string());
    WriteBytes(statePaths.dbqor4, "old stamp\r\n");
    WriteBytes(statePaths.dbqor5, "old hint\r\n");

    Program program;
    ASSERT_TRUE(program.Started());
    // Start-up has decided once the first-run window is on the screen.
    std::vector<unsigned long> windows;
    // The condition also fills `windows`, which makes front() valid once this assertion has
    // passed.
    ASSERT_TRUE(Within(60s, [&] { return !(windows = WindowsOfProcess(program.Pid())).empty(); }))
        << "the program showed no window";
    EXPECT_NE(WindowTitle(windows.front()).find("Set A Password"), std::string::npos) << WindowTitle(windows.front());
    EXPECT_EQ(ReadBytes(statePaths.dbqor4), "old stamp\r\n");
    EXPECT_EQ(ReadBytes(statePaths.dbqor5), "old hint\r\n");
    EXPECT_FALSE(std::filesystem::exists(statePaths.dbqor3.utf8_string()));
}

// In-process: what start-up makes of a password file it cannot use. Before,
// each of these opened a first-run dialog or a login that could not succeed.
TEST_F(Startup, PasswordFileThatCannotBeReadEndsTheStartWithTheReason)
{
    SetUpPassword("Secret", "hnt");
    std::filesystem::remove(statePaths.dbqor3.utf8_string());
    // A folder in the file's place makes reading fail even for root, whom permission bits would
    // not stop.
    std::filesystem::create_directory(statePaths.dbqor3.utf8_string());
    const std::string day = ReadBytes(statePaths.dbqor4), hint = ReadBytes(statePaths.dbqor5);

    // Called in this process, so its errors reach LoggedErrors(), which SetUp() has emptied.
    EXPECT_FALSE(StartSession());
    EXPECT_TRUE(wxTopLevelWindows.empty());
    ASSERT_EQ(LoggedErrors().size(), 1u);
    EXPECT_TRUE(LoggedErrors()[0].EndsWith("Could not read '" + statePaths.dbqor3 + "': Is a directory."))
        << LoggedErrors()[0];
    EXPECT_EQ(ReadBytes(statePaths.dbqor4), day);
    EXPECT_EQ(ReadBytes(statePaths.dbqor5), hint);
}

TEST_F(Startup, WithoutADataFolderNothingStarts)
{
    statePaths = StatePaths::ForDataFolder(wxString());
    EXPECT_FALSE(StartSession());
    ASSERT_EQ(LoggedErrors().size(), 1u);
    EXPECT_TRUE(LoggedErrors()[0].Contains("There is no folder to keep the program's data in")) << LoggedErrors()[0];
}

TEST_F(Startup, DamagedPasswordFileCanBeSetAgainAndIsKept)
{
    for (const bool setAgain : {false, true}) {
        SCOPED_TRACE(setAgain ? "set again" : "declined");
        // Each round begins with a new data folder, so nothing the previous round left can satisfy
        // its checks.
        std::filesystem::remove_all(statePaths.dataFolder.utf8_string());
        SetUpPassword("Secret", "hnt");
        WriteBytes(statePaths.dbqor3, "Dy9Mk2Tw=\r\nnot a password\r\n");
        // The driver gives this answer to the first yes/no box.
        driver.questionAnswers = {setAgain ? wxID_YES : wxID_NO};
        if (setAgain) {
            // Queued only for the round that says yes. After a no, an opening dialog would be
            // recorded as unexpected, and a script left unused would fail the pending check in
            // TearDown().
            driver.Expect<startapp>([](startapp& d) {
                d.passwordField->ChangeValue("Secret");
                d.confirmField->ChangeValue("Secret");
                d.hintField->ChangeValue("hnt");
                Click(d.startButton);
            });
        }
        EXPECT_FALSE(StartSession());   // the first run asks for a restart
        const auto shown = driver.TakeMessages();
        // TakeMessages() empties the driver's list, so each round counts its own boxes: the
        // question alone when declined, the question and the closing message when set again.
        ASSERT_EQ(shown.size(), setAgain ? 2u : 1u);
        EXPECT_TRUE(shown[0].text.StartsWith("The file '" + statePaths.dbqor3 +
                                             "' is damaged: it holds no valid password."))
            << shown[0].text;
        EXPECT_TRUE(shown[0].text.EndsWith("Set the password again now?")) << shown[0].text;
        EXPECT_TRUE(shown[0].HasIcon(wxICON_ERROR));
        const wxString kept = statePaths.dbqor3 + ".damaged";
        if (!setAgain) {
            EXPECT_EQ(ReadBytes(statePaths.dbqor3), "Dy9Mk2Tw=\r\nnot a password\r\n");
            EXPECT_FALSE(std::filesystem::exists(kept.utf8_string()));
            continue;
        }
        EXPECT_EQ(shown[1].text, "Password has been set.\nThe damaged password file was kept as '" + kept +
                                     "'.\nPlease restart the application.");
        EXPECT_EQ(ReadBytes(kept), "Dy9Mk2Tw=\r\nnot a password\r\n");
        // The same password gives the same key as before the damage.
        EXPECT_EQ(StateStore(statePaths).CheckPassword("Secret"), std::optional<wxString>(EncodeText("Secret")));
    }
}

} // namespace
