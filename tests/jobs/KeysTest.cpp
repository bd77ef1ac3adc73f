// The user's own key, contacts, and the jobs for keys: as the program keeps
// them on disk and as a job uses them.
#include "support/JobSupport.h"
#include "support/StateSupport.h"

#include "base/Text.h"
#include "jobs/Keys.h"

#include <sys/stat.h>

namespace zel::test {
namespace {

constexpr int kFastWork = 10;   // scrypt work factor: the format is the same, only cheaper
// The ä gives the old password a two-byte UTF-8 character, so each place that seals, checks or
// encodes it must agree on the same bytes.
const wxString kOld = wxString::FromUTF8("old pässword");
const wxString kNew = "new password";

std::string Utf8(const wxString& text)
{
    return ToUtf8(text);
}

class KeysTest : public ::testing::Test {
protected:
    // A Failure is true when something went wrong, so ASSERT_FALSE means success here and in the
    // tests below. The state files alone are written; no own key exists until a test or a job asks
    // for one.
    void SetUp() override
    {
        ASSERT_FALSE(WriteStateFiles(paths, StartState::FirstRun(kOld, "hi")));
    }

    // Without `failed`, a failure fails the test on the spot; with it, the failure goes to the
    // caller and the test carries on. A null key is not the same as a failure: with `create` false
    // and no key made yet, the call succeeds and returns null.
    std::shared_ptr<const age::X25519Identity> Unlock(const wxString& password, bool create, Failure* failed = nullptr)
    {
        std::shared_ptr<const age::X25519Identity> key;
        const Failure f = UnlockOwnKey(paths, Utf8(password), create, kFastWork, key);
        if (failed)
            *failed = f;
        else
            EXPECT_FALSE(f) << f.Describe();
        return key;
    }

    fs::path KeyFile() const { return ToFsPath(OwnKeyPath(paths)); }
    // A key sealed under the new password waits here until it is known whether the password line
    // was written. The name has to match the one OwnKeyFollower::Prepare uses, or the checks for
    // leftovers would look at the wrong path.
    fs::path PendingFile() const { return KeyFile().string() + ".new"; }

    // The context points at the fixture's own store and ui, so it must not outlive the test. The
    // master password goes in encoded, the same form ChangePassword hands back.
    JobContext Context(const fs::path& selection, bool fileMode = true)
    {
        JobContext ctx;
        ctx.selection = FromFsPath(selection);
        ctx.fileMode = fileMode;
        ctx.masterPassword = EncodeText(kOld);
        ctx.store = &store;
        ctx.ui = &ui;
        ctx.strongFormat = true;
        ctx.strongTuning.workFactor = kFastWork;
        return ctx;
    }

    // The order of these members matters: paths is built from home, and store from paths, and C++
    // initialises members in the order they are declared.
    HomeShare home;
    StatePaths paths = StatePaths::ForDataFolder(FromFsPath(home.data / "ZelmoraFileEncryption"));
    StateStore store{paths};
    RecordingUi ui;
};

TEST_F(KeysTest, OwnKeyIsMadeOnceUnderThePasswordAndNeverInTheClear)
{
    EXPECT_FALSE(Unlock(kOld, false));   // none yet, and none made without being asked
    EXPECT_FALSE(fs::exists(KeyFile()));

    const auto key = Unlock(kOld, true);
    ASSERT_TRUE(key);
    struct stat st {};
    ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
    // The mask leaves just the permission bits: the owner may read and write, nobody else
    // anything.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string file = ReadAll(KeyFile());
    // rfind with position 0 can match at the very start only, so this reads as "begins with". The
    // scrypt line shows that the file is locked by a passphrase and not for a recipient key.
    EXPECT_EQ(file.rfind("age-encryption.org/v1\n-> scrypt ", 0), 0u);
    EXPECT_EQ(file.find("AGE-SECRET-KEY"), std::string::npos);
    // Inside: what age-keygen writes.
    SecretString plain;
    ASSERT_EQ(age::OpenWithPassphrase(file, Utf8(kOld), plain), age::PassphraseOpen::Ok);
    const std::string publicKey = key->PublicKey().String();
    EXPECT_EQ(plain.value.rfind("# created: ", 0), 0u) << plain.value;
    // The search text starts and ends with a line break, so both lines must be whole and the
    // secret key must follow directly after its public key.
    EXPECT_NE(plain.value.find("\n# public key: " + publicKey + "\n" + key->String() + "\n"), std::string::npos);
    // No password is passed here: the public key can be read without unlocking the secret one.
    wxString noted;
    ASSERT_FALSE(NotedOwnPublicKey(paths, noted));
    EXPECT_EQ(noted, wxString(publicKey));

    // Asking for creation again must find the existing key. The bytes are compared as well,
    // because sealing the same key anew would use a fresh salt and give a different file.
    EXPECT_EQ(Unlock(kOld, true)->PublicKey().String(), publicKey);
    EXPECT_EQ(ReadAll(KeyFile()), file);
    // A wrong password must not be taken for a missing key, or `create` would put a new key over
    // the old one.
    Failure wrong;
    EXPECT_FALSE(Unlock(kNew, true, &wrong));
    EXPECT_EQ(wrong.what, Action::OwnKeyPassword);
}

TEST_F(KeysTest, DamagedOrLostKeyIsReportedAndNeverReplaced)
{
    // A key has to be made first. On a first run a missing file with `create` set leads to a new
    // key; once a key has existed, the same call must report it as missing.
    ASSERT_TRUE(Unlock(kOld, true));
    const std::string good = ReadAll(KeyFile());
    // This opens under the right password but holds only a remark, so the damage shows after
    // decryption and not before.
    const std::string notAKey = age::SealWithPassphrase("# just a note\n", Utf8(kOld), kFastWork);
    struct Case {
        const char* what;
        std::optional<std::string> content;   // nothing: the file is gone
        Action expected;
    };
    // Cutting five bytes leaves the header whole and hits the authentication tag at the end, so
    // the password still fits but the content fails its check.
    for (const Case& c : {Case{"cut short", good.substr(0, good.size() - 5), Action::OwnKeyDamaged},
                          Case{"no key inside", notAKey, Action::OwnKeyDamaged},
                          Case{"garbage", std::string("not age at all"), Action::OwnKeyDamaged},
                          Case{"removed", std::nullopt, Action::OwnKeyMissing}}) {
        SCOPED_TRACE(c.what);
        if (c.content)
            WriteAll(KeyFile(), *c.content);
        else
            fs::remove(KeyFile());
        Failure f;
        // Creation is requested in every case, since that is the call which could replace a user's
        // key.
        EXPECT_FALSE(Unlock(kOld, true, &f));
        EXPECT_EQ(f.what, c.expected);
        EXPECT_NE(f.Describe().find("restore it from a backup"), wxString::npos) << f.Describe();
        // The file must be left exactly as found, absent or damaged, so that a backup can still be
        // put back or the remains examined.
        EXPECT_EQ(fs::exists(KeyFile()), c.content.has_value());
        if (c.content) {
            EXPECT_EQ(ReadAll(KeyFile()), *c.content);
        }
    }
}

TEST_F(KeysTest, PasswordChangeCarriesTheKeyOrChangesNothing)
{
    const std::string publicKey = Unlock(kOld, true)->PublicKey().String();
    const std::string oldFile = ReadAll(KeyFile());

    // The password line cannot be written once the key is prepared: a
    // folder stands where the state file is read.
    const fs::path dbqor3 = ToFsPath(paths.dbqor3), aside = dbqor3.string() + ".aside";
    fs::rename(dbqor3, aside);
    fs::create_directory(dbqor3);
    {
        // The inner scope destroys the follower before the files are checked, so the checks see
        // what is left after its destructor has run.
        OwnKeyFollower follower(paths, Utf8(kOld), kFastWork);
        wxString master;
        EXPECT_TRUE(store.ChangePassword(kNew, "hi", master, &follower));
        // A failed change hands out no master password, so a caller cannot go on with one that was
        // never stored.
        EXPECT_TRUE(master.empty());
    }
    // The real state file has to be back before CheckPassword and Unlock read it.
    fs::remove(dbqor3);
    fs::rename(aside, dbqor3);
    EXPECT_EQ(ReadAll(KeyFile()), oldFile);
    EXPECT_FALSE(fs::exists(PendingFile()));
    EXPECT_TRUE(store.CheckPassword(kOld));
    EXPECT_EQ(Unlock(kOld, false)->PublicKey().String(), publicKey);

    OwnKeyFollower follower(paths, Utf8(kOld), kFastWork);
    wxString master;
    ASSERT_FALSE(store.ChangePassword(kNew, "hi", master, &follower));
    // On success the caller gets the new password encoded, ready to be used as a job's master
    // password.
    EXPECT_EQ(master, EncodeText(kNew));
    EXPECT_FALSE(fs::exists(PendingFile()));
    EXPECT_EQ(Unlock(kNew, false)->PublicKey().String(), publicKey);
    // The old password must stop opening the key. If it still did, the key file would not have
    // been sealed again along with the change.
    Failure stale;
    Unlock(kOld, false, &stale);
    EXPECT_EQ(stale.what, Action::OwnKeyPassword);
}

// A crash between the state file's rename and the key's: the key prepared
// under the new password waits beside the old one.
TEST_F(KeysTest, ChangeCutShortByACrashIsSettledAtTheNextUnlock)
{
    const std::string publicKey = Unlock(kOld, true)->PublicKey().String();
    const std::string oldFile = ReadAll(KeyFile());
    struct Case {
        const char* what;
        bool passwordLineWritten;
    };
    for (const Case& c : {Case{"before the password line", false}, Case{"after the password line", true}}) {
        SCOPED_TRACE(c.what);
        // Both cases start from state files under the old password and the original key bytes,
        // whatever the case before left behind.
        fs::remove(ToFsPath(paths.dbqor3));
        ASSERT_FALSE(WriteStateFiles(paths, StartState::FirstRun(kOld, "hi")));
        WriteAll(KeyFile(), oldFile);
        OwnKeyFollower follower(paths, Utf8(kOld), kFastWork);
        ASSERT_FALSE(follower.Prepare(kNew));   // and the process ends here, or after the next step
        ASSERT_TRUE(fs::exists(PendingFile()));
        wxString master;
        if (c.passwordLineWritten) {
            // No follower is passed, so only the password line changes and the prepared key stays
            // where it is, just as if the process had ended before the key's rename.
            ASSERT_FALSE(store.ChangePassword(kNew, "hi", master));
        }
        // The stored password decides which key file wins: with the line written, the pending key
        // takes over; without it, the pending key is dropped and the old one stays.
        const wxString current = c.passwordLineWritten ? kNew : kOld;
        ASSERT_TRUE(store.CheckPassword(current));
        EXPECT_EQ(Unlock(current, false)->PublicKey().String(), publicKey);
        EXPECT_FALSE(fs::exists(PendingFile()));
        // Opening the file directly shows that the key left on disk is sealed under the current
        // password, beyond Unlock having returned the right key.
        SecretString plain;
        EXPECT_EQ(age::OpenWithPassphrase(ReadAll(KeyFile()), Utf8(current), plain), age::PassphraseOpen::Ok);
        if (!c.passwordLineWritten) {
            EXPECT_EQ(ReadAll(KeyFile()), oldFile);
        }
    }
}

TEST_F(KeysTest, JobsEncryptForRecipientsAndOpenWithTheKeysHeld)
{
    const auto bob = std::make_shared<age::X25519Identity>(*age::X25519Identity::Generate());
    // 70000 bytes are more than one 64 KiB age chunk, so the content spans two: 65536 bytes and
    // then 4464.
    const std::string content = RandomBytes(70000, 3);
    const fs::path plain = home.work / "a.bin", encrypted = home.work / "a.bin.qor";
    struct Case {
        const char* what;
        bool forBob;
        bool toSelf;
        bool withBob;
        bool opens;
    };
    // Where `withBob` is false, the job is given no identities, so only the user's own key,
    // unlocked with the master password, can open the file. Nothing here made that key beforehand:
    // the first encryption to self has to create it.
    for (const Case& c : {Case{"for bob and me, opened by me", true, true, false, true},
                          Case{"for me alone, opened by me", false, true, false, true},
                          Case{"for bob only, opened by bob's key", true, false, true, true},
                          Case{"for bob only, without his key", true, false, false, false}}) {
        SCOPED_TRACE(c.what);
        WriteAll(plain, content);
        // A fresh ui keeps a message from the case before from satisfying the text check below.
        ui = RecordingUi();
        JobContext enc = Context(plain);
        if (c.forBob)
            enc.recipients = {std::make_shared<age::X25519Recipient>(bob->PublicKey())};
        enc.forKeys = true;
        enc.toSelf = c.toSelf;
        enc.strongFormat = false;   // recipients make it strong whatever the setting
        ASSERT_EQ(RunEncryption(enc), JobOutcome::Done) << ui.LastText();
        EXPECT_EQ(ReadAll(encrypted).rfind("age-encryption.org/v1\n-> X25519 ", 0), 0u);
        // The original must be gone, so that finding the content again proves decryption wrote it.
        fs::remove(plain);

        JobContext dec = Context(encrypted);
        if (c.withBob)
            dec.identities = {bob};
        const JobOutcome outcome = RunDecryption(dec);
        if (c.opens) {
            EXPECT_EQ(outcome, JobOutcome::Done) << ui.LastText();
            EXPECT_EQ(ReadAll(plain), content);
        } else {
            // A refused decryption must write no output and must keep the encrypted file, which is
            // the only copy left.
            EXPECT_EQ(outcome, JobOutcome::Failed);
            EXPECT_NE(ui.LastText().find("This file was encrypted for other keys; none of yours opens it."),
                      wxString::npos)
                << ui.LastText();
            EXPECT_FALSE(fs::exists(plain));
            EXPECT_TRUE(fs::exists(encrypted));
        }
        fs::remove(encrypted);
        fs::remove(plain);
    }
}

TEST_F(KeysTest, FolderForRecipientsAndIdentityFileUnderAPassphrase)
{
    const auto bob = std::make_shared<age::X25519Identity>(*age::X25519Identity::Generate());
    const fs::path folder = home.work / "Shared";
    fs::create_directories(folder / "sub");
    WriteAll(folder / "sub" / "note.txt", "for bob");
    // With fileMode off the selection is a folder, which becomes one archive: "Shared" turns into
    // "Shared.zip.qor".
    JobContext enc = Context(folder, false);
    enc.recipients = {std::make_shared<age::X25519Recipient>(bob->PublicKey())};
    enc.toSelf = false;
    ASSERT_EQ(RunEncryption(enc), JobOutcome::Done) << ui.LastText();
    const fs::path encrypted = home.work / "Shared.zip.qor";
    ASSERT_TRUE(fs::exists(encrypted));
    RemoveTree(folder);

    // bob keeps his key the way `age -p` would: an age file under a passphrase.
    const fs::path idFile = home.work / "bob-key.age";
    WriteAll(idFile, age::SealWithPassphrase("# bob\n" + bob->String() + "\n", "bob's phrase", kFastWork));
    age::IdentityList ids;
    // A wrong passphrase must leave the list empty, so that the second try starts clean and ends
    // with exactly one identity.
    ui.passwords = {"not it"};
    EXPECT_EQ(LoadIdentityFile(FromFsPath(idFile), ui, ids).what, Action::WrongPassword);
    EXPECT_TRUE(ids.empty());
    ui.passwords = {"bob's phrase"};
    ASSERT_FALSE(LoadIdentityFile(FromFsPath(idFile), ui, ids));
    ASSERT_EQ(ids.size(), 1u);

    ui.yesNoCancelAnswers = {Answer::Yes};   // unzip
    JobContext dec = Context(encrypted);
    dec.identities = ids;
    EXPECT_EQ(RunDecryption(dec), JobOutcome::Done) << ui.LastText();
    EXPECT_EQ(ReadAll(folder / "sub" / "note.txt"), "for bob");
}

TEST_F(KeysTest, ContactsAreARecipientsFileWithNames)
{
    const std::string alice = age::X25519Identity::Generate()->PublicKey().String();
    const std::string bob =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMcDQbToymUZJVxIJ8nzgK93W94EBw6cRuZwg17VrSI+ bob@host";
    ASSERT_FALSE(AddContact(paths, "Alice", alice));
    ASSERT_FALSE(AddContact(paths, wxString::FromUTF8(" Bob Müller "), bob));
    struct Refused {
        const char* name;
        std::string key;
        Action expected;
    };
    // Each entry breaks one rule. Eve's key differs from a valid one in its last character alone:
    // "q" becomes "p", anything else becomes "q". Both belong to the key alphabet, so only the
    // checksum can catch it. A name with a line break would spill out of its "# name" line, and
    // the rest would be read as a key.
    for (const Refused& r : {Refused{"Carol", "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC carol@host", Action::RsaKey},
                             Refused{"Dave", "age1pq1" + std::string(80, 'q'), Action::PostQuantumKey},
                             Refused{"Eve", alice.substr(0, alice.size() - 1) + (alice.back() == 'q' ? "p" : "q"), Action::InvalidKey},
                             Refused{"Alice", alice, Action::ContactExists},
                             Refused{"  ", alice, Action::ContactName},
                             Refused{"two\nlines", alice, Action::ContactName}}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(AddContact(paths, wxString::FromUTF8(r.name), r.key).what, r.expected);
    }
    const fs::path file = ToFsPath(ContactsPath(paths));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Comparing the whole file also proves that the refused entries wrote nothing, and that the
    // spaces around the second name were trimmed.
    EXPECT_EQ(ReadAll(file), "# Alice\n" + alice + "\n# Bob Müller\n" + bob + "\n");
    // The names are comment lines to a recipients reader, so the same file loads as two plain
    // keys.
    age::RecipientList all;
    EXPECT_FALSE(LoadRecipientsFile(ContactsPath(paths), all));
    EXPECT_EQ(all.size(), 2u);

    std::vector<Contact> listed;
    ASSERT_FALSE(ReadContacts(paths, listed));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].name, wxString::FromUTF8("Bob Müller"));
    EXPECT_EQ(listed[1].key, bob);

    EXPECT_EQ(RemoveContact(paths, "Carol").what, Action::NoSuchContact);
    ASSERT_FALSE(RemoveContact(paths, wxString::FromUTF8("Bob Müller")));
    // The name line and the key line go together; a name left behind would attach itself to the
    // next key.
    EXPECT_EQ(ReadAll(file), "# Alice\n" + alice + "\n");
}

} // namespace
} // namespace zel::test
