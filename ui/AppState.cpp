#include "ui/AppState.h"

#include "base/DataFolder.h"
#include "store/Preferences.h"

#include <wx/log.h>

namespace zel {

wxString applicationFolder;
StatePaths statePaths;
wxString masterPassword;
wxString currentSelectionPath;
bool fileMode = true;
bool deleteOriginalAfterEncryption = false;
bool deleteEncryptedAfterDecryption = true;
bool encryptFileName = false;
bool strongFormat = false;
bool settingsChanged = false;

void ResolveFolders(const wxString& executablePath, const wxString& applicationName)
{
    applicationFolder = executablePath.BeforeLast('/');
    statePaths = StatePaths::ForDataFolder(DataFolderFor(applicationName));
}

void ApplyFlags(const StoredFlags& flags)
{
    deleteOriginalAfterEncryption = flags.options.deleteOriginalAfterEncryption;
    deleteEncryptedAfterDecryption = flags.options.deleteEncryptedAfterDecryption;
    encryptFileName = flags.options.encryptFileName;
    fileMode = flags.fileMode;
}

wxString PreferencesPath()
{
    return Preferences::PathIn(statePaths.dataFolder);
}

void LoadStrongFormatSetting()
{
    Preferences prefs(PreferencesPath());
    if (const Failure failed = prefs.Load())
        wxLogError("%s", failed.Describe());
    strongFormat = prefs.GetBool(kPrefStrongFormat, false);
}

} // namespace zel
