// Where the program keeps its state: the user's XDG data home stands in for
// the shared program-data folder.
#pragma once

#include <wx/string.h>

namespace zel {

// $XDG_DATA_HOME when it is an absolute path other than "/", else
// <home>/.local/share, without a trailing separator. The home is $HOME when
// that is absolute, else the account's home in the password database. Empty
// when there is none: callers refuse to run then, rather than keep their
// state at the root of the file system.
wxString GetCommonDataFolder();

// Data folder for an application name: <data home>/<name>; empty when the
// data home cannot be determined.
wxString DataFolderFor(const wxString& applicationName);

} // namespace zel
