// Process-wide values of the windowed program. Read and written on the UI
// thread only; a job gets its own copies in its JobContext.
#pragma once

#include "base/Product.h"
#include "store/Preferences.h"
#include "store/StateStore.h"

#include <wx/string.h>

namespace zel {

// Folder of the running executable: icon, pictures and help pages.
extern wxString applicationFolder;
// Data folder and the three state-file paths.
extern StatePaths statePaths;
// EncodeText of the typed password; empty until a login.
extern wxString masterPassword;
// What Encrypt or Decrypt was pressed on, copied from the path field.
extern wxString currentSelectionPath;

extern bool fileMode;
extern bool deleteOriginalAfterEncryption;
extern bool deleteEncryptedAfterDecryption;
extern bool encryptFileName;
// "Use Strong Encryption (age format)", kept in the preferences file;
// Unknown when the file could not tell, and each encryption then asks.
extern StrongSetting strongFormat;
// True once the settings dialog has an unsaved change.
extern bool settingsChanged;

// Fills applicationFolder and statePaths for this executable.
void ResolveFolders(const wxString& executablePath, const wxString& applicationName);

// Current options as the jobs see them.
inline Options CurrentOptions()
{
    return {deleteOriginalAfterEncryption, deleteEncryptedAfterDecryption, encryptFileName};
}
void ApplyFlags(const StoredFlags& flags);
// The preferences file of this run's data folder.
wxString PreferencesPath();
// Reads "Use Strong Encryption" from the preferences; a file that cannot be
// read, or a value that is neither on nor off, is logged and the setting
// left Unknown.
void LoadStrongFormatSetting();

} // namespace zel
