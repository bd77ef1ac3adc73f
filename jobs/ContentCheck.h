// Whether a decrypted file in the legacy format can be right. A wrong
// password cannot be seen in the encrypted file, but it turns the data into
// noise: a PDF, a picture or a text loses its signature or its structure.
// Only that is refused; a file that is merely not what its name says was
// still decrypted with the right password.
#pragma once

#include <wx/string.h>

namespace zel {

enum class ContentVerdict {
    Unknown,    // the content cannot confirm the password (noise of a kind no name promises,
                // a file too short to tell), or the file could not be read
    Matches,    // the content could not come from a wrong password
    Mismatch,   // the name promises a kind the content contradicts beyond doubt
};

struct ContentCheck {
    ContentVerdict verdict = ContentVerdict::Unknown;
    // The untranslated sentence for a mismatch, naming the kind the name promises
    // ("%s ... does not look like a PDF document ..."); %s is the quoted file name.
    const char* mismatch = nullptr;
};

// Looks at the file's first 64 KiB (and, for zip archives, its end): the
// signature its extension promises, and whether the bytes are spread as
// evenly as noise. An empty file matches any name.
ContentCheck CheckContentAgainstName(const wxString& path);

} // namespace zel
