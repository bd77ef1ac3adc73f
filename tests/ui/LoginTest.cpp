/*
 * Runs the login window modally and checks its outcome in the controls, the message boxes taken
 * from the driver, the global masterPassword and the two state files. The fixture stores the
 * password "Secret" and the hint "hnt" before each test, so the dialogs start from a complete
 * "dbqor3". A test acts inside the callback given to driver.Run, while the dialog is modal, and
 * checks what outlasts it afterwards. The file tests plant a recognizable text in line zero and
 * see whether it survives.
 */
#include "ui/UiTestSupport.h"

#include "store/ScrambleCodec.h"
#include "store/StateStore.h"
#include "ui/AppState.h"
#include "ui/LoginDialog.h"
#include "ui/MainWindow.h"
#include "ui/UiServices.h"

#include <wx/stattext.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <sys/stat.h>

using namespace zel;
using namespace zel::test;

namespace {

// What a write of a state file changes: its bytes, and (written through a
// temporary and a rename) its inode and time of change.
struct FileState {
    std::string bytes;
    ino_t inode = 0;
    long long mtimeSec = 0;
    long mtimeNsec = 0;

    // Bytes alone would miss a rewrite with identical content. The inode gives away a replacement
    // by rename, and the time of change a write in place.
    bool operator==(const FileState& o) const
    {
        return bytes == o.bytes && inode == o.inode && mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec;
    }
};

// When stat fails, the inode and times stay zero, so two snapshots of a file that cannot be
// examined differ in their bytes at most.
FileState StateOf(const wxString& path)
{
    FileState state;
    state.bytes = ReadBytes(path);
    struct stat st {};
    if (::stat(path.fn_str(), &st) == 0) {
        state.inode = st.st_ino;
        state.mtimeSec = st.st_mtim.tv_sec;
        state.mtimeNsec = st.st_mtim.tv_nsec;
    }
    return state;
}

class Login : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        SetUpPassword("Secret", "hnt");
    }

    // Returns null when no main window is open. Destroying a top-level window is deferred in
    // wxWidgets, so a closed one can still be listed; the IsBeingDeleted check keeps it from
    // counting as open.
    static EDcrypt* OpenMainWindow()
    {
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* frame = dynamic_cast<EDcrypt*>(window); frame && !frame->IsBeingDeleted())
                return frame;
        return nullptr;
    }
};

TEST_F(Login, RefusesEmptyWrongAndCaseVariantsThenOpensTheMainWindow)
{
    struct Attempt {
        const char* typed;
        const char* message;
        long icon;
    };
    // The comparison is exact: other capitals and a trailing blank are refused like any wrong
    // word. The empty field gets a text and an icon of its own.
    const Attempt refused[] = {
        {"", "Please enter the password !", wxICON_INFORMATION},
        {"wrong", "Incorrect password !!!", wxICON_WARNING},
        {"secret", "Incorrect password !!!", wxICON_WARNING},
        {"SECRET", "Incorrect password !!!", wxICON_WARNING},
        {"Secret ", "Incorrect password !!!", wxICON_WARNING},
    };
    driver.Run(Logintoapp(kProductTitle), [&](Logintoapp& d) {
        EXPECT_EQ(d.GetTitle(), kProductTitle);
        for (const Attempt& a : refused) {
            d.passwordField->ChangeValue(a.typed);
            Click(d.enterButton);
            // Taken in each round, so the count of one below belongs to this attempt alone.
            const auto shown = driver.TakeMessages();
            ASSERT_EQ(shown.size(), 1u) << a.typed;
            EXPECT_EQ(shown[0].text, a.message) << a.typed;
            EXPECT_EQ(shown[0].caption, kProductTitle);
            EXPECT_TRUE(shown[0].HasIcon(a.icon)) << a.typed;
            EXPECT_TRUE(d.IsModal());
            EXPECT_EQ(d.passwordField->GetValue(), a.typed);
            EXPECT_EQ(OpenMainWindow(), nullptr);
            EXPECT_TRUE(masterPassword.empty());
        }
        d.passwordField->ChangeValue("Secret");
        Click(d.enterButton);
        EXPECT_FALSE(d.IsModal());
    });

    EXPECT_TRUE(driver.TakeMessages().empty());
    // The global holds the encoded form, not the text typed. Tests that skip the login must set it
    // the same way.
    EXPECT_EQ(masterPassword, EncodeText("Secret"));
    EDcrypt* frame = OpenMainWindow();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetTitle(), kProductTitle);
}

TEST_F(Login, DayStampIsRewrittenOnlyOnANewDay)
{
    const wxString today = EncodeText(DayStampText(LocalToday()));
    // ReplaceLine returns a value that is false on success, hence ASSERT_FALSE. The planted text
    // differs from kDayMarker, so a later read tells whether line zero was written again.
    auto setLineZero = [](const char* text) {
        ASSERT_FALSE(StateStore::ReplaceLine(statePaths.dbqor3, kDayMarkerLine, text, ReplaceOrder::InsertThenRemove));
    };
    // Cancelling shows that the stamp is handled without a successful login.
    auto cancelLogin = [this] {
        Logintoapp dialog(kProductTitle);
        driver.Run(dialog, [](Logintoapp& d) { Click(d.cancelButton); });
    };

    // A stamp of another day: both files are brought up to date.
    WriteBytes(statePaths.dbqor4, EncodeText("01/02/99").utf8_string() + "\r\n");
    setLineZero("Stale");
    const std::string passwordLine = CrLfLines(statePaths.dbqor3)[1];
    cancelLogin();
    auto lines = CrLfLines(statePaths.dbqor3);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], kDayMarker);
    EXPECT_EQ(lines[1], passwordLine);
    EXPECT_EQ(CrLfLines(statePaths.dbqor4), std::vector<std::string>{today.utf8_string()});

    // Same day again: nothing is written.
    setLineZero("Untouched");
    cancelLogin();
    // A rewrite would have put kDayMarker here, as it did in the first half.
    EXPECT_EQ(CrLfLines(statePaths.dbqor3)[0], "Untouched");
    EXPECT_EQ(CrLfLines(statePaths.dbqor4), std::vector<std::string>{today.utf8_string()});
    EXPECT_TRUE(masterPassword.empty());
}

TEST_F(Login, AnEmptyFieldIsRefusedBeforeAnyStateFileIsTouched)
{
    const std::string staleStamp = EncodeText("01/02/99").utf8_string() + "\r\n";
    Logintoapp dialog(kProductTitle);   // brings the stamp up to today
    driver.Run(dialog, [&](Logintoapp& d) {
        // The day has changed while the window stood open.
        WriteBytes(statePaths.dbqor4, staleStamp);
        ASSERT_FALSE(StateStore::ReplaceLine(statePaths.dbqor3, kDayMarkerLine, "Stale", ReplaceOrder::InsertThenRemove));
        // Both snapshots are taken after the test's own writes, so a difference found below can
        // only come from the click.
        const FileState passwordFile = StateOf(statePaths.dbqor3);
        const FileState stampFile = StateOf(statePaths.dbqor4);
        ASSERT_EQ(stampFile.bytes, staleStamp);

        d.passwordField->ChangeValue("");
        Click(d.enterButton);
        const auto shown = driver.TakeMessages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Please enter the password !");
        EXPECT_TRUE(shown[0].HasIcon(wxICON_INFORMATION));
        EXPECT_TRUE(d.IsModal());
        EXPECT_TRUE(StateOf(statePaths.dbqor3) == passwordFile);
        EXPECT_TRUE(StateOf(statePaths.dbqor4) == stampFile);
        // With a stale stamp in place, an accepted day check would have replaced this text.
        EXPECT_EQ(CrLfLines(statePaths.dbqor3)[0], "Stale");
        Click(d.cancelButton);
    });
    EXPECT_TRUE(masterPassword.empty());
}

TEST_F(Login, HintAndShowPasswordBoxes)
{
    Logintoapp dialog(kProductTitle);
    driver.Run(dialog, [&](Logintoapp& d) {
        EXPECT_FALSE(d.hintText->IsShown());
        // The hint must appear and vanish with the box, so both directions are checked. Its text
        // is the one stored by SetUp.
        SetChecked(d.hintBox, true);
        EXPECT_TRUE(d.hintText->IsShown());
        EXPECT_EQ(d.hintText->GetLabel(), "hnt");
        SetChecked(d.hintBox, false);
        EXPECT_FALSE(d.hintText->IsShown());

        EXPECT_FALSE(ShowsTextInClear(d.passwordField));
        SetChecked(d.showPasswordBox, true);
        EXPECT_TRUE(ShowsTextInClear(d.passwordField));
        SetChecked(d.showPasswordBox, false);
        EXPECT_FALSE(ShowsTextInClear(d.passwordField));
        Click(d.cancelButton);
    });
    EXPECT_EQ(driver.leftOpen, 0);
}

} // namespace
