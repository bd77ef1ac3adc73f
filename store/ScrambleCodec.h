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

} // namespace zel
