// Reversible, keyless text encoding used for the state files, the master
// password and disguised file names. Base64-shaped, with our own alphabet.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

// Fixed for ever: state files, keys and disguised names depend on this order.
inline constexpr char kScrambleAlphabet[] =
    "cAItl5f3YxQbRiZeMXoJ2d1WOqgUSw9NyvmG78-ah6ksnuHBzpDj0+FrKPC4EVTL";

std::string EncodeBytes(const unsigned char* data, uint32_t length);
std::string DecodeBytes(std::string_view encoded);

// Wide text in and out; the bytes underneath are UTF-8 whatever the locale.
wxString EncodeText(const wxString& text);
wxString DecodeText(const wxString& encoded);

// UTF-8 helpers that never depend on the C locale. Invalid input becomes
// U+FFFD instead of vanishing; text stops at the first zero character
// unless `stopAtZero` is false (whole files keep every byte).
std::string ToUtf8(const wxString& text, bool stopAtZero = true);
wxString FromUtf8Lenient(std::string_view bytes, bool stopAtZero = true);
// UTF-16 code units of the text (surrogate pairs beyond the BMP).
std::u16string ToUtf16(const wxString& text);

} // namespace zel
