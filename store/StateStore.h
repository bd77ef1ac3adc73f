// The three state files of the data folder: "dbqor3" (day marker, password,
// options, selection mode), "dbqor4" (day stamp) and "dbqor5" (hint).
#pragma once

#include "base/Notice.h"
#include "store/LineFile.h"

#include <wx/string.h>

#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

namespace zel {

// Fixed tokens of "dbqor3"; files are only readable by a build with the same values.
inline constexpr char kOnMarker[] = "Zq4Nn7Lw";
inline constexpr char kOffMarker[] = "Zq4Ff0Xv";
inline constexpr char kDayMarker[] = "Dy9Mk2Tw=";

enum StateLineIndex : size_t {
    kDayMarkerLine = 0,
    kPasswordLine = 1,
    kDeleteOriginalLine = 2,
    kDeleteEncryptedLine = 3,
    kSelectionModeLine = 4,
    kEncryptFileNameLine = 5,
};

struct StatePaths {
    wxString dataFolder;
    wxString dbqor3;
    wxString dbqor4;
    wxString dbqor5;
    wxString pending;   // notes of named temporaries that a killed run may leave

    static StatePaths ForDataFolder(const wxString& dataFolder);
};

struct Options {
    bool deleteOriginalAfterEncryption = false;
    bool deleteEncryptedAfterDecryption = true;
    bool encryptFileName = false;
};

struct StoredFlags {
    Options options;
    bool fileMode = false;
};

enum class ReplaceOrder {
    InsertThenRemove,   // insert at n + 1, then remove n
    RemoveThenInsert,   // remove n, then insert at n
};

// Checks of a new password and hint, in the order the dialogs make them.
enum class NewPasswordProblem { None, EmptyPassword, Mismatch, BadHint, HintTooLong };
NewPasswordProblem CheckNewPassword(const wxString& password, const wxString& confirm, const wxString& hint);
// The first-run and the change-password dialogs word the hint rule apart.
enum class HintWording { FirstRun, ChangePassword };
// What the user is told about a refused new password (None: nothing).
Notice NewPasswordNotice(NewPasswordProblem problem, HintWording wording);

// A password typed as bytes (the command line) must be text: invalid UTF-8
// would be changed on the way in, so two different passwords could log in
// alike, and a zero byte would cut it short.
enum class TypedPasswordProblem { None, NotUtf8, HasZero };
TypedPasswordProblem CheckTypedPassword(std::string_view bytes);
Notice TypedPasswordNotice(TypedPasswordProblem problem);

// What "dbqor3" says about the password, before anything else is read.
enum class PasswordState {
    NotSet,       // no password file: the first run
    Set,          // a password to log in with
    Damaged,      // there, but with no usable password in it: it can be set again
    Unreadable,   // cannot be read (permissions, a link, an unreadable folder)
};
struct PasswordStatus {
    PasswordState state = PasswordState::NotSet;
    Failure failure;   // why, when Damaged or Unreadable
};

// The checks of a typed password at login, in their order.
enum class LoginProblem { None, EmptyPassword, WrongPassword, Unreadable, Damaged };
struct LoginResult {
    LoginProblem problem = LoginProblem::None;
    wxString master;   // EncodeText of the typed password, when accepted
    Failure failure;   // the password file's, when Unreadable or Damaged
    Failure stamp;     // the day stamp could not be kept current; the login goes on
};
// What the user is told about a refused password (None: nothing).
Notice LoginNotice(LoginProblem problem);
Notice LoginNotice(const LoginResult& result);

constexpr size_t kMinHintLength = 2;
constexpr size_t kMaxHintLength = 5;
// Length in UTF-16 code units, as the hint limits count.
size_t Utf16Length(const wxString& text);

// "%x" of the C locale: MM/DD/YY.
wxString DayStampText(const std::tm& localDate);

// True when `line` is exactly the on marker.
inline bool IsOn(const wxString& line) { return line == kOnMarker; }

// Something kept under the password that must change with it, in the same
// step: both change or neither (the user's own key, see jobs/Keys.h).
class PasswordFollower {
public:
    virtual ~PasswordFollower() = default;
    // Under the state lock, before the password line is written: makes the
    // new form beside the old one. A failure stops the change; nothing changed.
    virtual Failure Prepare(const wxString& newPassword) = 0;
    // The password line is written: the new form takes the old one's place.
    // Should this fail or never run (a crash), the follower finishes it on
    // its next use under the new password.
    virtual void Commit() = 0;
    // The password line could not be written: the new form goes.
    virtual void Abandon() = 0;
};

class StateStore {
public:
    explicit StateStore(StatePaths paths) : m_paths(std::move(paths)) {}
    const StatePaths& Paths() const { return m_paths; }

    // --- line operations --------------------------------------------------
    // Every change holds the state lock of the file's folder (StateLock).
    // A read that fails reports why; nothing is taken as empty then.
    static Failure CreateWhenMissing(const wxString& path);
    static Failure ReadFirstLine(const wxString& path, wxString& line);
    static Failure ReplaceLine(const wxString& path, size_t n, const wxString& text, ReplaceOrder order);
    static Failure AppendLine(const wxString& path, const wxString& text);
    // Line n of "dbqor3", or empty when the file has fewer lines.
    Failure ReadStateLine(size_t n, wxString& line) const;
    // Every line of "dbqor3" in order.
    Failure ReadAllStateLines(std::vector<wxString>& lines) const;

    // --- what the program does with them ----------------------------------
    PasswordStatus Status() const;
    // Creates the data folder (owner only) and the three files with the
    // password, hint and default options; "dbqor3" is written last, so a
    // failed set-up never counts as done. A damaged "dbqor3" is first set
    // aside under the first free name "dbqor3.damaged", "dbqor3.damaged(2)",
    // ... (`keptAs` receives it), so setting the password again loses
    // nothing. Refuses when a password is set. Reports the first failure.
    Failure FirstRunSetup(const wxString& password, const wxString& hint, const std::tm& today,
                          wxString* keptAs = nullptr);
    // On a correct password returns the master password (EncodeText of it).
    std::optional<wxString> CheckPassword(const wxString& typed) const;
    // The login: refuses an empty password without touching any file, then
    // keeps the day stamp current and checks the typed password.
    LoginResult Login(const wxString& typed, const std::tm& today);
    // Replaces the password line and the hint. `masterOut` gets the new master
    // password once the password line is written, and is left alone otherwise.
    // `follower`, when given, changes with the password line (see PasswordFollower).
    Failure ChangePassword(const wxString& newPassword, const wxString& hint, wxString& masterOut,
                           PasswordFollower* follower = nullptr);
    Failure ReadHint(wxString& hint) const;
    // On failure `flags` holds the first-run defaults.
    Failure LoadFlags(StoredFlags& flags) const;
    Failure WriteOptions(const Options& options);
    Failure WriteSelectionMode(bool fileMode);
    Failure StoredEncryptFileName(bool& on) const;
    // Rewrites the day marker and stamp when `today` differs from the stamp.
    // `rewritten` tells whether anything was written.
    Failure CheckDayStamp(const std::tm& today, bool* rewritten = nullptr);

private:
    Failure CheckDayStampLocked(const std::tm& today, bool* rewritten);

    StatePaths m_paths;
};

// The string kept on the password line: EncodeText of an Argon2id string;
// nullopt when the hash cannot be made (no memory for Argon2id).
std::optional<wxString> HashPasswordLine(const wxString& password);
bool VerifyPasswordLine(const wxString& line, const wxString& typed);
// True when the line holds a password hash that VerifyPasswordLine can check.
bool IsPasswordLine(const wxString& line);

} // namespace zel
