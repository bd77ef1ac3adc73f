// The program's message catalogue in the user's language. The language is
// the one gettext would pick: LANGUAGE, then LC_ALL, LC_MESSAGES, LANG;
// without a catalogue for it the texts stay English.
#pragma once

#include <wx/string.h>
#include <wx/translation.h>

#include <vector>

namespace zel {

// The catalogue's domain: po/<lang>.po becomes <lang>/LC_MESSAGES/zelmora.mo.
inline constexpr char kCatalogueName[] = "zelmora";

// Where the catalogues of a program in `executableFolder` are: locale/ in
// the build tree (binaries in bin/ beside it), then the installed locale
// folder (/usr/share/locale). The toolkit's own folders come after.
std::vector<wxString> CatalogueFolders(const wxString& executableFolder);

// The folder of the running executable, or empty when it cannot be told.
wxString ExecutableFolder();

// Installs the translations for the life of this object: the program's
// catalogue and, with `toolkitToo`, the toolkit's own (standard buttons and
// dialogs). Texts marked with _() are translated from then on.
class Translations {
public:
    Translations(const wxString& executableFolder, bool toolkitToo);
    ~Translations();
    Translations(const Translations&) = delete;
    Translations& operator=(const Translations&) = delete;

    // The language whose catalogue was loaded ("de"), or empty for English.
    const wxString& Language() const { return m_language; }

private:
    wxString m_language;
};

} // namespace zel
