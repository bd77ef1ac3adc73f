// Paths from outside the window: the program's own command line, and later
// starts of the real program handing theirs over. This process plays the
// running instance with the program's own start-up pieces (instance lock,
// listener, login, main window), under a real window manager.
#include "support/JobSupport.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/X11Session.h"

#include "app/InstanceChannel.h"
#include "app/OpenRequests.h"
#include "jobs/Naming.h"
#include "store/StateStore.h"
#include "ui/AppState.h"
#include "ui/BatchWindows.h"
#include "ui/FirstRunDialog.h"
#include "ui/LoginDialog.h"
#include "ui/MainWindow.h"
#include "ui/platform/NativeCalls.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/dataview.h>
#include <wx/radiobut.h>
#include <wx/snglinst.h>
#include <wx/stattext.h>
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

// Forks the real executable against this process, which holds the instance lock and the socket a
// second start looks for. SetUp takes the lock, Listen opens the socket, LogIn runs the login
// dialog and attaches the main window to the waiting requests, and CloseProgram undoes both, so
// the tests call them in that order. Dialogs that open along the way are answered by callbacks
// registered with the driver beforehand. While a started program runs, PumpUntil turns the event
// loop, since hand-overs and window activation are dealt with here in the same process.
const char kRefusal[] = "Another program instance is already running.";
// The two escaped bytes are the UTF-8 form of one accented letter. The space after them also ends
// the last escape; a hex digit there would be read as part of it.
const std::string kCafe = "caf\xC3\xA9 report.txt";   // a name the C locale cannot convert

// A start of the real program with its own arguments and working folder.
class ProgramStart {
public:
    // Forks and runs the program with standard error going into a pipe. If the pipe cannot be
    // made, both members stay -1, so Ended() stays empty and the destructor has nothing to stop or
    // close.
    ProgramStart(const std::vector<std::string>& arguments, const std::string& folder)
    {
        int err[2];
        // Close-on-exec keeps both pipe ends out of the started program. The copy dup2 makes for
        // standard error does not inherit the flag, so that one survives the exec.
        if (::pipe2(err, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> args = {"ZelmoraFileEncryption"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        // The pointers lead into the strings of args, so args must be complete before they are
        // taken. Building the list before the fork also leaves the child nothing to allocate.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        // execv finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        const std::string program = BinDir() + "/ZelmoraFileEncryption";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(err[1], STDERR_FILENO);
            // The folder is changed in the child alone, so relative arguments resolve there while
            // the test keeps its own. When chdir or execv fails, _exit ends the child with 127
            // without running the exit handlers it copied from the test, which share the test's X
            // connection.
            if (::chdir(folder.c_str()) == 0)
                ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(err[1]);
        // Reads must not block: the started program may be waiting for an answer from this very
        // process, which could not give one while stuck in read.
        m_stderr = err[0];
        ::fcntl(m_stderr, F_SETFL, O_NONBLOCK);
    }
    ~ProgramStart()
    {
        // Once m_status is set the child has been reaped and its number may belong to another
        // process, so no signal is sent. Otherwise the blocking waitpid after SIGTERM leaves no
        // zombie behind.
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_stderr >= 0)
            ::close(m_stderr);
    }
    // A copy would signal the same process and close the same descriptor a second time.
    ProgramStart(const ProgramStart&) = delete;
    ProgramStart& operator=(const ProgramStart&) = delete;

    pid_t Pid() const { return m_pid; }

    // The exit status once the program has ended.
    std::optional<int> Ended()
    {
        int status = 0;
        // WNOHANG makes this a poll, empty while the program runs. A child can be reaped once, so
        // the result is kept for later calls. An end by signal is mapped above the usual exit
        // codes: SIGTERM, 15, gives 143.
        if (!m_status && m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
    }

    // Everything written to standard error so far.
    const std::string& Said()
    {
        char buf[512];
        ssize_t n;
        // Stops at 0, when the writing end is closed, or at -1, when nothing has arrived yet.
        // Either way the text gathered by earlier calls stays in m_said.
        while ((n = ::read(m_stderr, buf, sizeof buf)) > 0)
            m_said.append(buf, size_t(n));
        return m_said;
    }

private:
    pid_t m_pid = -1;
    int m_stderr = -1;
    // Empty until Ended() has reaped the child; the destructor reads it to know whether there is
    // still a process to stop.
    std::optional<int> m_status;
    std::string m_said;
};

// Lets the toolkit work (calls queued by other threads, X events) until
// `done` holds or the time is up.
template <typename Condition>
bool PumpUntil(Condition done, std::chrono::seconds limit = 60s)
{
    // The steady clock ignores changes of the system time. The condition is tested before the
    // deadline, so one that already holds succeeds at once, and it is evaluated again on each
    // turn, so it has to bear repetition.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        wxTheApp->ProcessPendingEvents();
        // The argument true makes a yield inside another yield return quietly instead of raising
        // an assertion, which matters when a dialog callback pumps in its turn.
        wxTheApp->Yield(true);
        wxMilliSleep(20);
    }
    return true;
}

// Plays the running instance for the tests below. The lock is held from SetUp to TearDown, so a
// program started in between finds an instance already there.
class Instances : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Bringing a window to the front means something only with a window manager.
        ASSERT_TRUE(WindowManagerRunning()) << "no window manager (tests/support/with-display.sh --wm starts one)";
        // LogIn types this same password, so the two have to change together.
        SetUpPassword("Secret", "hnt");
        m_files = m_root + "/files";
        std::filesystem::create_directories(m_files + "/Photos");
        WriteBytes(wxString::FromUTF8(m_files + "/" + kCafe), "plain text");
        // The lock the program takes, under the same name.
        m_lock = std::make_unique<wxSingleInstanceChecker>(wxString(kApplicationName) + "-" + wxGetUserId());
        // If another process held the lock, this one would not be the running instance the tests
        // need it to be.
        ASSERT_FALSE(m_lock->IsAnotherRunning());
    }
    void TearDown() override
    {
        // Undoes SetUp backwards: listener and windows, then the lock, then the base fixture.
        CloseProgram();
        m_lock.reset();
        UiTest::TearDown();
    }

    // What the program does from the instance lock on: listen, log in, and
    // hand the main window what has been waiting.
    void Listen(std::vector<std::string> commandLinePaths, bool keepsPaths = true)
    {
        // The socket path comes from the same application name the real program uses, which is how
        // a second start finds this listener. With keepsPaths false, a start that brings paths is
        // turned away instead of having them kept for a later window.
        m_requests = std::make_unique<OpenRequests>(InstanceSocketPath(kApplicationName),
                                                    std::move(commandLinePaths), keepsPaths);
        EXPECT_FALSE(m_requests->ListenerError()) << m_requests->ListenerError().Describe();
    }
    // Logs in with the right password; `before` acts in the login dialog first.
    EDcrypt* LogIn(const std::function<void(Logintoapp&)>& before = {})
    {
        // Run shows the dialog modally and calls the function inside it. `before` acts ahead of
        // the password, so whatever it starts happens while nobody is logged in.
        driver.Run(Logintoapp(kProductTitle), [before](Logintoapp& d) {
            if (before)
                before(d);
            d.passwordField->ChangeValue("Secret");
            Click(d.enterButton);
        });
        // The login itself creates the main window, so it can be looked up once Run returns. A
        // failed login gives null, which the tests assert against.
        EDcrypt* frame = FindMainWindow();
        // Tests compare the path field straight after LogIn without pumping events, so paths that
        // have waited must be in the window by the time this function returns.
        m_requests->Attach(frame);
        if (frame)
            frame->Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
                // The event also comes when the window loses activation; the counter takes the
                // gains alone. Skip() then lets the frame's normal handling go on.
                if (e.GetActive())
                    ++m_activations;
                e.Skip();
            });
        return frame;
    }
    void CloseProgram()
    {
        // The listener goes first, so no late request can be handed to a window that is about to
        // be destroyed.
        m_requests.reset();
        for (wxWindow* window : wxTopLevelWindows)
            window->Destroy();
        // Destroy() on a top-level window merely schedules the deletion, and idle processing
        // carries it out. Without this, the next login would find the old main window still in the
        // list.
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
        // Large and placed at the corner so that it lies over the main window.
        auto* other = new wxFrame(nullptr, wxID_ANY, "Another program", wxPoint(0, 0), wxSize(1280, 1000));
        other->Show();
        EXPECT_TRUE(Activate(other)) << "the other window never became active";
        // The main window's own appearance may have counted as an activation. From here on, a
        // count above zero means it was brought forward again.
        m_activations = 0;
        return other;
    }

    // Compares the field, both radio buttons and the fileMode setting kept outside the frame, so a
    // mode that changed in one place but not the others is caught.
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
    // Activations of the main window since the last reset; tests set it to zero just before the
    // start they want to observe.
    int m_activations = 0;
};

TEST_F(Instances, CommandLinePathFillsTheFieldAfterTheLogin)
{
    const std::string files = m_files;
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        // The opposite of the expected mode in the first three cases, so the mode shown must come
        // from the path. With options only there is no path, and the stored folder mode stands.
        bool storedFileMode;
        std::string field;
        bool fileMode;
    } cases[] = {
        {"a file while folder mode is stored", {kCafe}, false, files + "/" + kCafe, true},
        {"a folder while file mode is stored", {"Photos/"}, true, files + "/Photos", false},
        {"a path that does not exist", {"gone.qor"}, false, files + "/gone.qor", true},
        {"options only", {"--sync"}, false, "", false},
    };
    for (const auto& c : cases) {
        // Written before LogIn so that the new window starts from this mode. The store returns an
        // error object, which is false on success.
        ASSERT_FALSE(StateStore(statePaths).WriteSelectionMode(c.storedFileMode));
        // Relative names are joined to the given folder and options are dropped: "Photos/" becomes
        // files + "/Photos", while "--sync" alone leaves an empty list and so an empty field.
        Listen(PathsFromArguments(c.arguments, files));   // as the program takes its own arguments
        // While the login dialog is open there must be no main window yet; this also shows that
        // the previous case's window is gone.
        EDcrypt* frame = LogIn([&](Logintoapp&) { EXPECT_EQ(FindMainWindow(), nullptr) << c.what; });
        ASSERT_NE(frame, nullptr) << c.what;
        ExpectShows(frame, c.field, c.fileMode, c.what);
        // Taken like a dropped item: the remembered mode stays as it was.
        StoredFlags stored;
        // A new StateStore reads the mode back from disk, so a value changed in memory cannot hide
        // what was saved.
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
        {"one path among options", {"--sync", files + "/" + kCafe}, files + "/" + kCafe, true},
    };
    // No paths of its own, so whatever shows up in the field was handed over by a second start.
    Listen({});
    EDcrypt* frame = LogIn();
    ASSERT_NE(frame, nullptr);
    wxFrame* other = OtherWindowInFront();
    for (const auto& c : cases) {
        // The previous case brought the main window forward, so the other one must take the front
        // again before the counter is cleared; otherwise an old activation would satisfy this
        // case.
        ASSERT_TRUE(Activate(other)) << c.what;
        m_activations = 0;

        ProgramStart second(c.arguments, files);
        // The exit, the new field text and the activation reach this process by separate ways and
        // in no fixed order, so the wait ends when the three hold together.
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

TEST_F(Instances, ThreePathsOfOneSecondStartRunAsOneBatchWithOneResultsWindow)
{
    const std::string files = m_files;
    // Gives the folder some content to pack.
    WriteBytes(wxString::FromUTF8(files + "/Photos/beach.jpg"), RandomBytes(40000, 5));
    const std::string ledger = "date;amount\n2026-01-02;17.50\n";
    {
        // Made under the session's password, as an earlier run would have.
        WriteBytes(wxString::FromUTF8(files + "/ledger.txt"), ledger);
        StateStore store(statePaths);
        RecordingUi quiet;
        JobContext made;
        made.selection = wxString::FromUTF8(files + "/ledger.txt");
        // The session keeps the password in its encoded form, so the job is given the same form.
        made.masterPassword = EncodeText("Secret");
        made.store = &store;
        made.ui = &quiet;
        ASSERT_EQ(RunEncryption(made), JobOutcome::Done) << quiet.LastText();
        // With the plain file gone, its name is free for the decryption, and the comparison at the
        // end can succeed only if the batch wrote it again.
        std::filesystem::remove(files + "/ledger.txt");
    }
    Listen({});
    EDcrypt* frame = LogIn();
    ASSERT_NE(frame, nullptr);
    // A marker text that no part of the batch would produce, to show later that the field was not
    // touched.
    frame->pathText->ChangeValue("/kept/as/it/was");
    deleteEncryptedAfterDecryption = false;   // the trash of a scratch home may be out of reach
    // Drops what the login may have left, so that the count of one further down covers the batch
    // alone.
    driver.TakeMessages();

    // Filled inside the callback because the dialog exists only while it is shown; the comparisons
    // follow after the wait.
    std::vector<std::vector<wxString>> rows;
    wxString summary, listName;
    bool closeIsDefault = false;
    driver.Expect<BatchResultsDialog>([&](BatchResultsDialog& results) {
        summary = results.SummaryText()->GetLabel();
        listName = AccessibleName(results.List());
        // Enter presses the default item and Escape uses the escape id, so together these say that
        // either key closes the window.
        closeIsDefault = results.GetDefaultItem() == results.CloseButton() && results.GetEscapeId() == wxID_CLOSE;
        wxDataViewListCtrl* list = results.List();
        const auto cell = [list](int row, unsigned column) { return list->GetTextValue(unsigned(row), column); };
        for (int row = 0; row < list->GetItemCount(); ++row)
            rows.push_back({cell(row, 0), cell(row, 1), cell(row, 2), cell(row, 3)});
        // The containing folder of the selected row (the first) opens.
        wxString opened;
        // Takes the place of the real action, so no file manager starts, and reports success to
        // the dialog.
        results.openFolder = [&](const wxString& folder) {
            opened = folder;
            return true;
        };
        Click(results.OpenFolderButton());
        EXPECT_EQ(opened, wxString::FromUTF8(files));
        Click(results.CloseButton());
    });
    ProgramStart second({"--sync", kCafe, "Photos", "ledger.txt.qor"}, files);
    // The second start may end long before its batch does. Pending() dropping to zero shows that
    // the results window has come up and been answered.
    ASSERT_TRUE(PumpUntil([&] { return second.Ended() && driver.Pending() == 0; }))
        << "ended " << second.Ended().has_value() << ", said: " << second.Said();
    EXPECT_EQ(second.Ended(), 0);

    // Said once before anything started: the selection is mixed.
    const std::vector<ShownMessage> shown = driver.TakeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "1 encrypted file will be decrypted. 2 other files or folders will be encrypted.");
    EXPECT_EQ(shown[0].caption, kProductTitle);
    EXPECT_TRUE(driver.unexpected.empty());

    // The decryption part first, then the rest in the order given.
    const wxString dir = wxString::FromUTF8(files);
    // The .qor file was given last but stands first. The columns are the path, the outcome, the
    // name of what was made and a text that is empty here; the folder becomes one packed file,
    // Photos.zip.qor.
    EXPECT_EQ(rows, (std::vector<std::vector<wxString>>{
                        {dir + "/ledger.txt.qor", "Done", "ledger.txt", ""},
                        {dir + "/" + wxString::FromUTF8(kCafe), "Done", wxString::FromUTF8(kCafe) + ".qor", ""},
                        {dir + "/Photos", "Done", "Photos.zip.qor", ""},
                    }));
    EXPECT_EQ(summary, "3 paths were done.");
    EXPECT_EQ(listName, "Outcome of each path");
    EXPECT_TRUE(closeIsDefault);
    EXPECT_EQ(ReadBytes(dir + "/ledger.txt"), ledger);
    EXPECT_TRUE(std::filesystem::is_regular_file(files + "/" + kCafe + ".qor"));
    EXPECT_TRUE(std::filesystem::is_regular_file(files + "/Photos.zip.qor"));
    EXPECT_EQ(frame->pathText->GetValue(), "/kept/as/it/was") << "a batch leaves the field as it was";
}

TEST_F(Instances, ABatchHandedOverWhileAnotherRunsWaitsForItsEnd)
{
    const std::string files = m_files;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        WriteBytes(wxString::FromUTF8(files + "/" + name), std::string("text of ") + name);
    Listen({});
    EDcrypt* frame = LogIn();
    ASSERT_NE(frame, nullptr);

    std::vector<std::vector<wxString>> seen;   // the paths of each results window, in order
    bool secondWaited = false;
    // Keeps the last component of each path, so the lists compare as bare names.
    const auto record = [&seen](BatchResultsDialog& results) {
        std::vector<wxString> paths;
        for (int row = 0; row < results.List()->GetItemCount(); ++row)
            paths.push_back(LastComponent(results.List()->GetTextValue(unsigned(row), 0)));
        seen.push_back(paths);
    };
    // Expectations are met in the order they are registered: this one gets the first batch's
    // window, and the next one the window that follows.
    driver.Expect<BatchResultsDialog>([&](BatchResultsDialog& results) {
        record(results);
        // Another start while this batch's results are open: its batch waits.
        ProgramStart third({"c.txt", "d.txt"}, files);
        // The third program ends although its batch has not run: its part is over once the paths
        // are handed over.
        ASSERT_TRUE(PumpUntil([&] { return third.Ended().has_value(); })) << third.Said();
        // This callback's own expectation is already taken, so 1 means that the second results
        // window has not appeared. The missing c.txt.qor shows that no work began behind the open
        // one either.
        secondWaited = driver.Pending() == 1 && !std::filesystem::exists(files + "/c.txt.qor");
        Click(results.CloseButton());
    });
    driver.Expect<BatchResultsDialog>([&](BatchResultsDialog& results) {
        record(results);
        Click(results.CloseButton());
    });
    ProgramStart second({"a.txt", "b.txt"}, files);
    ASSERT_TRUE(PumpUntil([&] { return second.Ended() && driver.Pending() == 0; })) << second.Said();
    EXPECT_TRUE(secondWaited) << "the second batch started over the first";
    EXPECT_EQ(seen, (std::vector<std::vector<wxString>>{{"a.txt", "b.txt"}, {"c.txt", "d.txt"}}));
    for (const char* name : {"a.txt.qor", "b.txt.qor", "c.txt.qor", "d.txt.qor"})
        EXPECT_TRUE(std::filesystem::is_regular_file(files + "/" + name)) << name;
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
    // The condition assigns as it tests, so box holds the windows found on the last turn. The
    // program is still running at that point, because its message box waits for an answer.
    ASSERT_TRUE(PumpUntil([&] { return !(box = WindowsOfProcess(second.Pid())).empty(); }))
        << "no refusal box; said: " << second.Said();
    // Not waited for: the activation must already have been counted when the box shows up, which
    // fixes the order of the two.
    EXPECT_GT(m_activations, 0);
    EXPECT_EQ(second.Ended(), std::nullopt) << "ended before its box was closed";
    EXPECT_NE(second.Said().find(kRefusal), std::string::npos) << second.Said();
    EXPECT_EQ(WindowTitle(box.front()), kProductTitle) << "captioned as every other box";

    // The box is what keeps the process alive; closing it lets the program go on to its exit with
    // status 1.
    CloseWindow(box.front());
    ASSERT_TRUE(PumpUntil([&] { return second.Ended().has_value(); }));
    EXPECT_EQ(second.Ended(), 1);
    EXPECT_EQ(frame->pathText->GetValue(), "/kept/as/it/was");
}

TEST_F(Instances, PathsOfAStartDuringTheLoginWaitForTheMainWindow)
{
    const std::string files = m_files;
    Listen({files + "/Photos"});   // the newest start wins over the command line
    // The second start runs inside the login's modal loop. It must end with 0 there, which means
    // its path was accepted with no main window to show it, and the login must stay open.
    EDcrypt* frame = LogIn([&](Logintoapp& login) {
        ProgramStart second({kCafe}, files);
        ASSERT_TRUE(PumpUntil([&] { return second.Ended().has_value(); })) << second.Said();
        EXPECT_EQ(second.Ended(), 0) << second.Said();
        EXPECT_EQ(FindMainWindow(), nullptr);
        EXPECT_TRUE(login.IsModal());
    });
    ASSERT_NE(frame, nullptr);
    // The command line named the folder Photos in folder mode; seeing the file in file mode shows
    // that the later start replaced it.
    ExpectShows(frame, files + "/" + kCafe, true, "after the login");
}

TEST_F(Instances, DuringTheFirstRunAStartWithPathsIsRefused)
{
    const std::string files = m_files;
    // False is the setting under test: no main window follows a first run in this process, so
    // there would be nothing to hand kept paths to.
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
        // Ends the modal dialog without setting a password once the refusal has been seen.
        Click(firstRun.cancelButton);
    });
    EXPECT_EQ(FindMainWindow(), nullptr);
}

} // namespace
