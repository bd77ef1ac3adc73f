// What the desktop hears of a job run in a progress window: a notification
// when a long job ends while the program is not in front (and choosing it
// brings the window back), the launcher's progress, and the session's
// inhibitor, taken while the job runs and released at its end, cancelled or
// not. Runs on a private session bus (dbus-run-session) where a stand-in
// (desktop_session_standin.py) plays the desktop's services and reports
// each call and signal it sees; under openbox, so that focus is real.
#include "base/Worker.h"
#include "ui/UiTestSupport.h"
#include "ui/progress/ProgressDialog.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zel::test {
namespace {

using Fields = std::vector<std::string>;

Fields Split(const std::string& line)
{
    Fields fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    return fields;
}

// The stand-in services, as a child process with a pipe each way.
class StandIn {
public:
    explicit StandIn(const std::string& mode)
    {
        const char* script = std::getenv("ZEL_DESKTOP_STANDIN");
        if (!script)
            throw std::runtime_error("ZEL_DESKTOP_STANDIN is not set");
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipes");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> args{"/usr/bin/python3", script, mode};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_input = in[1];
        m_output = out[0];
        fcntl(m_output, F_SETFL, O_NONBLOCK);
        if (spawned != 0)
            throw std::runtime_error("the stand-in did not start");
        if (!WaitFor([](const Fields& f) { return f[0] == "ready"; }))
            throw std::runtime_error("the stand-in did not get ready");
    }

    ~StandIn()
    {
        close(m_input);   // its end of input ends it
        int status = 0;
        waitpid(m_pid, &status, 0);
        close(m_output);
    }

    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(write(m_input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Every event reported so far.
    const std::vector<Fields>& Events()
    {
        char buffer[4096];
        ssize_t got;
        while ((got = read(m_output, buffer, sizeof buffer)) > 0)
            m_pending.append(buffer, static_cast<size_t>(got));
        size_t end;
        while ((end = m_pending.find('\n')) != std::string::npos) {
            m_events.push_back(Split(m_pending.substr(0, end)));
            m_pending.erase(0, end + 1);
        }
        return m_events;
    }

    std::vector<Fields> EventsNamed(const std::string& name)
    {
        std::vector<Fields> named;
        for (const Fields& event : Events())
            if (event[0] == name)
                named.push_back(event);
        return named;
    }

    // Runs the event loop until an event matches.
    template <class Match>
    bool WaitFor(Match match)
    {
        return WaitUntil([&] {
            for (const Fields& event : Events())
                if (match(event))
                    return true;
            return false;
        });
    }

private:
    pid_t m_pid = 0;
    int m_input = -1;
    int m_output = -1;
    std::string m_pending;
    std::vector<Fields> m_events;
};

// A job the test ends: it counts 40 of 100 and then waits to be let go (or
// cancelled), and ends as the test says.
class HeldWorker final : public Worker {
public:
    explicit HeldWorker(WorkResult end)
        : m_end(std::move(end)), m_thread(*this, [this] {
              Counters().total = 100;
              Counters().done = 40;
              while (!m_released && !CancelRequested())
                  std::this_thread::yield();
              Finish(CancelRequested() ? WorkResult::Cancelled() : m_end);
          })
    {
    }
    void Release() { m_released = true; }

private:
    WorkResult m_end;
    std::atomic<bool> m_released{false};
    WorkerThread m_thread;
};

// A window of another program: the user's focus leaves ours for it.
class OtherProgramWindow {
public:
    OtherProgramWindow() : m_display(XOpenDisplay(nullptr))
    {
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 200, 100, 0, 0, 0);
        XStoreName(m_display, m_window, "another program");
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
    }
    ~OtherProgramWindow()
    {
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    OtherProgramWindow(const OtherProgramWindow&) = delete;
    OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;

    // Asked as a pager asks (source 2), which the window manager grants.
    void TakeFocus()
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = m_window;
        event.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(m_display);
    }

private:
    Display* m_display;
    Window m_window = 0;
};

enum class Focus { Ours, Elsewhere };
enum class Ending { Finish, Fail, Cancel };

struct JobCase {
    const char* name;
    const char* session;   // which stand-in holds the inhibitor
    Ending ending;
    Focus focus;
    const char* notificationBody;   // empty: no notification
};

const JobCase kCases[] = {
    {"finished_unfocused_gnome", "gnome", Ending::Finish, Focus::Elsewhere, "It has finished."},
    {"finished_unfocused_portal", "portal", Ending::Finish, Focus::Elsewhere, "It has finished."},
    {"failed_unfocused", "gnome", Ending::Fail, Focus::Elsewhere,
     "It could not be finished. The program's window says why."},
    {"cancelled_unfocused", "portal", Ending::Cancel, Focus::Elsewhere, "It was canceled."},
    {"finished_in_front", "gnome", Ending::Finish, Focus::Ours, ""},
    {"no_session_service", "none", Ending::Finish, Focus::Elsewhere, "It has finished."},
};

class DesktopSessionTest : public UiTest, public ::testing::WithParamInterface<JobCase> {};

TEST_P(DesktopSessionTest, JobIsHeardOnTheSessionBus)
{
    const JobCase& c = GetParam();
    ASSERT_TRUE(WindowManagerRunning());
    StandIn desktop(c.session);
    OtherProgramWindow other;

    auto* frame = new wxFrame(nullptr, wxID_ANY, "Zelmora File Encryption");
    frame->Show();
    ASSERT_TRUE(Activate(frame));

    const bool gnome = std::string(c.session) == "gnome";
    const bool portal = std::string(c.session) == "portal";
    {
    HeldWorker worker(c.ending == Ending::Fail ? WorkResult::Failed(Failure{}) : WorkResult{});
    Myprgdlg dialog("Encryption", "Encrypting \"report.txt\" ...", worker, frame);
    dialog.SetLongJob(std::chrono::milliseconds(0));
    driver.Run(dialog, [&](Myprgdlg& shown) {
        ASSERT_TRUE(WaitUntil([&] { return shown.IsShown(); }));
        // While it runs: the inhibitor against logout (1) and suspend (4),
        // and the launcher at 40 %.
        if (gnome || portal) {
            EXPECT_TRUE(desktop.WaitFor([](const Fields& f) {
                return f[0] == "inhibit" && f[1] == "5" && f[2] == "Encrypting \"report.txt\" ...";
            }));
        }
        EXPECT_TRUE(desktop.WaitFor([](const Fields& f) {
            return f[0] == "launcher" && f[1] == "application://org.example.ZelmoraFileEncryption.desktop" &&
                   f[2] == "0.4" && f[3] == "True";
        }));
        if (c.focus == Focus::Elsewhere) {
            other.TakeFocus();
            ASSERT_TRUE(WaitUntil([&] { return !shown.IsActive() && !frame->IsActive(); }));
        } else {
            ASSERT_TRUE(Activate(&shown));
        }
        if (c.ending == Ending::Cancel)
            Click(shown.CancelButton());
        else
            worker.Release();
        EXPECT_TRUE(WaitUntil([&] { return !shown.IsShown(); }));
    });
    }

    // At the end the launcher's progress is hidden and the inhibitor
    // released; the notification, if any, was sent before either.
    ASSERT_TRUE(desktop.WaitFor([](const Fields& f) { return f[0] == "launcher" && f[3] == "False"; }));
    if (gnome || portal) {
        ASSERT_TRUE(desktop.WaitFor([](const Fields& f) { return f[0] == "uninhibit"; }));
        EXPECT_EQ(desktop.EventsNamed("inhibit").size(), 1u);
        EXPECT_EQ(desktop.EventsNamed("uninhibit").size(), 1u);
    }
    const std::vector<Fields> notes = desktop.EventsNamed("notify");
    if (std::string(c.notificationBody).empty()) {
        EXPECT_TRUE(notes.empty());
    } else {
        ASSERT_EQ(notes.size(), 1u);
        const Fields& note = notes[0];
        EXPECT_EQ(note[2], "Encrypting \"report.txt\"");
        EXPECT_EQ(note[3], c.notificationBody);
        EXPECT_EQ(note[4].rfind("default,", 0), 0u) << note[4];
        EXPECT_EQ(note[5], "org.example.ZelmoraFileEncryption");

        // Choosing it brings the program's window back to the front (from
        // behind the other program's, wherever the focus went meanwhile).
        other.TakeFocus();
        ASSERT_TRUE(WaitUntil([&] { return !frame->IsActive(); }));
        desktop.Send("click " + note[1]);
        EXPECT_TRUE(WaitUntil([&] { return frame->IsActive(); }));
    }
    frame->Destroy();
    Settle();
}

INSTANTIATE_TEST_SUITE_P(Jobs, DesktopSessionTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zel::test
