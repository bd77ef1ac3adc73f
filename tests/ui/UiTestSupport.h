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
#include <string>
#include <vector>

class wxTextCtrl;

namespace zel::test {

struct ShownMessage {
    wxString text;
    wxString caption;
    long style = 0;
    bool HasIcon(long icon) const { return (style & wxICON_MASK) == icon; }
};

// Message boxes are answered with OK and recorded. Each dialog the test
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
    int leftOpen = 0;
    size_t Pending() const { return m_scripts.size(); }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    struct Script {
        std::function<bool(wxDialog*)> matches;
        std::function<void(wxDialog*)> run;
        int answer = wxID_NONE;   // wxID_NONE: run inside the dialog's modal loop
    };
    std::deque<Script> m_scripts;
};

// A temporary HOME, XDG data home and runtime folder, the process-wide values reset, and
// toolkit asserts and errors collected instead of shown.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the state a finished first run leaves: password, hint, defaults.
    void SetUpPassword(const wxString& password, const wxString& hint);

    std::string m_root;
    DialogDriver driver;
};

// Toolkit log errors and failed asserts since the last Reset.
std::vector<wxString>& LoggedErrors();
std::vector<wxString>& FailedAsserts();
void InstallToolkitCapture();

// Send the event a user's click would send.
void Click(wxWindow* button);
void SetChecked(wxCheckBox* box, bool on);
void Choose(wxRadioButton* radio);
// True when the field shows its text in clear on screen.
bool ShowsTextInClear(wxTextCtrl* field);

// Raw bytes of a file split at CR LF (the terminator of every line we write);
// `complete` tells whether the last line ended with CR LF too.
std::vector<std::string> CrLfLines(const wxString& path, bool* complete = nullptr);
std::vector<std::string> SplitCrLf(const std::string& bytes, bool* complete = nullptr);
std::string ReadBytes(const wxString& path);
void WriteBytes(const wxString& path, const std::string& bytes);

} // namespace zel::test
