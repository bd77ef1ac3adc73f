// The ssh-ed25519 recipient type: "-> ssh-ed25519 <tag> <share>", an X25519
// agreement with the Ed25519 key turned into its X25519 form, tweaked by a
// value only the SSH public key gives. The tag (the first 4 bytes of the
// SHA-256 of the key's wire form) picks out the stanza meant for a key.
#pragma once

#include "engine/age/Recipients.h"
#include "engine/age/X25519.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::age {

inline constexpr std::string_view kSshEd25519Type = "ssh-ed25519";
inline constexpr std::string_view kSshEd25519Label = "age-encryption.org/v1/ssh-ed25519";
constexpr size_t kSshTagBytes = 4;
// The wire form of an ssh-ed25519 public key: string "ssh-ed25519", string key.
constexpr size_t kSshWireBytes = 4 + 11 + 4 + 32;

// The SSH wire form of an Ed25519 public key.
std::array<uint8_t, kSshWireBytes> SshWireKey(const uint8_t ed25519Public[32]);

class SshEd25519Recipient final : public Recipient {
public:
    // An authorized_keys line "ssh-ed25519 <base64> [comment]": the base64
    // canonical, its wire form exactly one ssh-ed25519 key, and the key a
    // valid Ed25519 point. Nothing otherwise.
    static std::optional<SshEd25519Recipient> Parse(std::string_view line);
    static std::optional<SshEd25519Recipient> FromPublic(const uint8_t ed25519Public[32]);
    [[nodiscard]] bool Wrap(const uint8_t fileKey[kFileKeyBytes], Stanza& stanza) const override;

private:
    SshEd25519Recipient() = default;
    std::array<uint8_t, kSshWireBytes> m_wire{};
    std::array<uint8_t, kX25519Bytes> m_curve{};
};

class SshEd25519Identity final : public Identity {
public:
    SshEd25519Identity(const SshEd25519Identity& other);
    SshEd25519Identity& operator=(const SshEd25519Identity& other);
    ~SshEd25519Identity() override;

    enum class ParseStatus { Ok, Malformed, Encrypted, OtherType };
    // An OpenSSH private key file ("-----BEGIN OPENSSH PRIVATE KEY-----")
    // holding one unencrypted ssh-ed25519 key whose public half matches.
    static ParseStatus Parse(std::string_view text, std::optional<SshEd25519Identity>& out);

    // Each ssh-ed25519 stanza must have two arguments (a 4-byte tag and a
    // 32-byte share, canonical base64) and a 32-byte body.
    UnwrapStatus Check(const std::vector<Stanza>& stanzas) const override;
    UnwrapStatus Unwrap(const std::vector<Stanza>& stanzas, uint8_t fileKey[kFileKeyBytes]) const override;

private:
    SshEd25519Identity() = default;
    std::array<uint8_t, kSshWireBytes> m_wire{};
    std::array<uint8_t, kX25519Bytes> m_curvePublic{};
    std::array<uint8_t, kX25519Bytes> m_curveSecret{};
};

} // namespace zel::age
