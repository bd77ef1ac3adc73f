// Whether a decrypted file looks like what its name says. A wrong password
// cannot be seen in the encrypted file, but it turns a PDF, a picture or a
// text into noise without a signature; that much can be told.
#pragma once

#include <wx/string.h>

namespace zel {

enum class ContentVerdict {
    Unknown,    // the name says nothing checkable, or the file could not be read
    Matches,
    Mismatch,   // the name promises a kind the content does not have
};

struct ContentCheck {
    ContentVerdict verdict = ContentVerdict::Unknown;
    wxString expected;   // what the name promises, e.g. "a PDF document"
};

// Looks at the first bytes of the file (with libmagic) and compares what
// they are with what the file's extension promises. An empty file matches
// any name.
ContentCheck CheckContentAgainstName(const wxString& path);

} // namespace zel
