// Keys as a user presses them (through the X server), on real dialogs under
// a window manager: Enter submits, Escape cancels, Tab goes in reading order.
#include "ui/UiTestSupport.h"

#include "store/ScrambleCodec.h"
#include "store/StateStore.h"
#include "ui/AppState.h"
#include "ui/ChangePasswordDialog.h"
#include "ui/FirstRunDialog.h"
#include "ui/HelpWindows.h"
#include "ui/LoginDialog.h"
#include "ui/MainWindow.h"
#include "ui/SettingsDialog.h"
#include "ui/UiServices.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/html/htmlwin.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <functional>
#include <utility>

using namespace zel;
using namespace zel::test;

namespace {

// Sends real key presses and mouse clicks through the X server to modal dialogs and the main
// window, and checks what they do to the dialogs, the session password and the stored state. The
// driver shows a dialog and calls a function inside it, where PressIn activates the window,
// focuses a field, presses the key and waits for the modal loop to end. Keys go to whichever
// window is active, so activation and focus must be settled first, and the tests are skipped when
// no window manager is there to grant them. Effects that outlast a dialog are checked after it has
// closed.
class Keyboard : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        if (!WindowManagerRunning())
            GTEST_SKIP() << "keys need a window manager to reach a window (tests/support/with-display.sh --wm)";
    }
};

// Presses `key` in `field` of a dialog shown modally, and waits for the
// dialog to end; false when the key did not end it.
bool PressIn(wxDialog& dialog, wxWindow* field, int key)
{
    // An inactive window would not receive the key, which could then land in some other window; so
    // the attempt ends here with a failure.
    if (!Activate(&dialog)) {
        ADD_FAILURE() << "the window manager did not activate " << dialog.GetTitle();
        return false;
    }
    field->SetFocus();
    // Focus may arrive after SetFocus returns, and a key sent too early would go to the control
    // that had it before.
    WaitUntil([field] { return wxWindow::FindFocus() == field; });
    PressKey(key);
    // The dialog object still exists while the driver's function runs, so its modal state can be
    // asked for after the key has ended it.
    return WaitUntil([&dialog] { return !dialog.IsModal(); });
}

// The first main window in the toolkit's list, or null when no login has made one.
EDcrypt* OpenMainWindow()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* frame = dynamic_cast<EDcrypt*>(window))
            return frame;
    return nullptr;
}

// The three steps build on each other: the first run sets the password the login needs, and the
// login opens the main window that is the parent of the change dialog.
TEST_F(Keyboard, EnterSubmitsFirstRunLoginAndChangePassword)
{
    driver.Run(startapp(wxString(kProductTitle) + " -     Set A Password"), [](startapp& d) {
        d.passwordField->ChangeValue("first pw");
        d.confirmField->ChangeValue("first pw");
        d.hintField->ChangeValue("fp");
        EXPECT_TRUE(PressIn(d, d.confirmField, WXK_RETURN));
    });
    auto said = driver.TakeMessages();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].text, "Password has been set.\nPlease restart the application.");
    // Read through a new StateStore, so this is the state on disk and not a value left in the
    // dialog.
    EXPECT_EQ(StateStore(statePaths).Status().state, PasswordState::Set);

    driver.Run(Logintoapp(kProductTitle), [](Logintoapp& d) {
        d.passwordField->ChangeValue("first pw");
        EXPECT_TRUE(PressIn(d, d.passwordField, WXK_RETURN));
    });
    EXPECT_TRUE(driver.TakeMessages().empty());
    // The session holds the encoded form, so the typed text is encoded before the comparison.
    EXPECT_EQ(masterPassword, EncodeText("first pw"));
    EXPECT_NE(OpenMainWindow(), nullptr);

    driver.Run(setpswrd("Change Password", OpenMainWindow()), [](setpswrd& d) {
        d.newPasswordField->ChangeValue("second pw");
        d.confirmField->ChangeValue("second pw");
        d.hintField->ChangeValue("sp");
        EXPECT_TRUE(PressIn(d, d.hintField, WXK_RETURN));
    });
    said = driver.TakeMessages();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].text, "Password is changed successfully");
    EXPECT_EQ(masterPassword, EncodeText("second pw"));
    EXPECT_EQ(driver.leftOpen, 0);
}

TEST_F(Keyboard, EscapeEndsEachDialogAsCancelWould)
{
    SetUpPassword("Secret", "hnt");
    // Taken before the dialogs open, so a later comparison of the bytes shows up a write by one of
    // them.
    const std::string stored = ReadBytes(statePaths.dbqor3);
    EDcrypt* frame = new EDcrypt(kProductTitle);   // destroyed in TearDown
    frame->Show();

    driver.Run(Logintoapp(kProductTitle), [](Logintoapp& d) {
        // The right password on purpose: if Escape acted like Enter, the login would succeed and
        // masterPassword would be filled.
        d.passwordField->ChangeValue("Secret");
        EXPECT_TRUE(PressIn(d, d.passwordField, WXK_ESCAPE));
    });
    EXPECT_TRUE(masterPassword.empty()) << "Escape is Cancel, not Enter";

    driver.Run(appSettings("Settings", frame), [](appSettings& d) {
        // A changed setting, so that a save by mistake would have something new to write.
        SetChecked(d.m_encryptNameBox, true);
        EXPECT_TRUE(PressIn(d, d.m_encryptNameBox, WXK_ESCAPE));
    });
    EXPECT_EQ(ReadBytes(statePaths.dbqor3), stored) << "Escape writes nothing, as Cancel";

    // The login was cancelled, so the session has no password yet. The change dialog needs one,
    // and it must still be the same afterwards.
    masterPassword = EncodeText("Secret");
    driver.Run(setpswrd("Change Password", frame), [](setpswrd& d) {
        d.newPasswordField->ChangeValue("other");
        d.confirmField->ChangeValue("other");
        d.hintField->ChangeValue("ot");
        EXPECT_TRUE(PressIn(d, d.confirmField, WXK_ESCAPE));
    });
    EXPECT_EQ(masterPassword, EncodeText("Secret"));
    EXPECT_EQ(ReadBytes(statePaths.dbqor3), stored);

    driver.Expect<HelpQORA>([](HelpQORA& d) { EXPECT_TRUE(PressIn(d, d.htmlView, WXK_ESCAPE)); });
    driver.Expect<LicenceQOR>([](LicenceQOR& d) { EXPECT_TRUE(PressIn(d, d.htmlView, WXK_ESCAPE)); });
    // Help first, then the licence, in the order the two expectations were registered.
    // HandleWindowEvent runs the menu handler directly, without going through the menu.
    for (int id : {int(EDcrypt::kProductHelpId), int(EDcrypt::kSeeLicenseId)}) {
        wxCommandEvent command(wxEVT_MENU, id);
        frame->HandleWindowEvent(command);
    }
    // And their Close button, clicked.
    driver.Expect<HelpQORA>([](HelpQORA& d) {
        ASSERT_TRUE(Activate(&d));
        // A click from the X server lands on whatever lies at that point of the screen, hence the
        // activation before it.
        ClickWithMouse(d.closeButton);
        EXPECT_TRUE(WaitUntil([&d] { return !d.IsModal(); }));
    });
    wxCommandEvent help(wxEVT_MENU, EDcrypt::kProductHelpId);
    frame->HandleWindowEvent(help);

    EXPECT_TRUE(driver.TakeMessages().empty());
    EXPECT_EQ(driver.leftOpen, 0);
}

// The first-run window has no close button in its title bar: Escape is the
// keyboard's way out, and it leaves as Cancel does, with nothing set.
TEST_F(Keyboard, EscapeLeavesTheFirstRunWindowAsCancelDoes)
{
    // Both ways out run on the same filled form, so they are held to one set of results.
    const std::pair<const char*, std::function<void(startapp&)>> ways[] = {
        {"Escape", [](startapp& d) { EXPECT_TRUE(PressIn(d, d.confirmField, WXK_ESCAPE)); }},
        {"Cancel", [](startapp& d) {
             ASSERT_TRUE(Activate(&d));
             ClickWithMouse(d.cancelButton);
             EXPECT_TRUE(WaitUntil([&d] { return !d.IsModal(); }));
         }},
    };
    for (const auto& [way, leave] : ways) {
        SCOPED_TRACE(way);
        // The count lives in the driver and would otherwise carry over from the previous way.
        driver.leftOpen = 0;
        const int answer = driver.Run(startapp(wxString(kProductTitle) + " -     Set A Password"), [&](startapp& d) {
            // Complete and matching entries: submitting them would set a password, so the state
            // check below tells leaving from submitting.
            d.passwordField->ChangeValue("first pw");
            d.confirmField->ChangeValue("first pw");
            d.hintField->ChangeValue("fp");
            leave(d);
        });
        EXPECT_EQ(answer, wxID_CANCEL);
        EXPECT_NE(StateStore(statePaths).Status().state, PasswordState::Set);
        EXPECT_TRUE(driver.TakeMessages().empty());
        EXPECT_EQ(driver.leftOpen, 0);
    }
}

TEST_F(Keyboard, TabGoesThroughTheMainWindowInReadingOrder)
{
    SetUpPassword("Secret", "hnt");
    EDcrypt* frame = new EDcrypt(kProductTitle);
    frame->Show();
    ASSERT_TRUE(Activate(frame));
    frame->pathText->SetFocus();
    // Tab moves on from the control that has the focus, so the walk must not begin before the path
    // field has it.
    ASSERT_TRUE(WaitUntil([frame] { return wxWindow::FindFocus() == frame->pathText; }));

    // The stops after the path field. A group of radio buttons is one stop for Tab, so fileRadio
    // stands for both; the arrow keys move inside the group.
    const std::vector<wxWindow*> expected = {
        frame->selectButton, frame->fileRadio,      frame->encryptButton, frame->decryptButton, frame->exitButton,
        frame->donateButton, frame->facebookButton, frame->twitterButton, frame->googleButton,
    };
    // Turns a control into text a failure can print. Buttons without a label are told apart by
    // their tooltips, and a missing focus reads as "nothing".
    auto nameOf = [frame](wxWindow* w) -> std::string {
        if (w == frame->pathText) return "path field";
        if (auto* b = dynamic_cast<wxButton*>(w); b && !b->GetLabel().empty()) return b->GetLabel().utf8_string();
        if (auto* r = dynamic_cast<wxRadioButton*>(w)) return r->GetLabel().utf8_string();
        if (w) return w->GetToolTipText().utf8_string();
        return "nothing";
    };
    std::vector<std::string> want, got;
    for (wxWindow* next : expected) {
        want.push_back(nameOf(next));
        PressKey(WXK_TAB);
        // The result is not checked here: if the wait runs out, the control that does have the
        // focus is recorded, and the comparison at the end shows the whole order at once.
        WaitUntil([next] { return wxWindow::FindFocus() == next; });
        got.push_back(nameOf(wxWindow::FindFocus()));
    }
    EXPECT_EQ(got, want);
}

} // namespace
