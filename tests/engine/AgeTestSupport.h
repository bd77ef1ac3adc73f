// Helpers the age test files share.
#pragma once

#include "engine/age/Armor.h"

#include <sodium.h>

#include <cstdint>
#include <string>

namespace zel::test {

inline const std::string kAgePassword = u8"Zelmora-pässwörd-密码-🔑";

inline const uint8_t* Bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Armor made apart from ArmorEncoder, with any line end, so each can be
// checked against the other.
inline std::string ArmorText(const std::string& binary, const char* eol = "\n")
{
    std::string b64(sodium_base64_ENCODED_LEN(binary.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), Bytes(binary), binary.size(), sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.size() - 1);   // its terminating NUL
    std::string out = std::string(zel::age::kArmorBegin) + eol;
    for (size_t i = 0; i < b64.size(); i += 64)
        out += b64.substr(i, 64) + eol;
    return out + std::string(zel::age::kArmorEnd) + eol;
}

} // namespace zel::test
