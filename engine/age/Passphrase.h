// Small age files made and opened whole in memory with a passphrase (one
// scrypt stanza): an identity file kept under a password, as `age -p` makes
// it and `age -d` opens it.
#pragma once

#include "base/Secrets.h"

#include <string>
#include <string_view>

namespace zel::age {

// An age file with one scrypt stanza holding `plain`; empty when it cannot
// be made (no memory for scrypt, libsodium cannot start).
std::string SealWithPassphrase(std::string_view plain, std::string_view passphrase, int workFactor);

enum class PassphraseOpen { Ok, WrongPassphrase, NotPassphraseFile, Damaged, NoResources };
// Opens a binary or armored age file made with a passphrase into `plain`.
PassphraseOpen OpenWithPassphrase(std::string_view file, std::string_view passphrase, SecretString& plain);

} // namespace zel::age
