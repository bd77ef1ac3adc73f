// Settings beyond the state files (the strong format, the last folder used,
// window preferences): one small file "preferences" in the data folder,
// "key=value" lines in UTF-8, readable by its owner only. The state files
// keep their layout; nothing of theirs is kept here.
#pragma once

#include "base/Failure.h"

#include <wx/string.h>

#include <map>
#include <string>

namespace zel {

inline constexpr char kPreferencesFile[] = "preferences";
// Keys.
inline constexpr char kPrefStrongFormat[] = "strong-format";   // "1" or "0" (see Preferences::Switch)
inline constexpr char kPrefLastFolder[] = "last-folder";
// The public key of the user's own key once one was made (age1...): a
// missing identity.age is then an error, never a reason to make another.
inline constexpr char kPrefOwnPublicKey[] = "own-public-key";

class Preferences {
public:
    // A yes/no value as a hand-edited file may hold it.
    enum class Switch {
        Missing,   // no such key
        On,        // 1, true, yes (any case, spaces around allowed)
        Off,       // 0, false, no
        Unknown,   // anything else: not guessed at
    };

    explicit Preferences(wxString path) : m_path(std::move(path)) {}
    // <data folder>/preferences
    static wxString PathIn(const wxString& dataFolder);

    // Reads the file; a missing file is no failure (every key has its
    // default then). Only a regular file is read, never through a link nor
    // a FIFO's wait for a writer; one larger than kMaxBytes is refused.
    Failure Load();
    // Takes the values from the file's bytes: "key=value" lines ending in
    // LF or CRLF, blanks around the key and before the value ignored, lines
    // without a key skipped.
    void Parse(const std::string& bytes);
    // The bytes Save writes.
    std::string Serialize() const;
    // Writes the file whole, replacing it only once the new one is complete.
    Failure Save() const;

    wxString Get(const wxString& key, const wxString& fallback = wxString()) const;
    Switch GetSwitch(const wxString& key) const;
    // On or Off as set; `fallback` when missing or not understood.
    bool GetBool(const wxString& key, bool fallback) const;
    void Set(const wxString& key, const wxString& value);
    void SetBool(const wxString& key, bool value) { Set(key, value ? "1" : "0"); }

    static constexpr size_t kMaxBytes = 64 * 1024;

    const std::map<wxString, wxString>& Values() const { return m_values; }

private:
    wxString m_path;
    std::map<wxString, wxString> m_values;
};

// "Use Strong Encryption" as the preferences file gives it. Unknown where
// the file exists but cannot be read or holds a value that is neither on
// nor off: then no format is chosen for the user.
enum class StrongSetting { Off, On, Unknown };

struct StrongSettingRead {
    StrongSetting setting = StrongSetting::Off;
    Failure failure;   // why it is Unknown
};

StrongSettingRead ReadStrongSetting(const wxString& preferencesPath);

} // namespace zel
