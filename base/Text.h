// UTF-8 and UTF-16 conversions of wide text that never depend on the C locale.
#pragma once

#include <wx/string.h>
#include <wx/translation.h>

#include <string>
#include <string_view>

namespace zel {

// Invalid input becomes U+FFFD instead of vanishing; text stops at the first
// zero character unless `stopAtZero` is false (whole files keep every byte).
std::string ToUtf8(const wxString& text, bool stopAtZero = true);
wxString FromUtf8Lenient(std::string_view bytes, bool stopAtZero = true);
// UTF-16 code units of the text (surrogate pairs beyond the BMP).
std::u16string ToUtf16(const wxString& text);

// File names are bytes, and not every name is valid UTF-8. These two keep
// every name exactly: valid UTF-8 becomes its characters, and each byte of
// an invalid sequence becomes the private-use character U+100000 + byte (as
// do the bytes of a valid encoding of U+100000..U+1000FF itself, so the
// mapping is one-to-one both ways).
std::string ToNameBytes(const wxString& name);
wxString FromNameBytes(std::string_view bytes);
// True when the bytes are valid UTF-8.
bool IsValidUtf8(std::string_view bytes);

// The translation of a text written in UTF-8 beyond ASCII (an ellipsis):
// _() reads its text in the locale's encoding, which the C locale cannot
// hold, and the text would come out empty. Mark it with wxTRANSLATE.
inline wxString TranslatedUtf8(const char* text)
{
    return wxGetTranslation(wxString::FromUTF8(text));
}

} // namespace zel
