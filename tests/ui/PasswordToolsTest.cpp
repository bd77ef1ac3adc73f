// The strength meter, the passphrase generator and the clipboard copy of the
// two windows that set a password. (What a screen reader reads of the meter
// is checked through AT-SPI by password_meter_check.py.)
#include "ui/UiTestSupport.h"

#include "base/Passphrase.h"
#include "store/ScrambleCodec.h"
#include "store/StateStore.h"
#include "ui/AppState.h"
#include "ui/ChangePasswordDialog.h"
#include "ui/FirstRunDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>

using namespace zel;
using namespace zel::test;

namespace {

// The text the clipboard offers (empty when it offers none).
wxString ClipboardText()
{
    wxClipboardLocker open;
    wxTextDataObject text;
    if (!open || !wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || !wxTheClipboard->GetData(text))
        return wxString();
    return text.GetText();
}

// The value of the password-manager hint type, or nothing when not offered.
std::string ClipboardHint()
{
    wxClipboardLocker open;
    const wxDataFormat format(kPasswordManagerHintFormat);
    wxCustomDataObject hint(format);
    if (!open || !wxTheClipboard->IsSupported(format) || !wxTheClipboard->GetData(hint))
        return std::string();
    return std::string(static_cast<const char*>(hint.GetData()), hint.GetSize());
}

// The parts of both windows the tests use.
struct PasswordWindow {
    wxTextCtrl* password;
    wxTextCtrl* confirm;
    wxTextCtrl* hint;
    wxCheckBox* showPassword;
    wxButton* confirmButton;
    StrengthMeter& meter;
    PassphraseButtons& passphrase;
};

PasswordWindow Parts(startapp& d)
{
    return {d.passwordField, d.confirmField, d.hintField, d.showPasswordBox, d.startButton, *d.meter, *d.passphrase};
}

PasswordWindow Parts(setpswrd& d)
{
    return {d.newPasswordField, d.confirmField, d.hintField, d.showPasswordBox, d.changeButton, *d.meter,
            *d.passphrase};
}

class PasswordTools : public UiTest {
protected:
    // The meter follows typing, advises only, and Generate fills both
    // fields with a passphrase that the window then accepts.
    void MeterAndGenerator(const PasswordWindow& w, DialogDriver& driver)
    {
        EXPECT_EQ(w.meter.bar->GetRange(), 5);
        EXPECT_EQ(w.meter.bar->GetValue(), 0);
        struct Step {
            const char* typed;
            int value;
            const char* word;
            bool hinted;
        };
        for (const Step& s : {Step{"password", 1, "very weak", true}, Step{"12031998", 2, "weak", true},
                              Step{"Tr0ub4dor&3", 5, "very strong", false}, Step{"", 0, "", false}}) {
            SCOPED_TRACE(s.typed);
            w.password->SetValue(s.typed);   // as typing does: a text event
            EXPECT_EQ(w.meter.bar->GetValue(), s.value);
            EXPECT_EQ(w.meter.word->GetLabel(), s.word);
            EXPECT_EQ(!w.meter.hint->GetLabel().empty(), s.hinted) << w.meter.hint->GetLabel();
        }

        EXPECT_FALSE(ShowsTextInClear(w.password));
        Click(w.passphrase.generate);
        const wxString phrase = w.password->GetValue();
        EXPECT_EQ(wxSplit(phrase, ' ', '\0').size(), kPassphraseWords) << phrase;
        EXPECT_EQ(w.confirm->GetValue(), phrase);
        EXPECT_TRUE(w.showPassword->GetValue());
        EXPECT_TRUE(ShowsTextInClear(w.password));
        EXPECT_TRUE(ShowsTextInClear(w.confirm));
        EXPECT_EQ(w.meter.bar->GetValue(), 5);
        Click(w.passphrase.generate);
        EXPECT_NE(w.password->GetValue(), phrase);
        EXPECT_EQ(w.confirm->GetValue(), w.password->GetValue());

        // The meter never blocks: a very weak password is taken as before.
        w.password->SetValue("password");
        w.confirm->ChangeValue("password");
        w.hint->ChangeValue("pw");
        Click(w.confirmButton);
        EXPECT_EQ(driver.TakeMessages().size(), 1u);   // the window's own success message
    }

    // Copy offers the text with the hint type; the clipboard is cleared once
    // the delay has passed.
    void CopyAndClear(const PasswordWindow& w)
    {
        Click(w.passphrase.generate);
        const wxString phrase = w.password->GetValue();
        w.passphrase.clipboard.clearAfter = std::chrono::milliseconds(300);
        Click(w.passphrase.copy);
        EXPECT_EQ(ClipboardText(), phrase);
        EXPECT_EQ(ClipboardHint(), "secret");
        EXPECT_TRUE(WaitUntil([] { return ClipboardText().empty(); })) << "the clipboard still holds it";
        EXPECT_EQ(ClipboardHint(), "");
    }
};

TEST_F(PasswordTools, FirstRunMeterAndGenerator)
{
    startapp dialog("Set A Password");
    driver.Run(dialog, [&](startapp& d) { MeterAndGenerator(Parts(d), driver); });
    EXPECT_TRUE(StateStore(statePaths).CheckPassword("password"));
}

TEST_F(PasswordTools, ChangePasswordMeterAndGenerator)
{
    SetUpPassword("Secret", "hnt");
    masterPassword = EncodeText("Secret");
    setpswrd dialog("Change Password");
    driver.Run(dialog, [&](setpswrd& d) { MeterAndGenerator(Parts(d), driver); });
    EXPECT_TRUE(StateStore(statePaths).CheckPassword("password"));
}

TEST_F(PasswordTools, GeneratedPassphraseIsStoredAsTheNewPassword)
{
    SetUpPassword("Secret", "hnt");
    masterPassword = EncodeText("Secret");
    wxString phrase;
    setpswrd dialog("Change Password");
    driver.Run(dialog, [&](setpswrd& d) {
        Click(d.passphrase->generate);
        phrase = d.newPasswordField->GetValue();
        d.hintField->ChangeValue("gen");
        Click(d.changeButton);
    });
    ASSERT_EQ(driver.TakeMessages().size(), 1u);
    EXPECT_TRUE(StateStore(statePaths).CheckPassword(phrase));
    EXPECT_EQ(masterPassword, EncodeText(phrase));
}

TEST_F(PasswordTools, CopyIsMarkedSecretAndClearedAfterTheDelay)
{
    {
        startapp dialog("Set A Password");
        driver.Run(dialog, [&](startapp& d) {
            CopyAndClear(Parts(d));
            Click(d.cancelButton);
        });
    }
    SetUpPassword("Secret", "hnt");
    {
        setpswrd dialog("Change Password");
        driver.Run(dialog, [&](setpswrd& d) {
            CopyAndClear(Parts(d));
            // Closed long before the delay: the passphrase goes with its window.
            Click(d.passphrase->generate);
            d.passphrase->clipboard.clearAfter = std::chrono::hours(1);
            Click(d.passphrase->copy);
            EXPECT_EQ(ClipboardText(), d.newPasswordField->GetValue());
            Click(d.cancelButton);
        });
    }
    EXPECT_EQ(ClipboardText(), "");
}

} // namespace
