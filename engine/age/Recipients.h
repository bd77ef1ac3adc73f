// Recipient types: a recipient wraps the file key into a stanza of its type,
// an identity finds a stanza of its type in a header and unwraps the file
// key from it. The passphrase (scrypt) type is the one here.
#pragma once

#include "base/Worker.h"
#include "engine/age/Header.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zel::age {

class Recipient {
public:
    virtual ~Recipient() = default;
    // False when the stanza could not be made (no memory for its key, or
    // libsodium cannot start).
    [[nodiscard]] virtual bool Wrap(const uint8_t fileKey[kFileKeyBytes], Stanza& stanza) const = 0;
};

enum class UnwrapStatus {
    Ok,                  // the file key is filled in
    NotMine,             // no stanza of this identity's type
    Malformed,           // a stanza of this type breaks its rules
    WorkFactorTooHigh,   // refused before any work: the cost is more than we allow
    WrongKey,            // the stanza does not open with this identity's key
    NoResources,         // the key could not be derived: no memory, or libsodium cannot start
    Cancelled,           // the key's work was stopped through its progress counters
};

class Identity {
public:
    virtual ~Identity() = default;
    // What can be told of `stanzas` without the key: NotMine, Malformed, a
    // refusal, or Ok when Unwrap will try.
    virtual UnwrapStatus Check(const std::vector<Stanza>& stanzas) const = 0;
    // Check, then the key's work.
    virtual UnwrapStatus Unwrap(const std::vector<Stanza>& stanzas, uint8_t fileKey[kFileKeyBytes]) const = 0;
};

// --- passphrase: "-> scrypt <salt> <work factor>", a 32-byte body ------------

constexpr size_t kSaltBytes = 16;
constexpr size_t kWrappedKeyBytes = kFileKeyBytes + kTagBytes;
constexpr int kEncryptWorkFactor = 18;            // what age itself writes
constexpr int kMaxWorkFactor = 22;                // 2^22 x 1 KiB = 4 GiB of scrypt memory

// Length of a header whose one stanza is scrypt at `workFactor`: it depends
// on nothing else, so encryption can leave room for it and write it last.
size_t HeaderSize(int workFactor);

// scrypt(N = 2^workFactor, r = 8, p = 1) with a fresh random salt. The
// passphrase is read during Wrap; it must outlive the recipient.
class ScryptRecipient final : public Recipient {
public:
    ScryptRecipient(std::string_view passphrase, int workFactor) : m_passphrase(passphrase), m_workFactor(workFactor) {}
    [[nodiscard]] bool Wrap(const uint8_t fileKey[kFileKeyBytes], Stanza& stanza) const override;

private:
    std::string_view m_passphrase;
    int m_workFactor;
};

// Bytes of scrypt's table at `workFactor` (r = 8): 2^workFactor KiB.
constexpr uint64_t ScryptTableBytes(int workFactor)
{
    return uint64_t{1024} << workFactor;
}

// The work factor of the scrypt stanza that Check accepts, else 0.
int ScryptWorkFactor(const std::vector<Stanza>& stanzas);

// A scrypt stanza must be the only one of its header, and its work factor
// at most kMaxWorkFactor. `progress`, when given, follows scrypt's steps and
// can stop it (Unwrap then gives Cancelled).
class ScryptIdentity final : public Identity {
public:
    explicit ScryptIdentity(std::string_view passphrase, WorkCounters* progress = nullptr)
        : m_passphrase(passphrase), m_progress(progress) {}
    UnwrapStatus Check(const std::vector<Stanza>& stanzas) const override;
    UnwrapStatus Unwrap(const std::vector<Stanza>& stanzas, uint8_t fileKey[kFileKeyBytes]) const override;

private:
    std::string_view m_passphrase;
    WorkCounters* m_progress;
};

} // namespace zel::age
