// What the window tests share: a fixture with a private data folder, a
// driver that acts inside the real modal loops, and small event helpers.
#pragma once

#include "base/Today.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/radiobut.h>
#include <wx/string.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class wxTextCtrl;

namespace zel::test {

struct ShownMessage {
    wxString text;
    wxString caption;
    long style = 0;
    bool HasIcon(long icon) const { return (style & wxICON_MASK) == icon; }
};

// Message boxes are answered with OK and recorded, unless the next script
// answers one (Answer<wxMessageDialog>). Each dialog the test
// expects gets its script run inside its own modal loop; a dialog its
// script leaves open is closed afterwards and counted in leftOpen.
class DialogDriver : public wxModalDialogHook {
public:
    DialogDriver() { Register(); }
    ~DialogDriver() override { Unregister(); }

    template <class Dialog>
    void Expect(std::function<void(Dialog&)> script)
    {
        m_scripts.push_back({[](wxDialog* d) { return dynamic_cast<Dialog*>(d) != nullptr; },
                             [script](wxDialog* d) { script(*static_cast<Dialog*>(d)); }});
    }

    // Runs a dialog the test has built: `script` acts inside its modal loop;
    // a dialog the script leaves open is closed afterwards and counted in
    // leftOpen. Returns what ShowModal() returned. The dialog may be a
    // temporary: it then lives until the run has ended.
    template <class Dialog, class Script>
    int Run(Dialog&& dialog, Script script)
    {
        using Shown = std::remove_reference_t<Dialog>;
        return RunScripted(dialog, [script](wxDialog* d) { script(*static_cast<Shown*>(d)); });
    }

    // Answers a dialog of this kind with `answer` without showing it.
    template <class Dialog>
    void Answer(int answer, std::function<void(Dialog&)> inspect)
    {
        m_scripts.push_back({[](wxDialog* d) { return dynamic_cast<Dialog*>(d) != nullptr; },
                             [inspect](wxDialog* d) { inspect(*static_cast<Dialog*>(d)); }, answer});
    }

    // Messages shown since the last call.
    std::vector<ShownMessage> TakeMessages();

    std::vector<ShownMessage> messages;
    // Answers (wxID_YES, wxID_NO) for the next Yes/No message boxes, in
    // order; without one a box is answered with OK.
    std::deque<int> questionAnswers;
    std::vector<wxString> unexpected;   // titles of dialogs no script was waiting for
    std::vector<wxString> progressShown;   // titles of the progress windows jobs showed
    int leftOpen = 0;
    // Steps aside: every dialog and box is left to other hooks, or shown.
    bool standAside = false;
    size_t Pending() const { return m_scripts.size(); }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    struct Script {
        std::function<bool(wxDialog*)> matches;
        std::function<void(wxDialog*)> run;
        int answer = wxID_NONE;   // wxID_NONE: run inside the dialog's modal loop
    };
    int RunScripted(wxDialog& dialog, const std::function<void(wxDialog*)>& script);
    void RunInLoop(wxDialog* dialog, const std::function<void(wxDialog*)>& script);

    std::deque<Script> m_scripts;
    // Dialogs whose script runs in their modal loop. Some (GTK's file
    // chooser) enter the hook twice for one ShowModal; the second time is
    // the same run.
    std::vector<wxDialog*> m_running;
};

class ScratchHome;

// A scratch home with HOME, XDG data home and runtime folder (a ScratchHome),
// the process-wide values reset, and toolkit asserts and errors collected
// instead of shown.
class UiTest : public ::testing::Test {
protected:
    UiTest();
    ~UiTest() override;
    void SetUp() override;
    void TearDown() override;

    // Writes the state a finished first run leaves: password, hint, defaults.
    void SetUpPassword(const wxString& password, const wxString& hint);

    std::string m_root;   // the scratch home's folder
    DialogDriver driver;

private:
    std::unique_ptr<ScratchHome> m_home;
};

// Toolkit log errors and failed asserts since the last Reset.
std::vector<wxString>& LoggedErrors();
std::vector<wxString>& FailedAsserts();
void InstallToolkitCapture();

// Send the event a user's click would send, then run what its handler left
// for the event loop.
void Click(wxWindow* button);
void SetChecked(wxCheckBox* box, bool on);
void Choose(wxRadioButton* radio);
// True when the field shows its text in clear on screen.
bool ShowsTextInClear(wxTextCtrl* field);

// True when a window manager runs on the display (tests of focus and
// stacking need one: tests/support/with-display.sh --wm starts openbox).
bool WindowManagerRunning();
// Runs the event loop until `done` holds or `ms` milliseconds have passed;
// returns whether it held. The limit only ends a wait that would never end:
// it is far above what a slow, busy machine takes.
bool WaitUntil(const std::function<bool()>& done, int ms = 60000);
// The X window of a shown window (0 before it has one).
unsigned long XWindowOf(wxWindow* window);
// True once the X server shows the window (also for the toolkit's native
// dialogs, such as message boxes, whose shown state wx does not track).
bool Viewable(wxWindow* window);
// Dispatches everything the X server has sent in answer to our requests so far.
void Settle();
// Waits until the window manager has acted on everything sent to it so far
// (maps, activations, moves); false without a window manager.
bool SyncWithWindowManager();
// Brings the window to the front as a user does and waits until the window
// manager has given it the keyboard; false when that did not happen.
bool Activate(wxWindow* window);
// A real key press, through the X server (XTEST), as a user's would arrive.
void PressKey(int keyCode, int modifiers = 0);
// A real mouse click in the middle of the control, once GTK sees the
// pointer over it.
void ClickWithMouse(wxWindow* window);

// Raw bytes of a file split at CR LF (the terminator of every line we write);
// `complete` tells whether the last line ended with CR LF too.
std::vector<std::string> CrLfLines(const wxString& path, bool* complete = nullptr);
std::vector<std::string> SplitCrLf(const std::string& bytes, bool* complete = nullptr);
std::string ReadBytes(const wxString& path);
void WriteBytes(const wxString& path, const std::string& bytes);

} // namespace zel::test
