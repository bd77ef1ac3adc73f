// The windows of keys, driven for real: files made for contacts open with
// Debian's age, the user's key is the one the command line prints, and a
// file for other keys opens with an identity file chosen afterwards.
#include "ui/UiTestSupport.h"

#include "base/Text.h"
#include "jobs/Keys.h"
#include "store/ScrambleCodec.h"
#include "support/TestSupport.h"
#include "ui/AppState.h"
#include "ui/KeyDialogs.h"
#include "ui/MainWindow.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include <filesystem>

using namespace zel;
using namespace zel::test;

namespace {

// What a shell command printed, with its exit status.
struct Ran {
    // An exit status of 0 means success; -1 stands until a command has been run.
    int status = -1;
    std::string out;
};

// The text is interpreted by a shell, so pipes and redirections work and file names must go
// through Quote first.
Ran Shell(const std::string& command)
{
    Ran ran;
    ran.status = RunCommand(command, &ran.out);
    return ran;
}

// Removes line ends from the back only, so "age1...\r\n" becomes "age1...". The key is later put
// into command lines and compared, where a line end would be in the way.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Fixture for the key windows. It sets a stored password and fills in the session's password
// directly, so the tests can open the main window without going through the login dialog.
class KeysWindow : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        SetUpPassword("Secret", "hnt");
        // Has to be the password stored just above, in encoded form, because the own key is locked
        // under it.
        masterPassword = EncodeText("Secret");
    }

    // An identity made by age-keygen at `path`; returns its public key.
    std::string MakeAgeKey(const std::string& name)
    {
        const std::string path = m_root + "/" + name;
        // With -o the secret identity goes into the file; the call after it, with -y, derives the
        // public key from that file. The file stays in place for tests that decrypt with it.
        EXPECT_EQ(Shell("age-keygen -o " + Quote(path) + " 2>/dev/null").status, 0);
        return Trimmed(Shell("age-keygen -y " + Quote(path)).out);
    }

    // The window comes with no path chosen; the caller must not delete it.
    EDcrypt* Open()
    {
        auto* frame = new EDcrypt(kProductTitle);   // destroyed in TearDown
        frame->Show();
        return frame;
    }

    // A menu command, then what its handler left for the event loop (a job).
    static void Command(EDcrypt* frame, int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        // The handler runs inside this call, including a dialog it shows, which the driver
        // answers. The job it queues runs in the next step, so tests can check results as soon as
        // Command returns.
        frame->HandleWindowEvent(event);
        wxTheApp->ProcessPendingEvents();
    }

    static void Tick(wxCheckListBox* list, unsigned row, bool on)
    {
        // Check() changes the box without sending an event. The dialog enables its Encrypt button
        // on that event, so it is built and sent by hand, as a click would do it.
        list->Check(row, on);
        wxCommandEvent event(wxEVT_CHECKLISTBOX, list->GetId());
        event.SetEventObject(list);
        event.SetInt(int(row));
        list->HandleWindowEvent(event);
    }

    // The header's recipient stanzas of an age file, armored or not.
    static int StanzaCount(const std::string& path, bool armored)
    {
        // For an armored file, sed removes the first and last lines, which are the BEGIN and END
        // markers, and base64 restores the binary form. The header is text, one line starting "->
        // X25519 " for each such recipient; grep needs -a because the encrypted body after it is
        // binary.
        const std::string header = armored ? "sed '1d;$d' " + Quote(path) + " | base64 -d" : "cat " + Quote(path);
        return std::stoi(Shell(header + " | grep -ac '^-> X25519 '").out);
    }
};

TEST_F(KeysWindow, EncryptForTickedContactsOpensWithTheirKeysAndTheOwnKey)
{
    // Three contacts, of whom two will be ticked, so the test also covers a contact who must not
    // be able to open the file.
    const std::string ann = MakeAgeKey("ann.txt"), bob = MakeAgeKey("bob.txt"), cleo = MakeAgeKey("cleo.txt");
    ASSERT_FALSE(AddContact(statePaths, "Ann", ann));
    ASSERT_FALSE(AddContact(statePaths, "Bob", bob));
    ASSERT_FALSE(AddContact(statePaths, "Cleo", cleo));
    // The own key made beforehand at a low scrypt cost: the window unlocks
    // it as it would any other (My Key makes one at the real cost).
    std::shared_ptr<const age::X25519Identity> own;
    // Made under the session's password, so the window can unlock it without asking. The true
    // argument lets the call create the key, as none exists yet.
    ASSERT_FALSE(UnlockOwnKey(statePaths, "Secret", true, 10, own));
    EDcrypt* frame = Open();

    for (const bool armor : {false, true}) {
        SCOPED_TRACE(armor ? "armored" : "binary");
        const std::string plain = m_root + (armor ? "/armored.txt" : "/binary.txt");
        // age encrypts its payload in chunks of 64 KiB. These 70003 bytes need two, 65536 and then
        // 4467, so the result is more than a single-chunk file.
        WriteBytes(wxString::FromUTF8(plain), std::string(70000, 'x') + "end");
        frame->pathText->ChangeValue(wxString::FromUTF8(plain));
        // Registered before the command, because the dialog opens and is answered while Command is
        // still running.
        driver.Expect<EncryptForDialog>([&](EncryptForDialog& d) {
            ASSERT_EQ(d.contactList->GetCount(), 3u);
            EXPECT_TRUE(d.contactList->GetString(0).StartsWith("Ann ("));
            EXPECT_TRUE(d.selfBox->GetValue()) << "the own key is ticked at first";
            // Nothing to encrypt for: Encrypt cannot be pressed.
            SetChecked(d.selfBox, false);
            EXPECT_FALSE(d.encryptButton->IsEnabled());
            // Rows follow the order in which the contacts were added: 0 is Ann and 2 is Cleo,
            // which leaves Bob out.
            Tick(d.contactList, 0, true);
            EXPECT_TRUE(d.encryptButton->IsEnabled());
            Tick(d.contactList, 2, true);
            SetChecked(d.selfBox, true);
            SetChecked(d.armorBox, armor);
            Click(d.encryptButton);
        });
        Command(frame, EDcrypt::kEncryptForId);
        EXPECT_EQ(driver.Pending(), 0u);
        const std::string made = plain + ".qor";
        ASSERT_TRUE(std::filesystem::exists(made));
        const auto said = driver.TakeMessages();
        ASSERT_FALSE(said.empty());
        EXPECT_TRUE(said.back().text.StartsWith("File is encrypted successfully")) << said.back().text;

        const std::string head = ReadBytes(wxString::FromUTF8(made)).substr(0, 40);
        // rfind with position 0 tests for a prefix. The marker is 34 characters long, so the 40
        // kept are enough. Comparing with armor also demands that the binary file does not begin
        // with it.
        EXPECT_EQ(head.rfind("-----BEGIN AGE ENCRYPTED FILE-----", 0) == 0, armor) << head;
        // An exact count: a stanza for Bob or a doubled one would give 4, a forgotten recipient 2.
        EXPECT_EQ(StanzaCount(made, armor), 3) << "Ann, Cleo and the own key";
        // The holders use the age command with nothing but their identity file, so the result does
        // not depend on this program's own decryption.
        for (const char* holder : {"ann.txt", "cleo.txt"}) {
            const Ran opened = Shell("age -d -i " + Quote(m_root + "/" + holder) + " " + Quote(made));
            EXPECT_EQ(opened.status, 0) << holder;
            EXPECT_EQ(opened.out, ReadBytes(wxString::FromUTF8(plain))) << holder;
        }
        // The own key's stanza opens it too (as the sender's copy).
        EXPECT_EQ(Shell("printf '%s\\n' " + own->String() + " > " + Quote(m_root + "/own.txt") +
                        " && age -d -i " + Quote(m_root + "/own.txt") + " " + Quote(made) + " | cmp -s - " +
                        Quote(plain)).status, 0);
        EXPECT_NE(Shell("age -d -i " + Quote(m_root + "/bob.txt") + " " + Quote(made) + " 2>/dev/null").status, 0)
            << "Bob was not ticked";
    }
}

TEST_F(KeysWindow, AddRefusesAnRsaKeyWithTheParsersSentenceAndAddsAGoodOne)
{
    const std::string rsa = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7 someone@host";
    age::RecipientList unused;
    // The sentence is obtained from the parser itself, so the dialog is held to the same wording
    // without a copy of it here. The check that follows rules out comparing two empty texts.
    const wxString refusal = age::ParseRecipient(rsa, wxString(), unused).Describe();
    ASSERT_FALSE(refusal.empty());
    const std::string dana = MakeAgeKey("dana.txt");
    EDcrypt* frame = Open();

    driver.Expect<EncryptForDialog>([&](EncryptForDialog& d) {
        EXPECT_EQ(d.contactList->GetCount(), 0u);
        // Registered inside the outer callback, because the inner dialog opens during the click on
        // Add below.
        driver.Expect<AddContactDialog>([&](AddContactDialog& add) {
            add.nameField->SetValue("Rita");
            add.keyField->SetValue(wxString::FromUTF8(rsa));
            Click(add.addButton);
            // Taken while the dialog is still open; this also empties the list, so the refusal is
            // not counted again later.
            const auto said = driver.TakeMessages();
            ASSERT_EQ(said.size(), 1u);
            EXPECT_EQ(said[0].text, refusal);
            EXPECT_TRUE(add.IsModal()) << "the dialog stays for another key";
            add.EndModal(wxID_CANCEL);
        });
        Click(d.addButton);
        EXPECT_EQ(d.contactList->GetCount(), 0u);
        // The refused key left neither a row in the list nor a contacts file on disk, which shows
        // that nothing was written before the key was checked.
        EXPECT_FALSE(std::filesystem::exists(ContactsPath(statePaths).utf8_string()));

        // A recipients file imported through the chooser, under the name
        // typed. (Named without ".pub": GIO keeps what it looks up about
        // that type until exit, which LeakSanitizer would report.)
        const std::string pub = m_root + "/dana-recipients";
        WriteBytes(wxString::FromUTF8(pub), "# Dana's key\n" + dana + "\n");
        driver.Expect<AddContactDialog>([&](AddContactDialog& add) {
            add.nameField->SetValue("Dana");
            driver.Expect<wxFileDialog>([&](wxFileDialog& chooser) {
                chooser.SetPath(wxString::FromUTF8(pub));
                // The chooser takes the new path over with a delay. Ending it before GetPath()
                // reports the file could return no selection.
                WaitUntil([&] { return chooser.GetPath() == wxString::FromUTF8(pub); });
                chooser.EndModal(wxID_OK);
            });
            Click(add.importButton);
            // The import leaves out the comment line but keeps the line end after the key. The
            // contact read back at the end has the bare key, so adding it removes the line end.
            EXPECT_EQ(add.keyField->GetValue(), wxString::FromUTF8(dana + "\n"));
            Click(add.addButton);
        });
        Click(d.addButton);
        ASSERT_EQ(d.contactList->GetCount(), 1u);
        EXPECT_TRUE(d.contactList->GetString(0).StartsWith("Dana ("));
        d.EndModal(wxID_CANCEL);
    });
    Command(frame, EDcrypt::kEncryptForId);
    EXPECT_EQ(driver.Pending(), 0u);
    // Read from disk once the dialogs are gone; one entry means that the refused first attempt
    // left no trace there either.
    std::vector<Contact> contacts;
    ASSERT_FALSE(ReadContacts(statePaths, contacts));
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].name, "Dana");
    EXPECT_EQ(contacts[0].key, dana);
}

TEST_F(KeysWindow, MyKeyShowsTheNotedKeyCopiesItAndRemovesContactsWhenAsked)
{
    // A contact is stored first so that the removal further down has something to work on. The own
    // key is left unmade on purpose.
    ASSERT_FALSE(AddContact(statePaths, "Ann", MakeAgeKey("ann.txt")));
    EDcrypt* frame = Open();
    driver.Expect<MyKeyDialog>([&](MyKeyDialog& d) {
        // Made on the way, and noted as the command line's `zelmora key` notes it.
        wxString noted;
        // No key existed when the command was sent, so finding one noted here shows that opening
        // the window made it.
        ASSERT_FALSE(NotedOwnPublicKey(statePaths, noted));
        const std::string pub = noted.utf8_string();
        ASSERT_EQ(pub.rfind("age1", 0), 0u) << pub;
        EXPECT_EQ(d.keyField->GetValue(), wxString::FromUTF8(pub));
        EXPECT_FALSE(d.keyField->IsEditable());
        Click(d.copyButton);
        {
            // The clipboard must be open while it is read. The locker closes it at the end of this
            // block, before the dialog is used further.
            wxClipboardLocker locked(wxTheClipboard);
            // wxClipboardLocker offers only operator!, hence the double negation.
            ASSERT_TRUE(!!locked);
            wxTextDataObject text;
            ASSERT_TRUE(wxTheClipboard->GetData(text));
            EXPECT_EQ(text.GetText(), wxString::FromUTF8(pub));
        }
        ASSERT_EQ(d.contactList->GetCount(), 1u);
        d.contactList->SetSelection(0);
        // The answer must be in place before the click, as the question is asked and answered
        // during it.
        driver.questionAnswers = {wxID_NO};
        Click(d.removeButton);
        EXPECT_EQ(d.contactList->GetCount(), 1u) << "No keeps the contact";
        driver.questionAnswers = {wxID_YES};
        Click(d.removeButton);
        EXPECT_EQ(d.contactList->GetCount(), 0u);
        const auto asked = driver.TakeMessages();
        // One question for each click: the refused removal asked as well, and the second click
        // asked afresh.
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_TRUE(asked[0].text.Contains("'Ann'")) << asked[0].text;
        d.EndModal(wxID_CLOSE);
    });
    Command(frame, EDcrypt::kMyKeyId);
    EXPECT_EQ(driver.Pending(), 0u);
    std::vector<Contact> contacts;
    ASSERT_FALSE(ReadContacts(statePaths, contacts));
    EXPECT_TRUE(contacts.empty());
}

TEST_F(KeysWindow, FileForOtherKeysOpensWithAnIdentityFileChosenAfterwards)
{
    const std::string pub = MakeAgeKey("friend.txt");
    // The same identity under a passphrase, as `age -p` would write it.
    const std::string sealed = m_root + "/friend.txt.age";
    // The text of the identity file, secret key included, since the sealed copy must hold exactly
    // what the plain one does.
    const std::string identity = ReadBytes(wxString::FromUTF8(m_root + "/friend.txt"));
    // An empty result stands for failure, so it is checked before anything is written.
    const std::string protectedFile = age::SealWithPassphrase(identity, "pass phrase", 10);
    ASSERT_FALSE(protectedFile.empty());
    WriteBytes(wxString::FromUTF8(sealed), protectedFile);
    EDcrypt* frame = Open();

    struct Case {
        const char* what;
        std::string identityFile;
        // Whether a passphrase prompt is expected between the chooser and the decryption.
        bool asksPassphrase;
    };
    const Case cases[] = {
        {"a plain identity file", m_root + "/friend.txt", false},
        {"one under a passphrase", sealed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string plain = m_root + "/letter.txt";
        // The output of the previous round would satisfy the content check below, so both files
        // are removed and the encrypted one is made anew.
        std::filesystem::remove(plain);
        std::filesystem::remove(plain + ".qor");
        WriteBytes(wxString::FromUTF8(m_root + "/letter.src"), "dear friend");
        // Encrypted to the friend's key alone, which the user does not hold, so the first attempt
        // to decrypt has to fail.
        ASSERT_EQ(Shell("age -r " + pub + " -o " + Quote(plain + ".qor") + " " + Quote(m_root + "/letter.src")).status, 0);
        frame->pathText->ChangeValue(wxString::FromUTF8(plain + ".qor"));
        // Accepts the offer to choose an identity file; the chooser follows from that.
        driver.questionAnswers = {wxID_YES};
        driver.Expect<wxFileDialog>([&](wxFileDialog& chooser) {
            chooser.SetPath(wxString::FromUTF8(c.identityFile));
            WaitUntil([&] { return chooser.GetPath() == wxString::FromUTF8(c.identityFile); });
            chooser.EndModal(wxID_OK);
        });
        // An expectation that is not met stays pending and would fail the check below, so the
        // prompt is announced only in the round that shows one.
        if (c.asksPassphrase) {
            driver.Expect<wxPasswordEntryDialog>([](wxPasswordEntryDialog& d) {
                d.SetValue("pass phrase");
                d.EndModal(wxID_OK);
            });
        }
        Click(frame->decryptButton);
        EXPECT_EQ(driver.Pending(), 0u);
        const auto said = driver.TakeMessages();
        // At least the refusal, the offer and the report of the second attempt, in that order.
        ASSERT_GE(said.size(), 3u);
        EXPECT_TRUE(said[0].text.Contains("This file was encrypted for other keys; none of yours opens it."))
            << said[0].text;
        // wxYES_NO combines two bits, so the masked style is compared with the whole value; a
        // non-zero test would pass with one of them.
        EXPECT_EQ(said[1].style & wxYES_NO, wxYES_NO) << said[1].text;
        EXPECT_EQ(ReadBytes(wxString::FromUTF8(plain)), "dear friend") << said.back().text;
    }
}

TEST_F(KeysWindow, DecliningTheOfferWritesNothing)
{
    const std::string pub = MakeAgeKey("friend.txt");
    WriteBytes(wxString::FromUTF8(m_root + "/letter.src"), "dear friend");
    const std::string made = m_root + "/letter.txt.qor";
    ASSERT_EQ(Shell("age -r " + pub + " -o " + Quote(made) + " " + Quote(m_root + "/letter.src")).status, 0);
    EDcrypt* frame = Open();
    frame->pathText->ChangeValue(wxString::FromUTF8(made));
    // The answer No is the point of this test; no chooser is registered, so one that opened would
    // be noted as unexpected.
    driver.questionAnswers = {wxID_NO};
    Click(frame->decryptButton);
    const auto said = driver.TakeMessages();
    ASSERT_EQ(said.size(), 2u) << "the refusal, then the offer; no chooser";
    EXPECT_TRUE(driver.unexpected.empty());
    // No plain file may appear, not even an empty one, and the encrypted file must still be there
    // for another attempt.
    EXPECT_FALSE(std::filesystem::exists(m_root + "/letter.txt"));
    EXPECT_TRUE(std::filesystem::exists(made));
}

} // namespace
