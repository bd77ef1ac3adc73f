/*
 * Drives the settings and change-password dialogs as a user would and checks that stored files,
 * in-memory option globals and enabled buttons agree afterwards. The fixture stores a known
 * password, hint and option set before each test. A test then hands the driver a callback that
 * works on the dialog while it is modal, and compares files and globals once the dialog has
 * closed. The globals are shared by dialogs and tests, so some tests set them to a wrong value
 * first to show that the dialog reloads them from disk. Message boxes are collected by the driver,
 * and tests take them out to count them and compare their text.
 */
#include "ui/UiTestSupport.h"

#include "base/Text.h"
#include "jobs/Keys.h"
#include "store/ScrambleCodec.h"
#include "store/StateStore.h"
#include "ui/AppState.h"
#include "ui/ChangePasswordDialog.h"
#include "ui/LoginDialog.h"
#include "ui/MainWindow.h"
#include "ui/SettingsDialog.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <sys/stat.h>
#include <utime.h>

using namespace zel;
using namespace zel::test;

namespace {

// Reads the three option lines straight from the state file, bypassing the dialog and the globals,
// so a test sees what was really written. A file that is too short makes at() throw, which fails
// the test instead of reading past the end.
std::vector<std::string> OptionLines()
{
    const auto lines = CrLfLines(statePaths.dbqor3);
    return {lines.at(kDeleteOriginalLine), lines.at(kDeleteEncryptedLine), lines.at(kEncryptFileNameLine)};
}

// Builds the expected counterpart of OptionLines() in the same order: delete original, delete
// encrypted, encrypt name. Markers(true, false, true) gives on, off, on, which is what SetUp()
// stores.
std::vector<std::string> Markers(bool a, bool b, bool c)
{
    auto m = [](bool on) { return std::string(on ? kOnMarker : kOffMarker); };
    return {m(a), m(b), m(c)};
}

// Fixture whose starting state the tests count on: password "Secret", hint "hnt", options on, off,
// on. Store calls return a value that tests true on failure, hence the ASSERT_FALSE around them.
class Settings : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        SetUpPassword("Secret", "hnt");
        // Stored: delete original on, delete encrypted off, encrypt name on.
        ASSERT_FALSE(StateStore(statePaths).WriteOptions({true, false, true}));
    }

    // Modification time of the state file in whole seconds. The struct starts zeroed, so if stat
    // fails the result is 0 and a comparison with 1000 fails too.
    static time_t ModifiedTime()
    {
        struct stat st {};
        ::stat(statePaths.dbqor3.utf8_string().c_str(), &st);
        return st.st_mtime;
    }
    // Moves the state file's times far into the past. SetUp() has just written the file, so a
    // second write within the same second could leave the time unchanged; from 1000, a rewrite is
    // visible.
    static void AgeStateFile()
    {
        const struct utimbuf old{1000, 1000};
        ::utime(statePaths.dbqor3.utf8_string().c_str(), &old);
    }
};

TEST_F(Settings, ShowsStoredOptionsAndCancelDiscardsEveryChange)
{
    AgeStateFile();
    deleteOriginalAfterEncryption = false;   // memory is reloaded from the file
    appSettings dialog("Settings");
    driver.Run(dialog, [&](appSettings& d) {
        EXPECT_EQ(d.GetTitle(), "Settings");
        EXPECT_TRUE(d.m_deleteOriginalBox->GetValue());
        EXPECT_FALSE(d.m_deleteEncryptedBox->GetValue());
        EXPECT_TRUE(d.m_encryptNameBox->GetValue());
        // The global was set to false before the dialog was built, so true here proves that it was
        // loaded from the stored on marker.
        EXPECT_TRUE(deleteOriginalAfterEncryption);
        EXPECT_FALSE(d.m_applyButton->IsEnabled());

        SetChecked(d.m_encryptNameBox, false);
        EXPECT_TRUE(d.m_applyButton->IsEnabled());
        EXPECT_TRUE(encryptFileName) << "a ticked box counts only after Ok or Apply";
        SetChecked(d.m_deleteEncryptedBox, true);
        SetChecked(d.m_deleteEncryptedBox, false);
        EXPECT_TRUE(d.m_applyButton->IsEnabled()) << "toggling back keeps Apply enabled";
        Click(d.m_cancelButton);
    });
    // Still the aged time, so neither opening, toggling nor Cancel rewrote the file, not even with
    // identical content.
    EXPECT_EQ(ModifiedTime(), 1000);
    EXPECT_EQ(OptionLines(), Markers(true, false, true));
    EXPECT_TRUE(encryptFileName) << "Cancel drops the change";
    EXPECT_TRUE(deleteOriginalAfterEncryption);
    EXPECT_FALSE(deleteEncryptedAfterDecryption);
}

// Before: a box ticked and cancelled still counted until the program ended,
// so Cancel after "Delete Original" deleted the next file for good, and
// Cancel after unticking "Use Strong Encryption" encrypted in the legacy
// format while Settings showed the box ticked. Through the main window, as
// the user does it.
TEST_F(Settings, CancelledChangesDoNotReachTheNextEncryption)
{
    // Start with the three options off and the strong format on, the opposite of what the
    // cancelled dialog will show. A leaked change would then alter the encryption below.
    ASSERT_FALSE(StateStore(statePaths).WriteOptions({false, false, false}));
    {
        Preferences prefs(PreferencesPath());
        ASSERT_FALSE(prefs.Load());
        prefs.SetBool(kPrefStrongFormat, true);
        ASSERT_FALSE(prefs.Save());
    }
    const std::string prefsBefore = ReadBytes(PreferencesPath());
    const std::string stateBefore = ReadBytes(statePaths.dbqor3);
    masterPassword = EncodeText("Secret");
    auto* frame = new EDcrypt(kProductTitle);   // destroyed in TearDown
    frame->Show();
    // Sends the menu event directly to the window. It is handled synchronously, so the call
    // returns after the modal dialog has closed; the Expect handler must therefore be registered
    // before this is called.
    const auto openSettings = [frame] {
        wxCommandEvent event(wxEVT_MENU, EDcrypt::kSettingsId);
        frame->HandleWindowEvent(event);
    };

    driver.Expect<appSettings>([](appSettings& d) {
        EXPECT_FALSE(d.m_deleteOriginalBox->GetValue());
        EXPECT_TRUE(d.m_strongFormatBox->GetValue());
        SetChecked(d.m_deleteOriginalBox, true);
        SetChecked(d.m_strongFormatBox, false);
        Click(d.m_cancelButton);
    });
    openSettings();
    EXPECT_EQ(ReadBytes(PreferencesPath()), prefsBefore);
    EXPECT_EQ(ReadBytes(statePaths.dbqor3), stateBefore);

    const wxString plain = wxString::FromUTF8(m_root + "/letter.txt");
    WriteBytes(plain, "dear all");
    frame->pathText->ChangeValue(plain);
    Click(frame->encryptButton);
    const auto said = driver.TakeMessages();
    ASSERT_EQ(said.size(), 1u);
    // The name stays readable because the encrypt-name option is stored as off: "letter.txt" just
    // gains ".qor".
    EXPECT_EQ(said[0].text, "File is encrypted successfully\nas \"letter.txt.qor\"");
    EXPECT_EQ(ReadBytes(plain), "dear all") << "Delete Original was cancelled";
    // rfind with position 0 is a starts-with test: it returns 0 if the file begins with the age
    // header line, and npos otherwise.
    EXPECT_EQ(ReadBytes(plain + ".qor").rfind("age-encryption.org/v1\n", 0), 0u) << "still the strong format";

    // Settings shows what is stored, not what was cancelled.
    driver.Expect<appSettings>([](appSettings& d) {
        EXPECT_FALSE(d.m_deleteOriginalBox->GetValue());
        EXPECT_TRUE(d.m_strongFormatBox->GetValue());
        EXPECT_FALSE(d.m_applyButton->IsEnabled());
        Click(d.m_cancelButton);
    });
    openSettings();
}

// The strong-format choice is kept in the preferences file, apart from the other options, so
// ticking it must leave the state file byte for byte the same.
TEST_F(Settings, StrongFormatLivesInThePreferencesFileAndDefaultsToOff)
{
    const std::string stateBefore = ReadBytes(statePaths.dbqor3);
    driver.Run(appSettings("Settings"), [&](appSettings& d) {
        EXPECT_EQ(d.m_strongFormatBox->GetLabel(), "Use Strong Encryption (age format)");
        EXPECT_FALSE(d.m_strongFormatBox->GetValue());   // off by default
        SetChecked(d.m_strongFormatBox, true);
        EXPECT_TRUE(d.m_applyButton->IsEnabled());
        Click(d.m_okButton);
    });
    EXPECT_EQ(strongFormat, StrongSetting::On);
    EXPECT_NE(ReadBytes(PreferencesPath()).find("strong-format=1"), std::string::npos);
    EXPECT_EQ(ReadBytes(statePaths.dbqor3), stateBefore) << "the state files keep their layout";

    // With memory forced to Off, the ticked box in the second dialog can come only from the saved
    // file.
    strongFormat = StrongSetting::Off;   // the next dialog reads the file again
    driver.Run(appSettings("Settings"), [&](appSettings& d) {
        EXPECT_TRUE(d.m_strongFormatBox->GetValue());
        Click(d.m_defaultsButton);
        EXPECT_FALSE(d.m_strongFormatBox->GetValue());
        // Apply stores the unticked default, and the Cancel that follows merely closes the dialog
        // without undoing it. The file then holds an explicit 0 rather than losing the entry.
        Click(d.m_applyButton);
        Click(d.m_cancelButton);
    });
    EXPECT_NE(ReadBytes(PreferencesPath()).find("strong-format=0"), std::string::npos);
}

// Ok depends on whether something was changed: untouched, it closes without a write; after one
// toggle it writes, closes and clears settingsChanged.
TEST_F(Settings, OkWritesOnlyAfterAChange)
{
    AgeStateFile();
    driver.Run(appSettings("Settings"), [](appSettings& d) { Click(d.m_okButton); });
    EXPECT_EQ(ModifiedTime(), 1000) << "Ok without a change writes nothing";

    driver.Run(appSettings("Settings"), [](appSettings& d) {
        SetChecked(d.m_deleteOriginalBox, false);
        Click(d.m_okButton);
        EXPECT_FALSE(d.IsModal());
    });
    EXPECT_EQ(OptionLines(), Markers(false, false, true));
    EXPECT_FALSE(settingsChanged);
}

// Apply goes by the fact that a box was toggled, not by a comparison with the stored values.
// Encrypt name goes off and on again, ending where it began, yet the write still happens and turns
// "yes" into the off marker.
TEST_F(Settings, ApplyWritesEvenWhenTogglesCancelOut)
{
    // Hand-edited option text reads as off and Apply replaces it by a marker.
    ASSERT_FALSE(StateStore::ReplaceLine(statePaths.dbqor3, kDeleteOriginalLine, "yes", ReplaceOrder::RemoveThenInsert));
    appSettings dialog("Settings");
    driver.Run(dialog, [&](appSettings& d) {
        EXPECT_FALSE(d.m_deleteOriginalBox->GetValue());
        SetChecked(d.m_encryptNameBox, false);
        SetChecked(d.m_encryptNameBox, true);
        Click(d.m_applyButton);
        EXPECT_FALSE(d.m_applyButton->IsEnabled());
        EXPECT_FALSE(settingsChanged);
        EXPECT_TRUE(d.IsModal()) << "Apply keeps the dialog open";
        EXPECT_EQ(OptionLines(), Markers(false, false, true));
        Click(d.m_cancelButton);
    });
}

// Default Settings changes the boxes at once, but globals and file follow only on Ok. Ok also sets
// the in-memory fileMode to true while the stored selection mode keeps its off marker.
TEST_F(Settings, DefaultSettingsThenOkStoreDefaultsAndKeepTheStoredMode)
{
    ASSERT_FALSE(StateStore(statePaths).WriteSelectionMode(false));
    // An additional seventh line shows whether a rewrite preserves content that the dialog does
    // not manage.
    ASSERT_FALSE(StateStore::AppendLine(statePaths.dbqor3, "Extra"));
    const auto before = CrLfLines(statePaths.dbqor3);
    // Set to false so that the switch to true after Ok is visible, and so that Cancel can be shown
    // to leave it alone.
    fileMode = false;
    // Defaults then Cancel: nothing of it counts.
    driver.Run(appSettings("Settings"), [](appSettings& d) {
        Click(d.m_defaultsButton);
        EXPECT_FALSE(d.m_deleteOriginalBox->GetValue());
        Click(d.m_cancelButton);
    });
    EXPECT_TRUE(deleteOriginalAfterEncryption);
    EXPECT_FALSE(deleteEncryptedAfterDecryption);
    EXPECT_TRUE(encryptFileName);
    EXPECT_FALSE(fileMode);
    EXPECT_EQ(CrLfLines(statePaths.dbqor3), before);

    appSettings dialog("Settings");
    driver.Run(dialog, [&](appSettings& d) {
        Click(d.m_defaultsButton);
        EXPECT_TRUE(d.m_applyButton->IsEnabled());
        EXPECT_FALSE(d.m_deleteOriginalBox->GetValue());
        EXPECT_TRUE(d.m_deleteEncryptedBox->GetValue());
        EXPECT_FALSE(d.m_encryptNameBox->GetValue());
        EXPECT_EQ(OptionLines(), Markers(true, false, true)) << "nothing is written before Ok";
        Click(d.m_okButton);
    });

    EXPECT_FALSE(deleteOriginalAfterEncryption);
    EXPECT_TRUE(deleteEncryptedAfterDecryption);
    EXPECT_FALSE(encryptFileName);
    EXPECT_TRUE(fileMode);
    const auto after = CrLfLines(statePaths.dbqor3);
    ASSERT_EQ(after.size(), 7u);
    EXPECT_EQ(OptionLines(), Markers(false, true, false));
    for (size_t i : {0, 1, 4, 6})
        EXPECT_EQ(after[i], before[i]) << "line " << i;
    EXPECT_EQ(after[kSelectionModeLine], kOffMarker);
}

// A failed write must not look like a saved one: Apply stays enabled, settingsChanged stays true,
// and Ok tries again and refuses to close. Cancel is then the way out, without which the modal run
// would not end.
TEST_F(Settings, FailedWriteIsReportedAndOkKeepsTheDialogOpen)
{
    appSettings dialog("Settings");
    driver.Run(dialog, [](appSettings& d) {
        // A folder in place of "dbqor3" cannot be rewritten.
        std::filesystem::remove(statePaths.dbqor3.utf8_string());
        // Swapped inside the callback, after the dialog has loaded its options, so that the
        // failure hits the write and not the opening.
        std::filesystem::create_directory(statePaths.dbqor3.utf8_string());
        SetChecked(d.m_encryptNameBox, false);
        Click(d.m_applyButton);
        EXPECT_TRUE(d.m_applyButton->IsEnabled());
        EXPECT_TRUE(settingsChanged);
        Click(d.m_okButton);
        EXPECT_TRUE(d.IsModal()) << "the unsaved change is not dropped silently";
        Click(d.m_cancelButton);
    });
    // Both attempts said so, in error boxes of the product.
    const auto shown = driver.TakeMessages();
    // One box for Apply and one for Ok; Cancel adds none.
    ASSERT_EQ(shown.size(), 2u);
    for (const ShownMessage& m : shown) {
        EXPECT_TRUE(m.text.Contains("dbqor3")) << m.text;
        EXPECT_EQ(m.caption, kProductTitle);
        EXPECT_TRUE(m.HasIcon(wxICON_ERROR));
    }
}

// Fills the three fields with ChangeValue, which unlike SetValue sends no text event, so the tests
// exercise the checks made on the button click.
void FillChange(setpswrd& d, const wxString& password, const wxString& confirm, const wxString& hint)
{
    d.newPasswordField->ChangeValue(password);
    d.confirmField->ChangeValue(confirm);
    d.hintField->ChangeValue(hint);
}

TEST_F(Settings, ChangePasswordChecksThenChangesLoginAndHint)
{
    const auto before = CrLfLines(statePaths.dbqor3);
    // Registered before the settings dialog runs, because the change-password dialog opens nested
    // inside that dialog's button click and blocks it until closed.
    driver.Expect<setpswrd>([&](setpswrd& d) {
        EXPECT_EQ(d.GetTitle(), "Change Password");
        EXPECT_EQ(d.hintField->GetHint(), "Min 2 and Max 5 Characters");
        d.hintField->WriteText("12345");
        // The field is already full with five characters, so the sixth is dropped.
        d.hintField->WriteText("6");
        EXPECT_EQ(d.hintField->GetValue(), "12345");
        // Each row breaks a rule. The first has an empty password that also differs from its
        // confirmation, so its message shows that emptiness is checked first. The second differs
        // only in case, and the third has a one-character hint, below the minimum of two.
        const struct {
            const char* password;
            const char* confirm;
            const char* hint;
            const char* message;
        } refused[] = {
            {"", "NewPass", "nh", "Please enter a password."},
            {"NewPass", "newpass", "nh", "Confirm Password not matched !"},
            {"NewPass", "NewPass", "n", "Please Enter a minimum two or maximum five character hint for your password."},
        };
        for (const auto& r : refused) {
            FillChange(d, r.password, r.confirm, r.hint);
            Click(d.changeButton);
            const auto shown = driver.TakeMessages();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, r.message);
            EXPECT_TRUE(d.IsModal());
        }
        // This test has not set the global, so an empty value proves that the refused attempts did
        // not store anything in it.
        EXPECT_TRUE(masterPassword.empty());
        FillChange(d, "NewPass", "NewPass", "nh");
        Click(d.changeButton);
        EXPECT_FALSE(d.IsModal());
    });
    // The settings dialog opens the change-password dialog itself.
    driver.Run(appSettings("Settings"), [](appSettings& d) {
        Click(d.m_changePasswordButton);
        EXPECT_TRUE(d.IsModal()) << "the settings dialog stays open behind";
        Click(d.m_cancelButton);
    });

    const auto shown = driver.TakeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Password is changed successfully");
    EXPECT_TRUE(shown[0].HasIcon(wxICON_INFORMATION));
    EXPECT_EQ(masterPassword, EncodeText("NewPass"));
    const auto after = CrLfLines(statePaths.dbqor3);
    ASSERT_EQ(after.size(), 6u);
    for (size_t i : {0, 2, 3, 4, 5})
        EXPECT_EQ(after[i], before[i]) << "line " << i;

    // The next login: old password refused, new one accepted, new hint shown.
    masterPassword.clear();
    // Logs in from an emptied masterPassword, so the value checked at the end must come from this
    // login and not from the earlier change.
    driver.Run(Logintoapp(kProductTitle), [&](Logintoapp& d) {
        SetChecked(d.hintBox, true);
        EXPECT_EQ(d.hintText->GetLabel(), "nh");
        d.passwordField->ChangeValue("Secret");
        Click(d.enterButton);
        const auto refusal = driver.TakeMessages();
        ASSERT_EQ(refusal.size(), 1u);
        EXPECT_EQ(refusal[0].text, "Incorrect password !!!");
        d.passwordField->ChangeValue("NewPass");
        Click(d.enterButton);
        EXPECT_FALSE(d.IsModal());
    });
    EXPECT_EQ(masterPassword, EncodeText("NewPass"));
}

// If the new password cannot be written, the change must fail as a whole: the password in memory
// and the stored hint both stay old. The hint can still be read with "dbqor3" replaced by a
// folder, since it is kept outside that file.
TEST_F(Settings, ChangePasswordThatCannotBeStoredKeepsTheOldOne)
{
    masterPassword = EncodeText("Secret");
    // A folder in place of "dbqor3" cannot be rewritten.
    std::filesystem::remove(statePaths.dbqor3.utf8_string());
    std::filesystem::create_directory(statePaths.dbqor3.utf8_string());
    setpswrd dialog("Change Password");
    driver.Run(dialog, [&](setpswrd& d) {
        FillChange(d, "NewPass", "NewPass", "nh");
        Click(d.changeButton);
        const auto shown = driver.TakeMessages();
        ASSERT_EQ(shown.size(), 1u);
        // Compares just the beginning, so text following the first sentence does not matter here.
        EXPECT_TRUE(shown[0].text.StartsWith("The password could not be changed.")) << shown[0].text;
        EXPECT_TRUE(shown[0].HasIcon(wxICON_ERROR));
        Click(d.cancelButton);
    });
    EXPECT_EQ(masterPassword, EncodeText("Secret"));
    wxString hint;
    EXPECT_FALSE(StateStore(statePaths).ReadHint(hint));
    EXPECT_EQ(hint, "hnt");
}

// The window's password change takes the user's key along: afterwards it
// opens with the new password only, and it is still the same key.
TEST_F(Settings, ChangePasswordCarriesTheUsersKey)
{
    masterPassword = EncodeText("Secret");
    std::shared_ptr<const age::X25519Identity> key;
    ASSERT_FALSE(UnlockOwnKey(statePaths, "Secret", true, 10, key));
    // Kept as text before the change, because the next unlock puts its result into the same key
    // variable. Equal public keys afterwards mean the key was carried over and not replaced by a
    // new one.
    const std::string publicKey = key->PublicKey().String();
    setpswrd dialog("Change Password");
    driver.Run(dialog, [&](setpswrd& d) {
        FillChange(d, "NewPass", "NewPass", "nh");
        Click(d.changeButton);
        const auto shown = driver.TakeMessages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Password is changed successfully");
    });
    ASSERT_FALSE(UnlockOwnKey(statePaths, "NewPass", false, 10, key));
    EXPECT_EQ(key->PublicKey().String(), publicKey);
    // The old password must now fail with the specific wrong-password action, not with some other
    // error.
    EXPECT_EQ(UnlockOwnKey(statePaths, "Secret", false, 10, key).what, Action::OwnKeyPassword);
}

} // namespace
