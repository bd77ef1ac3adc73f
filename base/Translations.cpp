#include "base/Translations.h"

#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/translation.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace zel {

std::vector<wxString> CatalogueFolders(const wxString& executableFolder)
{
    if (executableFolder.empty())
        return {};
    // The build tree puts the programs in bin/ and the catalogues in locale/ beside it.
    const wxString parent = wxFileName::DirName(executableFolder + "/..").GetPath();
    return {parent + "/locale", wxString::FromUTF8(ZEL_INSTALLED_LOCALE_DIR)};
}

namespace {

// As gettext: LANGUAGE counts only when the locale of messages (LC_ALL,
// else LC_MESSAGES, else LANG) is not the plain C locale, which asks for the
// untranslated texts.
bool WantsUntranslated()
{
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    return !locale || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0;
}

// The languages asked for, most wanted first, as gettext takes them: the
// list in LANGUAGE, then the locale of messages ("de_DE.UTF-8" asks for
// "de_DE", then "de").
std::vector<wxString> WantedLanguages()
{
    std::vector<wxString> wanted;
    auto add = [&wanted](wxString name) {
        name = name.BeforeFirst('.').BeforeFirst('@');
        if (name.empty())
            return;
        wanted.push_back(name);
        if (name.Contains("_"))
            wanted.push_back(name.BeforeFirst('_'));
    };
    if (const char* list = std::getenv("LANGUAGE"))
        for (const wxString& name : wxSplit(wxString::FromUTF8(list), ':', '\0'))
            add(name);
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            add(wxString::FromUTF8(value));
            break;
        }
    }
    return wanted;
}

} // namespace

wxString ExecutableFolder()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return wxString();
    return wxString::FromUTF8(self.parent_path().string());
}

Translations::Translations(const wxString& executableFolder, bool toolkitToo)
{
    // The toolkit keeps the lookup folders for the whole process and adds
    // each one once.
    for (const wxString& folder : CatalogueFolders(executableFolder))
        wxFileTranslationsLoader::AddCatalogLookupPathPrefix(folder);
    auto translations = std::make_unique<wxTranslations>();
    if (WantsUntranslated()) {
        wxTranslations::Set(translations.release());
        return;
    }
    // The first wanted language that has a catalogue, as gettext picks it
    // (the toolkit on its own lets LANG win over LANGUAGE).
    const wxArrayString available = translations->GetAvailableTranslations(kCatalogueName);
    for (const wxString& language : WantedLanguages()) {
        if (available.Index(language) != wxNOT_FOUND) {
            translations->SetLanguage(language);
            break;
        }
    }
    if (toolkitToo)
        translations->AddStdCatalog();
    // English is the language of the sources: no catalogue is needed for it.
    if (translations->AddCatalog(kCatalogueName, wxLANGUAGE_ENGLISH_US) && translations->IsLoaded(kCatalogueName))
        m_language = translations->GetBestTranslation(kCatalogueName, wxLANGUAGE_ENGLISH_US);
    // The toolkit owns the object from here on, until it is replaced below.
    wxTranslations::Set(translations.release());
}

Translations::~Translations()
{
    wxTranslations::Set(nullptr);
}

} // namespace zel
