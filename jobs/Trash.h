// Moving a file to the desktop's trash, where it can be restored from.
#pragma once

#include <wx/string.h>

namespace zel {

// True when the file is now in the trash; otherwise `reason` says why not
// and the file is where it was.
bool MoveToTrash(const wxString& path, wxString* reason);

} // namespace zel
