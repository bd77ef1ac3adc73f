// The X25519 recipient type: "-> X25519 <ephemeral share>" with the file
// key wrapped under a key agreed with the recipient's public key. Keys are
// spelled as age spells them: "age1…" public, "AGE-SECRET-KEY-1…" secret.
#pragma once

#include "engine/age/Recipients.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel::age {

constexpr size_t kX25519Bytes = 32;
inline constexpr std::string_view kX25519Type = "X25519";
inline constexpr std::string_view kX25519Label = "age-encryption.org/v1/X25519";

class X25519Recipient final : public Recipient {
public:
    explicit X25519Recipient(const uint8_t publicKey[kX25519Bytes]);
    // An "age1…" key, lower case, with a valid checksum and 32 bytes; else nothing.
    static std::optional<X25519Recipient> Parse(std::string_view text);

    [[nodiscard]] bool Wrap(const uint8_t fileKey[kFileKeyBytes], Stanza& stanza) const override;
    std::string String() const;   // "age1…"

private:
    std::array<uint8_t, kX25519Bytes> m_public{};
};

class X25519Identity final : public Identity {
public:
    explicit X25519Identity(const uint8_t secretKey[kX25519Bytes]);
    X25519Identity(const X25519Identity& other);
    X25519Identity& operator=(const X25519Identity& other);
    ~X25519Identity() override;
    // An "AGE-SECRET-KEY-1…" key, upper case, 32 bytes; else nothing.
    static std::optional<X25519Identity> Parse(std::string_view text);
    // A new key from the system's generator; nothing when libsodium cannot start.
    static std::optional<X25519Identity> Generate();

    // Every X25519 stanza must have exactly one argument, the canonical
    // base64 of 32 bytes, and a 32-byte body; one that breaks this, or
    // whose share gives an all-zero secret, makes the header Malformed.
    UnwrapStatus Check(const std::vector<Stanza>& stanzas) const override;
    UnwrapStatus Unwrap(const std::vector<Stanza>& stanzas, uint8_t fileKey[kFileKeyBytes]) const override;

    X25519Recipient PublicKey() const;
    std::string String() const;   // "AGE-SECRET-KEY-1…": a secret, for the identity file only

private:
    std::array<uint8_t, kX25519Bytes> m_secret{};
};

// The shared parts, which ssh-ed25519 uses with its own label. Wrap: a fresh
// ephemeral key against `theirPublic`, the wrap key from HKDF(shared secret,
// salt = share || theirPublic, label). `tweak`, when given, is applied to
// the shared secret as a scalar (X25519(tweak, secret)) first.
bool WrapToX25519(const uint8_t theirPublic[kX25519Bytes], std::string_view label, const uint8_t* tweak,
                  const uint8_t fileKey[kFileKeyBytes], uint8_t share[kX25519Bytes],
                  uint8_t body[kFileKeyBytes + kTagBytes]);
// Unwrap: the other side. Malformed when the secret is all zero (a
// low-order share), WrongKey when the body does not open.
UnwrapStatus UnwrapFromX25519(const uint8_t secret[kX25519Bytes], const uint8_t ourPublic[kX25519Bytes],
                              std::string_view label, const uint8_t* tweak, const uint8_t share[kX25519Bytes],
                              const uint8_t body[kFileKeyBytes + kTagBytes], uint8_t fileKey[kFileKeyBytes]);

} // namespace zel::age
