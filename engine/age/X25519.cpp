#include "engine/age/X25519.h"

#include "base/Secrets.h"
#include "engine/age/Bech32.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace zel::age {
namespace {

constexpr std::string_view kPublicHrp = "age";
constexpr std::string_view kSecretHrp = "AGE-SECRET-KEY-";
constexpr uint8_t kZeroNonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES] = {};

template <size_t N>
struct Secret {
    uint8_t bytes[N] = {};
    ~Secret() { sodium_memzero(bytes, N); }
};

// The shared secret, tweaked when asked; false when it is all zero, which
// libsodium reports for low-order points.
bool Agree(const uint8_t secret[kX25519Bytes], const uint8_t point[kX25519Bytes], const uint8_t* tweak,
           uint8_t shared[kX25519Bytes])
{
    if (crypto_scalarmult(shared, secret, point) != 0)
        return false;
    if (!tweak)
        return true;
    Secret<kX25519Bytes> plain;
    std::memcpy(plain.bytes, shared, kX25519Bytes);
    return crypto_scalarmult(shared, tweak, plain.bytes) == 0;
}

void WrapKey(const uint8_t shared[kX25519Bytes], const uint8_t share[kX25519Bytes],
             const uint8_t recipient[kX25519Bytes], std::string_view label, uint8_t key[kKeyBytes])
{
    uint8_t salt[2 * kX25519Bytes];
    std::memcpy(salt, share, kX25519Bytes);
    std::memcpy(salt + kX25519Bytes, recipient, kX25519Bytes);
    HkdfSha256(shared, kX25519Bytes, salt, sizeof salt, label, key);
}

// Where the X25519 stanzas of a header fail their rules.
UnwrapStatus CheckStanzas(const std::vector<Stanza>& stanzas)
{
    bool mine = false;
    for (const Stanza& s : stanzas) {
        if (s.type != kX25519Type)
            continue;
        mine = true;
        uint8_t share[kX25519Bytes];
        if (s.args.size() != 1 || !DecodeBase64(s.args[0], share, sizeof share) ||
            s.body.size() != kFileKeyBytes + kTagBytes)
            return UnwrapStatus::Malformed;
    }
    return mine ? UnwrapStatus::Ok : UnwrapStatus::NotMine;
}

} // namespace

bool WrapToX25519(const uint8_t theirPublic[kX25519Bytes], std::string_view label, const uint8_t* tweak,
                  const uint8_t fileKey[kFileKeyBytes], uint8_t share[kX25519Bytes],
                  uint8_t body[kFileKeyBytes + kTagBytes])
{
    Secret<kX25519Bytes> ephemeral, shared;
    Secret<kKeyBytes> key;
    if (!RandomBytes(ephemeral.bytes, kX25519Bytes) || crypto_scalarmult_base(share, ephemeral.bytes) != 0 ||
        !Agree(ephemeral.bytes, theirPublic, tweak, shared.bytes))
        return false;
    WrapKey(shared.bytes, share, theirPublic, label, key.bytes);
    unsigned long long tagSize = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(body, body + kFileKeyBytes, &tagSize, fileKey, kFileKeyBytes,
                                                       nullptr, 0, nullptr, kZeroNonce, key.bytes);
    return true;
}

UnwrapStatus UnwrapFromX25519(const uint8_t secret[kX25519Bytes], const uint8_t ourPublic[kX25519Bytes],
                              std::string_view label, const uint8_t* tweak, const uint8_t share[kX25519Bytes],
                              const uint8_t body[kFileKeyBytes + kTagBytes], uint8_t fileKey[kFileKeyBytes])
{
    if (!EnsureCrypto())
        return UnwrapStatus::NoResources;
    Secret<kX25519Bytes> shared;
    Secret<kKeyBytes> key;
    if (!Agree(secret, share, tweak, shared.bytes))
        return UnwrapStatus::Malformed;
    WrapKey(shared.bytes, share, ourPublic, label, key.bytes);
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(fileKey, nullptr, body, kFileKeyBytes,
                                                           body + kFileKeyBytes, nullptr, 0, kZeroNonce,
                                                           key.bytes) != 0)
        return UnwrapStatus::WrongKey;
    return UnwrapStatus::Ok;
}

X25519Recipient::X25519Recipient(const uint8_t publicKey[kX25519Bytes])
{
    std::memcpy(m_public.data(), publicKey, kX25519Bytes);
}

std::optional<X25519Recipient> X25519Recipient::Parse(std::string_view text)
{
    std::string hrp;
    std::vector<uint8_t> data;
    if (!Bech32Decode(text, hrp, data) || hrp != kPublicHrp || data.size() != kX25519Bytes)
        return std::nullopt;
    return X25519Recipient(data.data());
}

bool X25519Recipient::Wrap(const uint8_t fileKey[kFileKeyBytes], Stanza& stanza) const
{
    uint8_t share[kX25519Bytes];
    std::vector<uint8_t> body(kFileKeyBytes + kTagBytes);
    if (!WrapToX25519(m_public.data(), kX25519Label, nullptr, fileKey, share, body.data()))
        return false;
    stanza.type = kX25519Type;
    stanza.args = {EncodeBase64(share, sizeof share)};
    stanza.body = std::move(body);
    return true;
}

std::string X25519Recipient::String() const
{
    return Bech32Encode(kPublicHrp, m_public.data(), m_public.size());
}

X25519Identity::X25519Identity(const uint8_t secretKey[kX25519Bytes])
{
    std::memcpy(m_secret.data(), secretKey, kX25519Bytes);
}

X25519Identity::X25519Identity(const X25519Identity& other) : Identity(), m_secret(other.m_secret) {}

X25519Identity& X25519Identity::operator=(const X25519Identity& other)
{
    m_secret = other.m_secret;
    return *this;
}

X25519Identity::~X25519Identity()
{
    sodium_memzero(m_secret.data(), m_secret.size());
}

std::optional<X25519Identity> X25519Identity::Parse(std::string_view text)
{
    std::string hrp;
    std::vector<uint8_t> data;
    const bool ok = Bech32Decode(text, hrp, data) && hrp == kSecretHrp && data.size() == kX25519Bytes;
    std::optional<X25519Identity> identity;
    if (ok)
        identity.emplace(data.data());
    sodium_memzero(data.data(), data.size());
    return identity;
}

std::optional<X25519Identity> X25519Identity::Generate()
{
    Secret<kX25519Bytes> secret;
    if (!RandomBytes(secret.bytes, kX25519Bytes))
        return std::nullopt;
    return X25519Identity(secret.bytes);
}

UnwrapStatus X25519Identity::Check(const std::vector<Stanza>& stanzas) const
{
    return CheckStanzas(stanzas);
}

UnwrapStatus X25519Identity::Unwrap(const std::vector<Stanza>& stanzas, uint8_t fileKey[kFileKeyBytes]) const
{
    const UnwrapStatus checked = CheckStanzas(stanzas);
    if (checked != UnwrapStatus::Ok)
        return checked;
    if (!EnsureCrypto())
        return UnwrapStatus::NoResources;
    uint8_t ourPublic[kX25519Bytes];
    crypto_scalarmult_base(ourPublic, m_secret.data());
    for (const Stanza& s : stanzas) {
        if (s.type != kX25519Type)
            continue;
        uint8_t share[kX25519Bytes];
        DecodeBase64(s.args[0], share, sizeof share);
        const UnwrapStatus status =
            UnwrapFromX25519(m_secret.data(), ourPublic, kX25519Label, nullptr, share, s.body.data(), fileKey);
        if (status != UnwrapStatus::WrongKey)
            return status;
    }
    return UnwrapStatus::WrongKey;
}

X25519Recipient X25519Identity::PublicKey() const
{
    uint8_t pub[kX25519Bytes];
    EnsureCrypto();
    crypto_scalarmult_base(pub, m_secret.data());
    return X25519Recipient(pub);
}

std::string X25519Identity::String() const
{
    return Bech32Encode(kSecretHrp, m_secret.data(), m_secret.size());
}

} // namespace zel::age
