// A message for the user as the core words it; each front end shows it its
// own way (a message box, a line on standard output or error).
#pragma once

#include <wx/string.h>

namespace zel {

enum class MessageKind { Information, Warning, Error };

struct Notice {
    wxString text;
    MessageKind kind = MessageKind::Information;
};

} // namespace zel
