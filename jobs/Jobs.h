// The encryption and decryption jobs: checks, naming rules, what to remove,
// and what to tell the user. No windows here; see UserServices. A job takes
// everything it needs from its JobContext.
#pragma once

#include "base/Secrets.h"
#include "engine/AgeTransform.h"
#include "engine/age/X25519.h"
#include "engine/Engine.h"
#include "jobs/UserServices.h"
#include "store/StateStore.h"

#include <wx/string.h>

#include <functional>

namespace zel {

// How a job ended, for callers that need more than the messages (the
// command line's exit status, tests).
enum class JobOutcome {
    Done,        // everything asked for was done
    Refused,     // the selection did not pass its checks; nothing changed
    Declined,    // the user said no (replace, cancel); nothing changed
    Failed,      // an error, or a result with entries left out, was reported
    Cancelled,   // the user stopped a worker; nothing of it remains under a final name
};

// The user's key, unlocked at most once for a run of many jobs (the command
// line's paths); their contexts share it.
struct OwnKeyCache {
    bool tried = false;
    Failure failure;
    std::shared_ptr<const age::X25519Identity> key;
};

struct JobContext {
    wxString selection;          // the path the job works on
    bool fileMode = true;
    Options options;             // in-memory options (encryption uses encryptFileName from here)
    wxString masterPassword;     // key text for the engine
    StateStore* store = nullptr; // decryption reads "Encrypt File Name" from the stored line
    UserServices* ui = nullptr;
    // Encrypt in the strong (age) format; decryption tells the formats apart
    // by the file's first bytes, whatever this says.
    bool strongFormat = false;
    // Set where the preferences could not tell the format: the encryption
    // then asks which one to use instead of going by strongFormat.
    bool askForFormat = false;
    // Where the selection is a folder while File is chosen, or the reverse,
    // the job offers to switch; on Yes it calls this and goes on in the new
    // mode. Without it the job only says what the path is.
    std::function<void(bool fileMode)> switchMode;
    TransformTuning tuning;      // test seams
    AgeTuning strongTuning;
    // When given: CheckAgePassword of `selection` under the master password,
    // already run (the command line runs it beside the login's own check).
    // A strong decryption takes it instead of running scrypt again.
    const AgeUnlock* unlockedWithMaster = nullptr;
    // Decryption with the password a file was made with (one from before a
    // change of the master password): typed as UTF-8, it makes the key
    // instead of the master password, in either format. Nothing keeps it.
    const SecretString* otherPassword = nullptr;
    // Decryption asks for that password once the selection passed its checks.
    bool askOtherPassword = false;
    // Where given: the path the job made (the encrypted file, the folder's
    // ".qor" or the decrypted file), set once it exists under its final name.
    wxString* made = nullptr;
    // Encryption for keys (strong format): one stanza per recipient and,
    // with `toSelf`, one for the user's own key (made on first need).
    age::RecipientList recipients;
    bool toSelf = true;
    // For keys even without recipients: then for the user's own key alone.
    bool forKeys = false;
    // Encryption in the strong format: the output in age's ASCII armor.
    bool armor = false;
    // Decryption of a file for keys: tried besides the user's own key.
    age::IdentityList identities;
    // When given, the user's key is unlocked once through it for every job sharing it.
    std::shared_ptr<OwnKeyCache> ownKey;
    // Where given: set when the file is for keys and none of those tried
    // opens it (the window then offers to choose an identity file).
    bool* notForYourKeys = nullptr;
};

// What the Encrypt button does with the selection.
JobOutcome RunEncryption(const JobContext& ctx);
// Where the format is not known (askForFormat), the user chooses it through
// ctx.ui and is not asked again; false on Cancel.
bool ChooseFormat(JobContext& ctx);
// What the Decrypt button does with the selection.
JobOutcome RunDecryption(const JobContext& ctx);

// True for a file the Decrypt button takes: a ".qor", or an ".age" that
// starts like one (the format is told by the first bytes).
bool IsEncryptedFile(const wxString& path);

// What a start does first (the window and the command line alike): removes
// what killed runs left (CleanLeftTemporaries) and notes in the error log
// each temporary whose folder stayed out of reach for good. The failure is
// for the user: a folder of notes that is a symbolic link.
Failure CleanAfterKilledRuns(const StatePaths& paths);

// Extension of files from age tools, which are decrypted the strong way.
inline constexpr char kAgeExtension[] = "age";

} // namespace zel
