// Passphrases of random words: easy to write down and to type, and with six
// words from 7,776 about 77 bits, far beyond what a person makes up.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string_view>

namespace zel {

constexpr size_t kPassphraseWords = 6;

// The EFF large word list (7,776 words), in its order.
size_t PassphraseWordCount();
std::string_view PassphraseWord(size_t index);

// `words` words drawn uniformly (libsodium's randombytes_uniform), joined by
// single spaces. EnsureCrypto() must have succeeded.
wxString GeneratePassphrase(size_t words = kPassphraseWords);

} // namespace zel
