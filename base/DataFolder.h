// Where the program keeps its state: the user's XDG data home stands in for
// the shared program-data folder.
#pragma once

#include <wx/string.h>

namespace zel {

// $XDG_DATA_HOME, else ~/.local/share, without a trailing separator. Empty
// when neither can be determined.
wxString GetCommonDataFolder();

// Data folder for an application name: <data home>/<name>.
wxString DataFolderFor(const wxString& applicationName);

} // namespace zel
