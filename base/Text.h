// UTF-8 and UTF-16 conversions of wide text that never depend on the C locale.
#pragma once

#include <wx/string.h>

#include <string>
#include <string_view>

namespace zel {

// Invalid input becomes U+FFFD instead of vanishing; text stops at the first
// zero character unless `stopAtZero` is false (whole files keep every byte).
std::string ToUtf8(const wxString& text, bool stopAtZero = true);
wxString FromUtf8Lenient(std::string_view bytes, bool stopAtZero = true);
// UTF-16 code units of the text (surrogate pairs beyond the BMP).
std::u16string ToUtf16(const wxString& text);

} // namespace zel
