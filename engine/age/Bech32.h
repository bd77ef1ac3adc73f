// Bech32 (BIP 173, the original checksum, not bech32m) as age spells its
// keys: "age1…" recipients and "AGE-SECRET-KEY-1…" identities. Unlike
// BIP 173 there is no 90-character limit, since age's longer key types
// (post-quantum recipients, plugins) go past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel::age {

// A string past this is refused before any work; the longest keys age
// knows are about 2,000 characters.
constexpr size_t kMaxBech32Chars = 8192;

// `hrp` in the case it is to be written (all lower or all upper case);
// the data part follows its case.
std::string Bech32Encode(std::string_view hrp, const uint8_t* data, size_t size);

// Decodes `text` into its human-readable part, as written, and its bytes.
// False for mixed case, characters outside 33..126, no separator, an empty
// human-readable part, a data part shorter than the checksum, a wrong
// checksum, or padding bits that are not zero or make a whole character.
bool Bech32Decode(std::string_view text, std::string& hrp, std::vector<uint8_t>& data);

} // namespace zel::age
