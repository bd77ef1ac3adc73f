// The user's own age key and contacts, beside the state files:
//   identity.age  the X25519 identity, as age-keygen writes it, in an age
//                 file under the master password (scrypt): `age -d` opens it
//                 with that password; never on disk in the clear;
//   preferences   notes its public key (kPrefOwnPublicKey): a missing
//                 identity.age is then an error, never a reason to make
//                 another key;
//   contacts      a recipients file `age -R` takes as it is, each key below
//                 a comment line with the contact's name.
// Every file is owner only and replaced whole (written, flushed, renamed).
#pragma once

#include "base/Failure.h"
#include "base/Secrets.h"
#include "engine/age/KeyFiles.h"
#include "engine/age/Passphrase.h"
#include "engine/age/Recipients.h"
#include "engine/age/X25519.h"
#include "jobs/UserServices.h"
#include "store/StateStore.h"

#include <wx/string.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

inline constexpr char kOwnKeyFile[] = "identity.age";
inline constexpr char kContactsFile[] = "contacts";

wxString OwnKeyPath(const StatePaths& paths);
// The public key noted when the own key was made; empty when none was.
Failure NotedOwnPublicKey(const StatePaths& paths, wxString& publicKey);
wxString ContactsPath(const StatePaths& paths);

// --- the user's own key ------------------------------------------------------

// Unlocks the user's key with the typed master password (UTF-8). When no key
// was ever made, `create` makes one (else `key` stays empty and that is no
// failure). A damaged or missing key file is reported, never replaced.
// Takes the state lock; finishes or rolls back a password change that a
// crash interrupted (see OwnKeyFollower).
Failure UnlockOwnKey(const StatePaths& paths, std::string_view passphrase, bool create, int workFactor,
                     std::shared_ptr<const age::X25519Identity>& key);

// Changes identity.age together with the master password (pass it to
// StateStore::ChangePassword). Prepare writes the key under the new password
// as "identity.age.new", flushed; Commit renames it over identity.age once
// the password line is written; Abandon removes it.
//
// A crash between the password line and the rename leaves identity.age.new
// beside the old file. The next unlock settles it under the password the
// state file then accepts: a ".new" that opens with it is the finished
// change (renamed into place); one that does not is from a change that never
// reached the password line (removed). Both files hold the same key, so
// either way no file encrypted for it is lost.
class OwnKeyFollower final : public PasswordFollower {
public:
    OwnKeyFollower(StatePaths paths, std::string currentPassphrase, int workFactor);
    Failure Prepare(const wxString& newPassword) override;
    void Commit() override;
    void Abandon() override;

private:
    const StatePaths m_paths;
    SecretString m_current;
    const int m_workFactor;
    bool m_prepared = false;
};

// Identity files given by the user (`age -i` files, plain or under a
// passphrase, asked for through `ui`; unencrypted OpenSSH ed25519 keys).
Failure LoadIdentityFile(const wxString& path, UserServices& ui, age::IdentityList& out);

// A recipients file or one typed key, for encryption.
Failure LoadRecipientsFile(const wxString& path, age::RecipientList& out);

// --- contacts ----------------------------------------------------------------

struct Contact {
    wxString name;      // the comment line above the key, without "# "
    std::string key;    // as it stands in the file
};

// The contacts in file order; none when there is no contacts file.
Failure ReadContacts(const StatePaths& paths, std::vector<Contact>& contacts);
// Checks the key (age1... or ssh-ed25519) and the name, then appends both.
Failure AddContact(const StatePaths& paths, const wxString& name, std::string_view key);
// Removes the contact and its name line.
Failure RemoveContact(const StatePaths& paths, const wxString& name);

} // namespace zel
