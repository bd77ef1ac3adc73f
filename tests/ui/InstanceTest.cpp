// Paths from outside the window: the program's own command line, and later
// starts of the real program handing theirs over. This process plays the
// running instance with the program's own start-up pieces (instance lock,
// listener, login, main window), under a real window manager.
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/X11Session.h"

#include "app/InstanceChannel.h"
#include "app/OpenRequests.h"
#include "store/StateStore.h"
#include "ui/AppState.h"
#include "ui/FirstRunDialog.h"
#include "ui/LoginDialog.h"
#include "ui/MainWindow.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/snglinst.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using namespace zel;
using namespace zel::test;
using namespace std::chrono_literals;

namespace {

const char kRefusal[] = "Another program instance is already running.";
const std::string kCafe = "caf\xC3\xA9 report.txt";   // a name the C locale cannot convert

// A start of the real program with its own arguments and working folder.
class ProgramStart {
public:
    ProgramStart(const std::vector<std::string>& arguments, const std::string& folder)
    {
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> args = {"ZelmoraFileEncryption"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string program = BinDir() + "/ZelmoraFileEncryption";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(err[1], STDERR_FILENO);
            if (::chdir(folder.c_str()) == 0)
                ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(err[1]);
        m_stderr = err[0];
        ::fcntl(m_stderr, F_SETFL, O_NONBLOCK);
    }
    ~ProgramStart()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_stderr >= 0)
            ::close(m_stderr);
    }
    ProgramStart(const ProgramStart&) = delete;
    ProgramStart& operator=(const ProgramStart&) = delete;

    pid_t Pid() const { return m_pid; }

    // The exit status once the program has ended.
    std::optional<int> Ended()
    {
        int status = 0;
        if (!m_status && m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
    }

    // Everything written to standard error so far.
    const std::string& Said()
    {
        char buf[512];
        ssize_t n;
        while ((n = ::read(m_stderr, buf, sizeof buf)) > 0)
            m_said.append(buf, size_t(n));
        return m_said;
    }

private:
    pid_t m_pid = -1;
    int m_stderr = -1;
    std::optional<int> m_status;
    std::string m_said;
};

// Lets the toolkit work (calls queued by other threads, X events) until
// `done` holds or the time is up.
template <typename Condition>
bool PumpUntil(Condition done, std::chrono::seconds limit = 60s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxMilliSleep(20);
    }
    return true;
}

class Instances : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Bringing a window to the front means something only with a window manager.
        ASSERT_TRUE(WindowManagerRunning()) << "no window manager (tests/support/with-display.sh --wm starts one)";
        SetUpPassword("Secret", "hnt");
        m_files = m_root + "/files";
        std::filesystem::create_directories(m_files + "/Photos");
        WriteBytes(wxString::FromUTF8(m_files + "/" + kCafe), "plain text");
        // The lock the program takes, under the same name.
        m_lock = std::make_unique<wxSingleInstanceChecker>(wxString(kApplicationName) + "-" + wxGetUserId());
        ASSERT_FALSE(m_lock->IsAnotherRunning());
    }
    void TearDown() override
    {
        CloseProgram();
        m_lock.reset();
        UiTest::TearDown();
    }

    // What the program does from the instance lock on: listen, log in, and
    // hand the main window what has been waiting.
    void Listen(std::vector<std::string> commandLinePaths, bool keepsPaths = true)
    {
        m_requests = std::make_unique<OpenRequests>(InstanceSocketPath(kApplicationName),
                                                    std::move(commandLinePaths), keepsPaths);
        EXPECT_FALSE(m_requests->ListenerError()) << m_requests->ListenerError().Describe();
    }
    // Logs in with the right password; `before` acts in the login dialog first.
    EDcrypt* LogIn(const std::function<void(Logintoapp&)>& before = {})
    {
        driver.Run(Logintoapp(kProductTitle), [before](Logintoapp& d) {
            if (before)
                before(d);
            d.passwordField->ChangeValue("Secret");
            Click(d.enterButton);
        });
        EDcrypt* frame = FindMainWindow();
        m_requests->Attach(frame);
        if (frame)
            frame->Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
                if (e.GetActive())
                    ++m_activations;
                e.Skip();
            });
        return frame;
    }
    void CloseProgram()
    {
        m_requests.reset();
        for (wxWindow* window : wxTopLevelWindows)
            window->Destroy();
        wxTheApp->ProcessIdle();
    }

    // Another program's window in front, as when the user works elsewhere.
    wxFrame* OtherWindowInFront()
    {
        // The window manager has dealt with the main window (mapped it and
        // made its own focus decision) before the other one comes, or it may
        // give the main window the focus after the other one.
        EDcrypt* frame = FindMainWindow();
        EXPECT_TRUE(frame && PumpUntil([&] { return frame->IsShownOnScreen(); })) << "the main window never showed";
        EXPECT_TRUE(SyncWithWindowManager());
        auto* other = new wxFrame(nullptr, wxID_ANY, "Another program", wxPoint(0, 0), wxSize(1280, 1000));
        other->Show();
        EXPECT_TRUE(Activate(other)) << "the other window never became active";
        m_activations = 0;
        return other;
    }

    static void ExpectShows(EDcrypt* frame, const std::string& path, bool inFileMode, const std::string& what)
    {
        EXPECT_EQ(frame->pathText->GetValue(), wxString::FromUTF8(path)) << what;
        EXPECT_EQ(frame->fileRadio->GetValue(), inFileMode) << what;
        EXPECT_EQ(frame->folderRadio->GetValue(), !inFileMode) << what;
        EXPECT_EQ(fileMode, inFileMode) << what;
    }

    std::string m_files;
    std::unique_ptr<wxSingleInstanceChecker> m_lock;
    std::unique_ptr<OpenRequests> m_requests;
    int m_activations = 0;
};

TEST_F(Instances, CommandLinePathFillsTheFieldAfterTheLogin)
{
    const std::string files = m_files;
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        bool storedFileMode;
        std::string field;
        bool fileMode;
    } cases[] = {
        {"a file while folder mode is stored", {kCafe}, false, files + "/" + kCafe, true},
        {"a folder while file mode is stored", {"Photos/"}, true, files + "/Photos", false},
        {"two paths: the first is taken", {files + "/Photos", kCafe}, true, files + "/Photos", false},
        {"a path that does not exist", {"gone.qor"}, false, files + "/gone.qor", true},
        {"options only", {"--sync"}, false, "", false},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(StateStore(statePaths).WriteSelectionMode(c.storedFileMode));
        Listen(PathsFromArguments(c.arguments, files));   // as the program takes its own arguments
        EDcrypt* frame = LogIn([&](Logintoapp&) { EXPECT_EQ(FindMainWindow(), nullptr) << c.what; });
        ASSERT_NE(frame, nullptr) << c.what;
        ExpectShows(frame, c.field, c.fileMode, c.what);
        // Taken like a dropped item: the remembered mode stays as it was.
        StoredFlags stored;
        ASSERT_FALSE(StateStore(statePaths).LoadFlags(stored)) << c.what;
        EXPECT_EQ(stored.fileMode, c.storedFileMode) << c.what;
        CloseProgram();
    }
}

TEST_F(Instances, SecondStartHandsItsPathToTheRunningWindowAndBringsItToTheFront)
{
    const std::string files = m_files;
    const struct {
        const char* what;
        std::vector<std::string> arguments;   // given from the folder of the files
        std::string field;
        bool fileMode;
    } cases[] = {
        {"a relative file name", {kCafe}, files + "/" + kCafe, true},
        {"a folder with a trailing separator", {"Photos/"}, files + "/Photos", false},
        {"several paths, options between", {"--sync", files + "/" + kCafe, "Photos"}, files + "/" + kCafe, true},
    };
    Listen({});
    EDcrypt* frame = LogIn();
    ASSERT_NE(frame, nullptr);
    wxFrame* other = OtherWindowInFront();
    for (const auto& c : cases) {
        ASSERT_TRUE(Activate(other)) << c.what;
        m_activations = 0;

        ProgramStart second(c.arguments, files);
        ASSERT_TRUE(PumpUntil([&] {
            return second.Ended() && frame->pathText->GetValue() == wxString::FromUTF8(c.field) && m_activations > 0;
        })) << c.what << ": ended " << second.Ended().has_value() << ", field \"" << frame->pathText->GetValue()
            << "\", activations " << m_activations << ", said: " << second.Said();
        EXPECT_EQ(second.Ended(), 0) << c.what;
        EXPECT_EQ(second.Said(), "") << c.what;
        EXPECT_TRUE(WindowsOfProcess(second.Pid()).empty()) << c.what;
        ExpectShows(frame, c.field, c.fileMode, c.what);
    }
}

TEST_F(Instances, SecondStartWithoutPathsBringsTheWindowForwardIsRefusedAndExitsWithStatus1)
{
    Listen({});
    EDcrypt* frame = LogIn();
    ASSERT_NE(frame, nullptr);
    frame->pathText->ChangeValue("/kept/as/it/was");
    OtherWindowInFront();

    ProgramStart second({}, m_files);
    // Its refusal box comes after the running window was brought forward.
    std::vector<unsigned long> box;
    ASSERT_TRUE(PumpUntil([&] { return !(box = WindowsOfProcess(second.Pid())).empty(); }))
        << "no refusal box; said: " << second.Said();
    EXPECT_GT(m_activations, 0);
    EXPECT_EQ(second.Ended(), std::nullopt) << "ended before its box was closed";
    EXPECT_NE(second.Said().find(kRefusal), std::string::npos) << second.Said();
    EXPECT_EQ(WindowTitle(box.front()), kProductTitle) << "captioned as every other box";

    CloseWindow(box.front());
    ASSERT_TRUE(PumpUntil([&] { return second.Ended().has_value(); }));
    EXPECT_EQ(second.Ended(), 1);
    EXPECT_EQ(frame->pathText->GetValue(), "/kept/as/it/was");
}

TEST_F(Instances, PathsOfAStartDuringTheLoginWaitForTheMainWindow)
{
    const std::string files = m_files;
    Listen({files + "/Photos"});   // the newest start wins over the command line
    EDcrypt* frame = LogIn([&](Logintoapp& login) {
        ProgramStart second({kCafe}, files);
        ASSERT_TRUE(PumpUntil([&] { return second.Ended().has_value(); })) << second.Said();
        EXPECT_EQ(second.Ended(), 0) << second.Said();
        EXPECT_EQ(FindMainWindow(), nullptr);
        EXPECT_TRUE(login.IsModal());
    });
    ASSERT_NE(frame, nullptr);
    ExpectShows(frame, files + "/" + kCafe, true, "after the login");
}

TEST_F(Instances, DuringTheFirstRunAStartWithPathsIsRefused)
{
    const std::string files = m_files;
    Listen({}, false);
    driver.Run(startapp(wxString(kProductTitle) + " -     Set A Password"), [&](startapp& firstRun) {
        ProgramStart second({kCafe}, files);
        std::vector<unsigned long> box;
        ASSERT_TRUE(PumpUntil([&] { return !(box = WindowsOfProcess(second.Pid())).empty(); })) << second.Said();
        EXPECT_EQ(WindowTitle(box.front()), kProductTitle);
        CloseWindow(box.front());
        ASSERT_TRUE(PumpUntil([&] { return second.Ended().has_value(); }));
        EXPECT_EQ(second.Ended(), 1);
        EXPECT_NE(second.Said().find(kRefusal), std::string::npos) << second.Said();
        Click(firstRun.cancelButton);
    });
    EXPECT_EQ(FindMainWindow(), nullptr);
}

} // namespace
