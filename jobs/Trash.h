// Moving a file to the desktop's trash, where it can be restored from.
#pragma once

#include "base/Failure.h"

#include <wx/string.h>

namespace zel {

// Nothing when the file is now in the trash; otherwise why not, and the file
// is where it was.
Failure MoveToTrash(const wxString& path);

} // namespace zel
