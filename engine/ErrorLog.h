// Append-only log of key and cipher failures, for support; never shown.
#pragma once

#include <wx/string.h>

namespace zel {

// Folder name of the error log under the common data folder.
inline constexpr char kErrorLogFolder[] = "ZelmoraFileEncryption";
inline constexpr char kErrorLogFile[] = "ErrorFunctionLogs.txt";

// Appends CR LF, 75 hyphens, CR LF and the message to the named file in the
// log folder. The message is written as given (no formatting), and any
// failure of the log itself is silent.
void WriteErrorLog(const wxString& fileName, const wxString& message);

} // namespace zel
