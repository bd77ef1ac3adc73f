// The encryption and decryption jobs: checks, naming rules, what to remove,
// and what to tell the user. No windows here; see UserServices.
#pragma once

#include "engine/Engine.h"
#include "jobs/UserServices.h"
#include "store/StateStore.h"

#include <wx/string.h>

namespace zel {

inline constexpr char kEncryptedExtension[] = "qor";
inline constexpr char kArchiveExtension[] = "zip";
// Longest file name the file systems we run on accept, in bytes.
inline constexpr size_t kMaxNameBytes = 255;

// How a job ended, for callers that need more than the messages (the
// command line's exit status, tests).
enum class JobOutcome {
    Done,        // everything asked for was done
    Refused,     // the selection did not pass its checks; nothing changed
    Declined,    // the user said no (replace, cancel); nothing changed
    Failed,      // an error was reported; nothing was deleted
    Cancelled,   // packing was cancelled
};

struct JobContext {
    wxString selection;          // the path the job works on
    bool fileMode = true;
    Options options;             // in-memory options (encryption uses encryptFileName from here)
    wxString masterPassword;     // key text for the engine
    StateStore* store = nullptr; // decryption reads "Encrypt File Name" from the stored line
    UserServices* ui = nullptr;
    TransformTuning tuning;      // test seams
    bool unzipAnswerGiven = false;   // when true, `unzip` answers the zip question without asking
    bool unzip = false;
};

// --- naming rules (pure) ----------------------------------------------------
struct SplitName {
    wxString dir;    // without trailing separator ("" for a bare name, "/" stays "/")
    wxString name;   // without extension
    wxString ext;    // after the last dot; empty when none
    bool hasDot = false;
};
SplitName SplitPath(const wxString& path);
wxString JoinPath(const wxString& dir, const wxString& name);
wxString LastComponent(const wxString& path);

// Destination of an encryption: path + ".qor", or dir + EncodeText(name) + ".qor".
wxString EncryptedPathFor(const wxString& source, bool encryptName);
// True when a decoded disguised name can be used as a file name here.
bool IsPlainFileName(const wxString& name);
// name(2).ext, name(3).ext, ... : the first that does not exist.
wxString FirstFreeNumberedName(const wxString& path);

// --- the jobs -----------------------------------------------------------------
// What the Encrypt button does with the selection.
JobOutcome RunEncryption(const JobContext& ctx);
JobOutcome EncryptFolder(const JobContext& ctx, bool encryptName);
JobOutcome EncryptOneFile(const JobContext& ctx, bool fileJob, bool encryptName, const wxString& source);
// Recursive permanent delete; never follows symbolic links.
bool DeletePathSilently(const wxString& path);

// What the Decrypt button does with the selection.
JobOutcome RunDecryption(const JobContext& ctx);
JobOutcome DecryptSelection(const JobContext& ctx);

} // namespace zel
