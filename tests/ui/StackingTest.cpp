// Which window is on top, as the window manager (openbox) stacks them: a
// message from a dialog stays with that dialog, and the dialog stays above
// the main window after the message is gone.
#include "ui/UiTestSupport.h"

#include "store/ScrambleCodec.h"
#include "ui/AppState.h"
#include "ui/ChangePasswordDialog.h"
#include "ui/MainWindow.h"
#include "ui/SettingsDialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <dlfcn.h>

#include <algorithm>
#include <memory>

using namespace zel;
using namespace zel::test;

namespace {

// The managed windows from bottom to top, as the window manager publishes them.
std::vector<unsigned long> StackingOrder()
{
    std::vector<unsigned long> order;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return order;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", True);
    if (property != None &&
        XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        const auto* windows = reinterpret_cast<const Window*>(data);
        order.assign(windows, windows + count);
        XFree(data);
    }
    XCloseDisplay(display);
    return order;
}

// True when `upper` is stacked above `lower`.
bool IsAbove(wxWindow* upper, wxWindow* lower)
{
    const std::vector<unsigned long> order = StackingOrder();
    const auto u = std::find(order.begin(), order.end(), XWindowOf(upper));
    const auto l = std::find(order.begin(), order.end(), XWindowOf(lower));
    return u != order.end() && l != order.end() && u > l;
}

// Ends a message box that is shown for real, as its OK button would.
void AnswerOk(wxDialog* box)
{
    using Respond = void (*)(void*, int);
    static const auto respond = reinterpret_cast<Respond>(::dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    constexpr int kResponseOk = -5;   // GTK_RESPONSE_OK
    if (respond && box->GetHandle())
        respond(box->GetHandle(), kResponseOk);
}

// Another application's window, active on the desktop while it is open.
class OtherApplication {
public:
    OtherApplication()
    {
        m_pid = wxExecute("xmessage -title zel-elsewhere -geometry +0+0 'Another application'", wxEXEC_ASYNC);
        wxExecute("xdotool search --sync --name zel-elsewhere windowactivate --sync", wxEXEC_SYNC);
    }
    ~OtherApplication()
    {
        if (m_pid > 0)
            wxKill(m_pid, wxSIGTERM);
    }
    bool Started() const { return m_pid > 0; }

private:
    long m_pid = 0;
};

// Shows message boxes for real and drives the two dialogs from inside their
// modal loops.
class Stage : public wxModalDialogHook {
public:
    // With `focusElsewhere`, another application has the keyboard when the
    // message comes, so the toolkit cannot guess the message's owner from
    // the focus.
    Stage(EDcrypt* frame, bool focusElsewhere) : m_frame(frame), m_focusElsewhere(focusElsewhere)
    {
        Register();
    }
    ~Stage() override { Unregister(); }

    bool boxAboveDialog = false;
    bool dialogAboveMainWhileBoxShown = false;
    bool dialogAboveMainAfterBox = false;
    bool boxBelongsToDialog = false;
    bool elsewhere = false;   // the other application really had the focus
    wxString boxText;
    int boxes = 0;

protected:
    int Enter(wxDialog* dialog) override
    {
        if (auto* settings = dynamic_cast<appSettings*>(dialog)) {
            settings->CallAfter([settings] {
                Activate(settings);
                Click(settings->m_changePasswordButton);   // its modal loop runs here
                settings->EndModal(wxID_CANCEL);
            });
            return wxID_NONE;
        }
        if (auto* changer = dynamic_cast<setpswrd*>(dialog)) {
            m_dialog = changer;
            changer->CallAfter([this, changer] {
                Activate(changer);
                std::unique_ptr<OtherApplication> other;
                if (m_focusElsewhere) {
                    other = std::make_unique<OtherApplication>();
                    elsewhere = other->Started() && WaitUntil([changer] { return !changer->IsActive(); });
                }
                Click(changer->changeButton);   // nothing typed: a message box
                SyncWithWindowManager();   // the box is gone and the windows restacked
                dialogAboveMainAfterBox = IsAbove(changer, m_frame);
                changer->EndModal(wxID_CANCEL);
            });
            return wxID_NONE;
        }
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            ++boxes;
            m_box = dialog;
            boxText = box->GetMessage();
            boxBelongsToDialog = m_dialog && dialog->GetParent() == m_dialog;
            // Looked at once it is on screen and the window manager has
            // stacked it.
            dialog->CallAfter([this, dialog] {
                WaitUntil([dialog] { return Viewable(dialog); });
                SyncWithWindowManager();
                if (dialog == m_box)
                    WatchBox();
            });
            return wxID_NONE;   // shown for real
        }
        return wxID_CANCEL;
    }
    void Exit(wxDialog* dialog) override
    {
        if (dialog == m_box)
            m_box = nullptr;
    }

private:
    void WatchBox()
    {
        if (!m_box)
            return;
        boxAboveDialog = IsAbove(m_box, m_dialog);
        dialogAboveMainWhileBoxShown = IsAbove(m_dialog, m_frame);
        AnswerOk(m_box);
    }

    EDcrypt* m_frame;
    bool m_focusElsewhere;
    wxDialog* m_dialog = nullptr;
    wxDialog* m_box = nullptr;
};

class Stacking : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        if (!WindowManagerRunning())
            GTEST_SKIP() << "stacking is the window manager's (tests/support/with-display.sh --wm)";
    }
};

TEST_F(Stacking, MessageFromChangePasswordKeepsTheDialogAboveTheMainWindow)
{
    SetUpPassword("Secret", "hnt");
    masterPassword = EncodeText("Secret");
    auto* frame = new EDcrypt(kProductTitle);   // destroyed in TearDown
    frame->Show();
    ASSERT_TRUE(Activate(frame));
    ASSERT_FALSE(StackingOrder().empty()) << "no window manager publishes the stacking order";
    driver.standAside = true;   // this test shows its message box for real
    for (const bool focusElsewhere : {false, true}) {
        SCOPED_TRACE(focusElsewhere ? "another application has the focus" : "the dialog has the focus");
        ASSERT_TRUE(Activate(frame));
        Stage stage(frame, focusElsewhere);
        wxCommandEvent settings(wxEVT_MENU, EDcrypt::kSettingsId);
        frame->HandleWindowEvent(settings);
        EXPECT_EQ(stage.elsewhere, focusElsewhere);
        EXPECT_EQ(stage.boxes, 1);
        EXPECT_EQ(stage.boxText, "Please enter a password.");
        EXPECT_TRUE(stage.boxBelongsToDialog);
        EXPECT_TRUE(stage.boxAboveDialog);
        EXPECT_TRUE(stage.dialogAboveMainWhileBoxShown);
        EXPECT_TRUE(stage.dialogAboveMainAfterBox) << "the main window came above the open dialog";
    }
    driver.standAside = false;
}

} // namespace
