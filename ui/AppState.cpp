/*
 * Defines the values shared by the windows of the program, with their defaults, and the functions
 * that fill them. ResolveFolders has to run before LoadStrongFormatSetting, because the
 * preferences path is built from statePaths.
 */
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
StrongSetting strongFormat = StrongSetting::Off;
bool settingsChanged = false;

void ResolveFolders(const wxString& executablePath, const wxString& applicationName)
{
    // "/opt/x/prog" gives "/opt/x"; a path without a slash gives an empty folder.
    applicationFolder = executablePath.BeforeLast('/');
    statePaths = StatePaths::ForDataFolder(DataFolderFor(applicationName));
}

void ApplyFlags(const StoredFlags& flags)
{
    // Copies the flags one by one into the globals; strongFormat is not among them and is loaded
    // separately.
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
    const StrongSettingRead read = ReadStrongSetting(PreferencesPath());
    if (read.failure)
        wxLogError("%s", read.failure.Describe());
    // Taken over after a failure too, so the value from an earlier read does not linger.
    strongFormat = read.setting;
}

} // namespace zel
