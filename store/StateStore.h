// The three state files of the data folder: "dbqor3" (day marker, password,
// options, selection mode), "dbqor4" (day stamp) and "dbqor5" (hint).
#pragma once

#include "base/Notice.h"
#include "store/LineFile.h"

#include <wx/string.h>

#include <ctime>
#include <optional>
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

// The checks of a typed password at login, in their order.
enum class LoginProblem { None, EmptyPassword, WrongPassword };
struct LoginResult {
    LoginProblem problem = LoginProblem::None;
    wxString master;   // EncodeText of the typed password, when accepted
};
// What the user is told about a refused password (None: nothing).
Notice LoginNotice(LoginProblem problem);

constexpr size_t kMinHintLength = 2;
constexpr size_t kMaxHintLength = 5;
// Length in UTF-16 code units, as the hint limits count.
size_t Utf16Length(const wxString& text);

// "%x" of the C locale: MM/DD/YY.
wxString DayStampText(const std::tm& localDate);

// True when `line` is exactly the on marker.
inline bool IsOn(const wxString& line) { return line == kOnMarker; }

class StateStore {
public:
    explicit StateStore(StatePaths paths) : m_paths(std::move(paths)) {}
    const StatePaths& Paths() const { return m_paths; }

    // --- line operations --------------------------------------------------
    static Failure CreateWhenMissing(const wxString& path);
    static wxString ReadFirstLine(const wxString& path);
    static Failure ReplaceLine(const wxString& path, size_t n, const wxString& text, ReplaceOrder order);
    static Failure AppendLine(const wxString& path, const wxString& text);
    // Line n of "dbqor3", or empty when the file has fewer lines.
    wxString ReadStateLine(size_t n) const;
    // Every line of "dbqor3" in order (empty when unreadable).
    std::vector<wxString> ReadAllStateLines() const;

    // --- what the program does with them ----------------------------------
    bool PasswordIsSet() const;
    // Creates the data folder and the three files with the password, hint
    // and default options; "dbqor3" is written last, so a failed set-up never
    // counts as done. Reports the first write that failed.
    Failure FirstRunSetup(const wxString& password, const wxString& hint, const std::tm& today);
    // On a correct password returns the master password (EncodeText of it).
    std::optional<wxString> CheckPassword(const wxString& typed) const;
    // The login: keeps the day stamp current, then checks the typed password.
    LoginResult Login(const wxString& typed, const std::tm& today);
    // Replaces the password line and the hint. `masterOut` gets the new master
    // password once the password line is written, and is left alone otherwise.
    Failure ChangePassword(const wxString& newPassword, const wxString& hint, wxString& masterOut);
    wxString ReadHint() const;
    StoredFlags LoadFlags() const;
    Failure WriteOptions(const Options& options);
    Failure WriteSelectionMode(bool fileMode);
    bool StoredEncryptFileName() const { return IsOn(ReadStateLine(kEncryptFileNameLine)); }
    // Rewrites the day marker and stamp when `today` differs from the stamp.
    // `rewritten` tells whether anything was written.
    Failure CheckDayStamp(const std::tm& today, bool* rewritten = nullptr);

private:
    StatePaths m_paths;
};

// The string kept on the password line: EncodeText of an Argon2id string;
// nullopt when the hash cannot be made (no memory for Argon2id).
std::optional<wxString> HashPasswordLine(const wxString& password);
bool VerifyPasswordLine(const wxString& line, const wxString& typed);

} // namespace zel
