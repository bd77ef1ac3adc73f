#include "base/DataFolder.h"

#include "base/FileSystem.h"

#include <cstdlib>
#include <string>

namespace zel {

wxString GetCommonDataFolder()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {   // relative values are invalid and ignored
        std::string folder = fs::path(xdg).lexically_normal().string();
        while (!folder.empty() && folder.back() == '/')
            folder.pop_back();   // "/" itself becomes "", so joins give "/name"
        return FromFsPath(fs::path(folder));
    }
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return FromFsPath(fs::path(home) / ".local" / "share");
    return wxString();
}

wxString DataFolderFor(const wxString& applicationName)
{
    return GetCommonDataFolder() + "/" + applicationName;
}

} // namespace zel
