// Settings beyond the state files (the strong format, the last folder used,
// window preferences): one small file "preferences" in the data folder,
// "key=value" lines in UTF-8, readable by its owner only. The state files
// keep their layout; nothing of theirs is kept here.
#pragma once

#include "base/Failure.h"

#include <wx/string.h>

#include <map>

namespace zel {

inline constexpr char kPreferencesFile[] = "preferences";
// Keys.
inline constexpr char kPrefStrongFormat[] = "strong-format";   // "1" or "0"
inline constexpr char kPrefLastFolder[] = "last-folder";

class Preferences {
public:
    explicit Preferences(wxString path) : m_path(std::move(path)) {}
    // <data folder>/preferences
    static wxString PathIn(const wxString& dataFolder);

    // Reads the file; a missing file is no failure (every key has its
    // default then). A file larger than kMaxBytes is refused as damaged.
    Failure Load();
    // Writes the file whole, replacing it only once the new one is complete.
    Failure Save() const;

    wxString Get(const wxString& key, const wxString& fallback = wxString()) const;
    bool GetBool(const wxString& key, bool fallback) const;
    void Set(const wxString& key, const wxString& value);
    void SetBool(const wxString& key, bool value) { Set(key, value ? "1" : "0"); }

    static constexpr size_t kMaxBytes = 64 * 1024;

private:
    wxString m_path;
    std::map<wxString, wxString> m_values;
};

} // namespace zel
