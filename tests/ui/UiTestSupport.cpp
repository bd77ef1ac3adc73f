#include "ui/UiTestSupport.h"

#include "support/StateSupport.h"
#include "support/TestSupport.h"

#include "store/StateStore.h"
#include "ui/AppState.h"
#include "ui/UiServices.h"
#include "ui/progress/ProgressDialog.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>


namespace zel::test {

std::vector<ShownMessage> DialogDriver::TakeMessages()
{
    std::vector<ShownMessage> out;
    out.swap(messages);
    return out;
}

int DialogDriver::Enter(wxDialog* dialog)
{
    if (standAside)
        return wxID_NONE;
    if (std::find(m_running.begin(), m_running.end(), dialog) != m_running.end())
        return wxID_NONE;
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        messages.push_back({box->GetMessage(), box->GetCaption(), box->GetMessageDialogStyle()});
        // A question the test answers; any other box is acknowledged.
        if (!m_scripts.empty() && m_scripts.front().answer != wxID_NONE && m_scripts.front().matches(dialog)) {
            const Script script = m_scripts.front();
            m_scripts.pop_front();
            script.run(dialog);
            return script.answer;
        }
        if ((box->GetMessageDialogStyle() & wxYES_NO) && !questionAnswers.empty()) {
            const int answer = questionAnswers.front();
            questionAnswers.pop_front();
            return answer;
        }
        return wxID_OK;
    }
    // A job's progress window runs its own loop and ends with its worker.
    if (dynamic_cast<ProgressDialog*>(dialog) && (m_scripts.empty() || !m_scripts.front().matches(dialog))) {
        progressShown.push_back(dialog->GetTitle());
        return wxID_NONE;
    }
    if (m_scripts.empty() || !m_scripts.front().matches(dialog)) {
        unexpected.push_back(dialog->GetTitle());
        return wxID_CANCEL;
    }
    Script script = m_scripts.front();
    m_scripts.pop_front();
    if (script.answer != wxID_NONE) {
        script.run(dialog);
        return script.answer;
    }
    RunInLoop(dialog, script.run);
    return wxID_NONE;
}

void DialogDriver::RunInLoop(wxDialog* dialog, const std::function<void(wxDialog*)>& script)
{
    m_running.push_back(dialog);
    dialog->CallAfter([this, dialog, script] {
        script(dialog);
        if (dialog->IsModal()) {
            ++leftOpen;
            dialog->EndModal(wxID_ABORT);
        }
    });
}

int DialogDriver::RunScripted(wxDialog& dialog, const std::function<void(wxDialog*)>& script)
{
    // Counted as running before it enters the hook, which then lets it through.
    RunInLoop(&dialog, script);
    return dialog.ShowModal();
}

void DialogDriver::Exit(wxDialog* dialog)
{
    const auto it = std::find(m_running.begin(), m_running.end(), dialog);
    if (it != m_running.end())
        m_running.erase(it);
}

namespace {

class CapturingLog : public wxLog {
protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override
    {
        if (level <= wxLOG_Warning)
            LoggedErrors().push_back(msg);
    }
};

void RecordAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    FailedAsserts().push_back(wxString::Format("%s:%d %s: %s %s", file, line, func, cond, msg));
}

} // namespace

std::vector<wxString>& LoggedErrors()
{
    static std::vector<wxString> errors;
    return errors;
}

std::vector<wxString>& FailedAsserts()
{
    static std::vector<wxString> asserts;
    return asserts;
}

void InstallToolkitCapture()
{
    delete wxLog::SetActiveTarget(new CapturingLog);
    wxSetAssertHandler(RecordAssert);
}

UiTest::UiTest() = default;
UiTest::~UiTest() = default;

void UiTest::SetUp()
{
    // A runtime folder of its own: started programs meet only this test's
    // instances.
    m_home = std::make_unique<ScratchHome>("zel-gui", ScratchHome::Runtime::Private);
    m_root = m_home->Root().string();
    ResolveFolders(BinDir() + "/ZelmoraFileEncryption", kApplicationName);

    masterPassword.clear();
    currentSelectionPath.clear();
    ApplyFlags(StoredFlags{Options{}, true});
    settingsChanged = false;
    LoggedErrors().clear();
    FailedAsserts().clear();
}

void UiTest::TearDown()
{
    for (wxWindow* window : wxTopLevelWindows)
        window->Destroy();
    wxTheApp->ProcessIdle();
    EXPECT_TRUE(FailedAsserts().empty()) << FailedAsserts().front();
    EXPECT_TRUE(driver.unexpected.empty()) << "unexpected dialog: " << driver.unexpected.front();
    EXPECT_EQ(driver.Pending(), 0u) << "an expected dialog never opened";
    m_home.reset();
}

void UiTest::SetUpPassword(const wxString& password, const wxString& hint)
{
    ASSERT_FALSE(WriteStateFiles(statePaths, StartState::FirstRun(password, hint)));
}

void Click(wxWindow* button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->HandleWindowEvent(event);
    // Then what the handler left for the event loop, as the loop runs it
    // right after the click (a job starts there).
    wxTheApp->ProcessPendingEvents();
}

void SetChecked(wxCheckBox* box, bool on)
{
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(on ? 1 : 0);
    box->HandleWindowEvent(event);
}

void Choose(wxRadioButton* radio)
{
    radio->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, radio->GetId());
    event.SetEventObject(radio);
    event.SetInt(1);
    radio->HandleWindowEvent(event);
}

bool ShowsTextInClear(wxTextCtrl* field)
{
    // The one GTK call the tests need, from the library the toolkit has loaded.
    using Visibility = int (*)(void*);
    static const auto visibility = reinterpret_cast<Visibility>(::dlsym(RTLD_DEFAULT, "gtk_entry_get_visibility"));
    if (!visibility) {
        ADD_FAILURE() << "GTK is not loaded";
        return false;
    }
    return visibility(field->GetHandle()) != 0;
}

bool WindowManagerRunning()
{
    std::string out;
    return RunCommand("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", &out) == 0 &&
           out.find("window id") != std::string::npos;
}

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
    return true;
}

void Settle()
{
    // Every request of ours is handled and every event it caused is queued
    // once the server has answered a round trip; then they are dispatched.
    XSync(wxGetX11Display(), False);
    wxTheApp->ProcessPendingEvents();
    while (wxTheApp->Pending())
        wxTheApp->Dispatch();
    wxTheApp->Yield(true);
}

namespace {

Atom AtomNamed(const char* name)
{
    return XInternAtom(wxGetX11Display(), name, False);
}

void SendToWindowManager(Window window, const char* message, long first = 0)
{
    Display* display = wxGetX11Display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = AtomNamed(message);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display);
}

bool HasProperty(Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool has = XGetWindowProperty(wxGetX11Display(), window, property, 0, 16, False, AnyPropertyType, &type,
                                        &format, &count, &after, &data) == Success &&
                     type != None;
    if (data)
        XFree(data);
    return has;
}

} // namespace

// The X window of a top-level window, through the two GTK calls it takes,
// from the libraries the toolkit has loaded.
unsigned long XWindowOf(wxWindow* window)
{
    using WidgetWindow = void* (*)(void*);
    using WindowXid = unsigned long (*)(void*);
    static const auto widgetWindow = reinterpret_cast<WidgetWindow>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto windowXid = reinterpret_cast<WindowXid>(::dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    void* gdkWindow = widgetWindow && windowXid && window->GetHandle() ? widgetWindow(window->GetHandle()) : nullptr;
    return gdkWindow ? windowXid(gdkWindow) : 0;
}

bool Viewable(wxWindow* window)
{
    const unsigned long xwindow = XWindowOf(window);
    XWindowAttributes attributes{};
    return xwindow && XGetWindowAttributes(wxGetX11Display(), xwindow, &attributes) &&
           attributes.map_state == IsViewable;
}

bool SyncWithWindowManager()
{
    // The window manager handles its requests in order: once it has answered
    // this one (frame extents for a window it does not manage), it has acted
    // on everything sent before, our windows' maps and activations included.
    Display* display = wxGetX11Display();
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom extents = AtomNamed("_NET_FRAME_EXTENTS");
    SendToWindowManager(probe, "_NET_REQUEST_FRAME_EXTENTS");
    const bool answered = WaitUntil([&] {
        XSync(display, False);
        return HasProperty(probe, extents);
    });
    XDestroyWindow(display, probe);
    Settle();
    return answered;
}

bool Activate(wxWindow* window)
{
    auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(window));
    if (!top)
        return false;
    // Asked as a pager or a click on the window's title bar asks (source 2):
    // the window manager grants that at once. A program's own request may be
    // refused by focus-stealing prevention, depending on timing.
    top->Raise();
    if (const unsigned long xwindow = XWindowOf(top))
        SendToWindowManager(xwindow, "_NET_ACTIVE_WINDOW", 2);
    const bool active = WaitUntil([top] { return top->IsActive(); });
    SyncWithWindowManager();
    return active && top->IsActive();
}

void PressKey(int keyCode, int modifiers)
{
    wxUIActionSimulator sim;
    sim.Char(keyCode, modifiers);
    Settle();
}

void ClickWithMouse(wxWindow* window)
{
    using StateFlags = int (*)(void*);
    static const auto stateFlags = reinterpret_cast<StateFlags>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_state_flags"));
    constexpr int kPointerOver = 1 << 1;   // GTK_STATE_FLAG_PRELIGHT
    wxUIActionSimulator sim;
    // A window still being placed or laid out moves its controls from under
    // the pointer: point again at where the control is now, until GTK sees
    // the pointer over it, so that the press lands on it.
    const bool over = WaitUntil([&] {
        const wxRect rect = window->GetScreenRect();
        sim.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() / 2);
        Settle();
        return !stateFlags || (stateFlags(window->GetHandle()) & kPointerOver) != 0;
    });
    EXPECT_TRUE(over) << "the pointer never came to rest over the control";
    sim.MouseClick();
    Settle();
}

std::string ReadBytes(const wxString& path)
{
    std::ifstream in(path.utf8_string(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteBytes(const wxString& path, const std::string& bytes)
{
    std::ofstream out(path.utf8_string(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> CrLfLines(const wxString& path, bool* complete)
{
    return SplitCrLf(ReadBytes(path), complete);
}

std::vector<std::string> SplitCrLf(const std::string& bytes, bool* complete)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(start));
            start = bytes.size() + 1;
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    if (complete)
        *complete = start == bytes.size();
    return lines;
}

} // namespace zel::test
