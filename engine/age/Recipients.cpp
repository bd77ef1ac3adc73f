#include "engine/age/Recipients.h"

#include "base/Secrets.h"
#include "engine/age/Scrypt.h"

#include <sodium.h>

#include <cstring>
#include <string>

namespace zel::age {
namespace {

constexpr std::string_view kScryptType = "scrypt";
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";

// Secret bytes on the stack, wiped on every path.
template <size_t N>
struct Secret {
    uint8_t bytes[N] = {};
    ~Secret() { sodium_memzero(bytes, N); }
};

bool ParseWorkFactor(std::string_view text, int& workFactor)
{
    if (text.empty() || text[0] < '1' || text[0] > '9')
        return false;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        if (value < 1000)   // anything past this is far too high; stop growing
            value = value * 10 + (c - '0');
    }
    workFactor = static_cast<int>(value);
    return true;
}

struct ScryptStanza {
    uint8_t salt[kSaltBytes];
    int workFactor = 0;
    const uint8_t* wrappedKey = nullptr;
};

UnwrapStatus FindScrypt(const std::vector<Stanza>& stanzas, ScryptStanza& out)
{
    bool mine = false;
    for (const Stanza& s : stanzas)
        mine = mine || s.type == kScryptType;
    if (!mine)
        return UnwrapStatus::NotMine;
    // Alone: a file that opens with a passphrase then comes only from
    // someone who knew it, as age promises.
    if (stanzas.size() != 1)
        return UnwrapStatus::Malformed;
    const Stanza& s = stanzas.front();
    if (s.args.size() != 2 || !DecodeBase64(s.args[0], out.salt, kSaltBytes) ||
        !ParseWorkFactor(s.args[1], out.workFactor) || s.body.size() != kWrappedKeyBytes)
        return UnwrapStatus::Malformed;
    if (out.workFactor > kMaxWorkFactor)
        return UnwrapStatus::WorkFactorTooHigh;
    out.wrappedKey = s.body.data();
    return UnwrapStatus::Ok;
}

// False when the memory for it could not be had, or `progress` cancelled it.
bool DeriveWrapKey(std::string_view passphrase, const uint8_t salt[kSaltBytes], int workFactor,
                   uint8_t wrapKey[kKeyBytes], WorkCounters* progress = nullptr)
{
    if (workFactor < 1 || workFactor > kMaxWorkFactor)
        return false;
    uint8_t labelled[kScryptLabel.size() + kSaltBytes];
    std::memcpy(labelled, kScryptLabel.data(), kScryptLabel.size());
    std::memcpy(labelled + kScryptLabel.size(), salt, kSaltBytes);
    return Scrypt(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(), labelled,
                  sizeof labelled, workFactor, 8, 1, wrapKey, kKeyBytes, progress);
}

constexpr uint8_t kZeroNonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES] = {};

} // namespace

size_t HeaderSize(int workFactor)
{
    const size_t digits = std::to_string(workFactor).size();
    const size_t saltChars = 22, bodyChars = 43, macChars = 43;   // unpadded base64
    // version, "-> scrypt <salt> <n>", the body line, "--- <mac>"
    return kVersionLine.size() + (3 + kScryptType.size() + 1 + saltChars + 1 + digits + 1) + (bodyChars + 1) +
           (4 + macChars + 1);
}

bool ScryptRecipient::Wrap(const uint8_t fileKey[kFileKeyBytes], Stanza& stanza) const
{
    uint8_t salt[kSaltBytes];
    Secret<kKeyBytes> wrapKey;
    if (!RandomBytes(salt, sizeof salt) || !DeriveWrapKey(m_passphrase, salt, m_workFactor, wrapKey.bytes))
        return false;
    stanza.type = kScryptType;
    stanza.args = {EncodeBase64(salt, sizeof salt), std::to_string(m_workFactor)};
    stanza.body.assign(kWrappedKeyBytes, 0);
    unsigned long long tagSize = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(stanza.body.data(), stanza.body.data() + kFileKeyBytes,
                                                       &tagSize, fileKey, kFileKeyBytes, nullptr, 0, nullptr,
                                                       kZeroNonce, wrapKey.bytes);
    return true;
}

int ScryptWorkFactor(const std::vector<Stanza>& stanzas)
{
    ScryptStanza found;
    return FindScrypt(stanzas, found) == UnwrapStatus::Ok ? found.workFactor : 0;
}

UnwrapStatus ScryptIdentity::Check(const std::vector<Stanza>& stanzas) const
{
    ScryptStanza found;
    return FindScrypt(stanzas, found);
}

UnwrapStatus ScryptIdentity::Unwrap(const std::vector<Stanza>& stanzas, uint8_t fileKey[kFileKeyBytes]) const
{
    ScryptStanza found;
    const UnwrapStatus status = FindScrypt(stanzas, found);
    if (status != UnwrapStatus::Ok)
        return status;
    Secret<kKeyBytes> wrapKey;
    if (!EnsureCrypto())
        return UnwrapStatus::NoResources;
    if (!DeriveWrapKey(m_passphrase, found.salt, found.workFactor, wrapKey.bytes, m_progress))
        return m_progress && m_progress->CancelRequested() ? UnwrapStatus::Cancelled : UnwrapStatus::NoResources;
    const uint8_t* wrapped = found.wrappedKey;
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(fileKey, nullptr, wrapped, kFileKeyBytes,
                                                           wrapped + kFileKeyBytes, nullptr, 0, kZeroNonce,
                                                           wrapKey.bytes) != 0)
        return UnwrapStatus::WrongKey;
    return UnwrapStatus::Ok;
}

} // namespace zel::age
