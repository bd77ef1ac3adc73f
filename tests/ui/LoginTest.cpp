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

using namespace zel;
using namespace zel::test;

namespace {

class Login : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        SetUpPassword("Secret", "hnt");
    }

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
    EXPECT_EQ(masterPassword, EncodeText("Secret"));
    EDcrypt* frame = OpenMainWindow();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetTitle(), kProductTitle);
}

TEST_F(Login, DayStampIsRewrittenOnlyOnANewDay)
{
    const wxString today = EncodeText(DayStampText(LocalToday()));
    auto setLineZero = [](const char* text) {
        ASSERT_FALSE(StateStore::ReplaceLine(statePaths.dbqor3, kDayMarkerLine, text, ReplaceOrder::InsertThenRemove));
    };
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
    EXPECT_EQ(CrLfLines(statePaths.dbqor3)[0], "Untouched");
    EXPECT_EQ(CrLfLines(statePaths.dbqor4), std::vector<std::string>{today.utf8_string()});
    EXPECT_TRUE(masterPassword.empty());
}

TEST_F(Login, HintAndShowPasswordBoxes)
{
    Logintoapp dialog(kProductTitle);
    driver.Run(dialog, [&](Logintoapp& d) {
        EXPECT_FALSE(d.hintText->IsShown());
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
