/*
 * Drives the first-run password window through its fields and buttons, then checks the messages it
 * shows and the state files it leaves. Each test builds the dialog on the stack and gives it to
 * driver.Run with a callback that works the controls while the dialog is modal. Message boxes
 * raised meanwhile are collected from the driver with TakeMessages. The global statePaths leads to
 * the files, so the results on disk are read back from there. A callback whose entries were
 * refused or failed ends by clicking Cancel, since the dialog is still open then.
 */
#include "ui/UiTestSupport.h"

#include "store/ScrambleCodec.h"
#include "store/StateStore.h"
#include "ui/AppState.h"
#include "ui/FirstRunDialog.h"
#include "ui/UiServices.h"

#include <wx/button.h>
#include <wx/textctrl.h>

#include <filesystem>

using namespace zel;
using namespace zel::test;

namespace {

const char kTitle[] = "Zelmora File Encryption 1.6 -     Set A Password";
const char kHintMessage[] = "Please enter a minimum two or maximum five character hint for your password.";

// ChangeValue sets the text without sending a text event, unlike SetValue, so handlers bound to
// typing do not run here.
void Fill(startapp& d, const wxString& password, const wxString& confirm, const wxString& hint)
{
    d.passwordField->ChangeValue(password);
    d.confirmField->ChangeValue(confirm);
    d.hintField->ChangeValue(hint);
}

class FirstRun : public UiTest {};

TEST_F(FirstRun, RefusesEachBadEntryInOrderAndWritesNothing)
{
    struct Case {
        const char* password;
        const char* confirm;
        const char* hint;
        const char* message;
        long icon;
    };
    // Rows follow the order of the checks, and the earlier ones also break later rules. The first
    // has an empty password, a different confirmation and no hint, yet only the password message
    // may appear. The second differs in case alone. The last two match and fail on hints of 0 and
    // 1 characters, below the minimum of two.
    const Case cases[] = {
        {"", "typed", "", "Please enter a password.", wxICON_INFORMATION},
        {"Secret", "secret", "", "Confirm Password not matched !", wxICON_WARNING},
        {"Secret", "Secret", "", kHintMessage, wxICON_INFORMATION},
        {"Secret", "Secret", "a", kHintMessage, wxICON_INFORMATION},
    };
    startapp dialog(kTitle);
    driver.Run(dialog, [&](startapp& d) {
        for (const Case& c : cases) {
            Fill(d, c.password, c.confirm, c.hint);
            Click(d.startButton);
            // Taken on each pass, so that the count of one covers this click alone.
            const auto shown = driver.TakeMessages();
            ASSERT_EQ(shown.size(), 1u) << c.message;
            EXPECT_EQ(shown[0].text, c.message);
            EXPECT_EQ(shown[0].caption, kProductTitle);
            EXPECT_TRUE(shown[0].HasIcon(c.icon)) << c.message;
            EXPECT_TRUE(d.IsModal()) << "a refused entry must leave the dialog open";
            EXPECT_EQ(d.passwordField->GetValue(), c.password);
        }
        Click(d.cancelButton);
    });
    EXPECT_EQ(driver.leftOpen, 0);
    EXPECT_FALSE(std::filesystem::exists(statePaths.dbqor3.utf8_string()));
}

TEST_F(FirstRun, StoresPasswordHintAndDefaults)
{
    startapp dialog(kTitle);
    driver.Run(dialog, [&](startapp& d) {
        EXPECT_EQ(d.GetTitle(), kTitle);
        // Its designed size, or more where its content needs it; read once
        // the window manager has framed it.
        WaitUntil([&d] { return d.GetSize().x >= 400; });
        // The result of the wait is not checked; if it gives up, these comparisons fail and print
        // the real size.
        EXPECT_GE(d.GetSize().x, 400);
        EXPECT_GE(d.GetSize().y, 230);
        EXPECT_EQ(d.hintField->GetHint(), "Min 2 and Max 5 Characters");
        Fill(d, "p", "p", "abcde");
        // WriteText inserts at the cursor, so without a length limit the field would now hold
        // "abcdef".
        d.hintField->SetInsertionPointEnd();
        d.hintField->WriteText("f");   // a sixth character cannot be typed
        EXPECT_EQ(d.hintField->GetValue(), "abcde");
        Click(d.startButton);
        EXPECT_FALSE(d.IsModal());
    });

    const auto shown = driver.TakeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Password has been set.\nPlease restart the application.");
    EXPECT_TRUE(shown[0].HasIcon(wxICON_INFORMATION));
    EXPECT_EQ(driver.leftOpen, 0);

    bool complete = false;
    const auto lines = CrLfLines(statePaths.dbqor3, &complete);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(complete);
    EXPECT_EQ(lines[0], kDayMarker);
    const std::vector<std::string> options(lines.begin() + 2, lines.end());
    EXPECT_EQ(options, (std::vector<std::string>{kOffMarker, kOnMarker, kOnMarker, kOffMarker}));
    StateStore store(statePaths);
    EXPECT_EQ(store.CheckPassword("p"), std::optional<wxString>(EncodeText("p")));
    wxString hint;
    // A false result goes with a hint that was read, so false means no error here.
    EXPECT_FALSE(store.ReadHint(hint));
    EXPECT_EQ(hint, "abcde");
    const auto stamp = CrLfLines(statePaths.dbqor4, &complete);
    EXPECT_EQ(stamp, std::vector<std::string>{EncodeText(DayStampText(LocalToday())).utf8_string()});
    EXPECT_TRUE(complete);
    EXPECT_TRUE(masterPassword.empty()) << "the first run does not log in";
}

TEST_F(FirstRun, ShowPasswordUnmasksBothFieldsAndMasksThemAgain)
{
    startapp dialog(kTitle);
    driver.Run(dialog, [&](startapp& d) {
        EXPECT_FALSE(ShowsTextInClear(d.passwordField));
        SetChecked(d.showPasswordBox, true);
        EXPECT_TRUE(ShowsTextInClear(d.passwordField));
        EXPECT_TRUE(ShowsTextInClear(d.confirmField));
        SetChecked(d.showPasswordBox, false);
        EXPECT_FALSE(ShowsTextInClear(d.passwordField));
        EXPECT_FALSE(ShowsTextInClear(d.confirmField));
        EXPECT_TRUE(ShowsTextInClear(d.hintField));
        Click(d.cancelButton);
    });
}

// A file in the folder's place blocks the write even for root, who would ignore a read-only mode.
TEST_F(FirstRun, FailedWriteIsReportedInsteadOfSuccess)
{
    // A plain file where the data folder should be: nothing can be created.
    WriteBytes(statePaths.dataFolder, "in the way");
    startapp dialog(kTitle);
    driver.Run(dialog, [&](startapp& d) {
        Fill(d, "Secret", "Secret", "hint");
        Click(d.startButton);
        const auto shown = driver.TakeMessages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].text.StartsWith("The password could not be set.")) << shown[0].text;
        EXPECT_TRUE(shown[0].HasIcon(wxICON_ERROR));
        EXPECT_TRUE(d.IsModal());
        Click(d.cancelButton);
    });
    // The obstacle must survive unchanged: a failed save may not delete or overwrite what it found
    // there.
    EXPECT_EQ(ReadBytes(statePaths.dataFolder), "in the way");
}

} // namespace
