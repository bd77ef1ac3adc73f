#include "engine/age/SshEd25519.h"

#include "base/Secrets.h"

#include <sodium.h>

#include <cstring>

namespace zel::age {
namespace {

constexpr size_t kEdBytes = 32;
constexpr std::string_view kPemBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kKeyMagic{"openssh-key-v1\0", 15};

template <size_t N>
struct Secret {
    uint8_t bytes[N] = {};
    ~Secret() { sodium_memzero(bytes, N); }
};

// Reads SSH wire fields from a byte range.
class Wire {
public:
    Wire(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    bool U32(uint32_t& v)
    {
        if (m_end - m_p < 4)
            return false;
        v = (uint32_t{m_p[0]} << 24) | (uint32_t{m_p[1]} << 16) | (uint32_t{m_p[2]} << 8) | m_p[3];
        m_p += 4;
        return true;
    }
    bool String(std::string_view& s)
    {
        uint32_t n = 0;
        if (!U32(n) || static_cast<size_t>(m_end - m_p) < n)
            return false;
        s = std::string_view(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        return true;
    }
    bool Raw(size_t n, std::string_view& s)
    {
        if (static_cast<size_t>(m_end - m_p) < n)
            return false;
        s = std::string_view(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        return true;
    }
    size_t Left() const { return static_cast<size_t>(m_end - m_p); }
    const uint8_t* Here() const { return m_p; }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

// Standard padded base64, the spelling SSH uses, canonical only.
bool DecodeSshBase64(std::string_view text, std::vector<uint8_t>& out)
{
    out.assign(text.size() / 4 * 3 + 3, 0);
    size_t len = 0;
    const char* end = nullptr;
    if (text.empty() || text.size() % 4 != 0 ||
        sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return false;
    out.resize(len);
    std::string again(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(again.data(), again.size(), out.data(), len, sodium_base64_VARIANT_ORIGINAL);
    again.pop_back();
    return again == text;
}

// A wire-form public key: exactly "ssh-ed25519" and 32 bytes.
bool ReadPublicKey(Wire& w, const uint8_t*& key)
{
    std::string_view type, pub;
    if (!w.String(type) || type != kSshEd25519Type || !w.String(pub) || pub.size() != kEdBytes)
        return false;
    key = reinterpret_cast<const uint8_t*>(pub.data());
    return true;
}

void Tweak(const std::array<uint8_t, kSshWireBytes>& wire, uint8_t tweak[kX25519Bytes])
{
    HkdfSha256(nullptr, 0, wire.data(), wire.size(), kSshEd25519Label, tweak);
}

std::string Tag(const std::array<uint8_t, kSshWireBytes>& wire)
{
    uint8_t hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, wire.data(), wire.size());
    return EncodeBase64(hash, kSshTagBytes);
}

UnwrapStatus CheckStanzas(const std::vector<Stanza>& stanzas)
{
    bool mine = false;
    for (const Stanza& s : stanzas) {
        if (s.type != kSshEd25519Type)
            continue;
        mine = true;
        uint8_t tag[kSshTagBytes], share[kX25519Bytes];
        if (s.args.size() != 2 || !DecodeBase64(s.args[0], tag, sizeof tag) ||
            !DecodeBase64(s.args[1], share, sizeof share) || s.body.size() != kFileKeyBytes + kTagBytes)
            return UnwrapStatus::Malformed;
    }
    return mine ? UnwrapStatus::Ok : UnwrapStatus::NotMine;
}

} // namespace

std::array<uint8_t, kSshWireBytes> SshWireKey(const uint8_t ed25519Public[32])
{
    std::array<uint8_t, kSshWireBytes> w{};
    uint8_t* p = w.data();
    const uint8_t typeLen[4] = {0, 0, 0, 11}, keyLen[4] = {0, 0, 0, 32};
    std::memcpy(p, typeLen, 4);
    std::memcpy(p + 4, kSshEd25519Type.data(), 11);
    std::memcpy(p + 15, keyLen, 4);
    std::memcpy(p + 19, ed25519Public, kEdBytes);
    return w;
}

std::optional<SshEd25519Recipient> SshEd25519Recipient::FromPublic(const uint8_t ed25519Public[32])
{
    SshEd25519Recipient r;
    if (!EnsureCrypto() || crypto_sign_ed25519_pk_to_curve25519(r.m_curve.data(), ed25519Public) != 0)
        return std::nullopt;
    r.m_wire = SshWireKey(ed25519Public);
    return r;
}

std::optional<SshEd25519Recipient> SshEd25519Recipient::Parse(std::string_view line)
{
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || line.substr(0, space) != kSshEd25519Type)
        return std::nullopt;
    std::string_view rest = line.substr(space + 1);
    const std::string_view blob = rest.substr(0, rest.find(' '));
    std::vector<uint8_t> wire;
    if (!DecodeSshBase64(blob, wire))
        return std::nullopt;
    Wire w(wire.data(), wire.size());
    const uint8_t* key = nullptr;
    if (!ReadPublicKey(w, key) || w.Left() != 0)
        return std::nullopt;
    return FromPublic(key);
}

bool SshEd25519Recipient::Wrap(const uint8_t fileKey[kFileKeyBytes], Stanza& stanza) const
{
    Secret<kX25519Bytes> tweak;
    Tweak(m_wire, tweak.bytes);
    uint8_t share[kX25519Bytes];
    std::vector<uint8_t> body(kFileKeyBytes + kTagBytes);
    if (!WrapToX25519(m_curve.data(), kSshEd25519Label, tweak.bytes, fileKey, share, body.data()))
        return false;
    stanza.type = kSshEd25519Type;
    stanza.args = {Tag(m_wire), EncodeBase64(share, sizeof share)};
    stanza.body = std::move(body);
    return true;
}

SshEd25519Identity::SshEd25519Identity(const SshEd25519Identity& other)
    : Identity(), m_wire(other.m_wire), m_curvePublic(other.m_curvePublic), m_curveSecret(other.m_curveSecret)
{
}

SshEd25519Identity& SshEd25519Identity::operator=(const SshEd25519Identity& other)
{
    m_wire = other.m_wire;
    m_curvePublic = other.m_curvePublic;
    m_curveSecret = other.m_curveSecret;
    return *this;
}

SshEd25519Identity::~SshEd25519Identity()
{
    sodium_memzero(m_curveSecret.data(), m_curveSecret.size());
}

SshEd25519Identity::ParseStatus SshEd25519Identity::Parse(std::string_view text, std::optional<SshEd25519Identity>& out)
{
    out.reset();
    const size_t begin = text.find(kPemBegin);
    const size_t end = text.find(kPemEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin)
        return ParseStatus::Malformed;
    std::string b64;
    for (const char c : text.substr(begin + kPemBegin.size(), end - begin - kPemBegin.size()))
        if (c != '\n' && c != '\r')
            b64 += c;
    std::vector<uint8_t> blob;
    if (!EnsureCrypto() || !DecodeSshBase64(b64, blob))
        return ParseStatus::Malformed;
    struct Wipe {
        std::vector<uint8_t>& v;
        ~Wipe() { sodium_memzero(v.data(), v.size()); }
    } wipe{blob};

    Wire w(blob.data(), blob.size());
    std::string_view magic, cipher, kdf, kdfOptions, publicBlob, privateBlock;
    uint32_t count = 0;
    if (!w.Raw(kKeyMagic.size(), magic) || magic != kKeyMagic || !w.String(cipher) || !w.String(kdf) ||
        !w.String(kdfOptions))
        return ParseStatus::Malformed;
    if (cipher != "none" || kdf != "none")
        return ParseStatus::Encrypted;
    if (!w.U32(count) || count != 1 || !w.String(publicBlob) || !w.String(privateBlock) || w.Left() != 0)
        return ParseStatus::Malformed;
    Wire pub(reinterpret_cast<const uint8_t*>(publicBlob.data()), publicBlob.size());
    std::string_view pubType;
    if (!pub.String(pubType))
        return ParseStatus::Malformed;
    if (pubType != kSshEd25519Type)
        return ParseStatus::OtherType;
    Wire pub2(reinterpret_cast<const uint8_t*>(publicBlob.data()), publicBlob.size());
    const uint8_t* publicKey = nullptr;
    if (!ReadPublicKey(pub2, publicKey) || pub2.Left() != 0)
        return ParseStatus::Malformed;

    // Unencrypted, the private block is: two equal check words, the key
    // type, public key, 64-byte secret (seed || public), comment, padding 1, 2, 3...
    Wire priv(reinterpret_cast<const uint8_t*>(privateBlock.data()), privateBlock.size());
    uint32_t check1 = 0, check2 = 0;
    std::string_view type, innerPublic, secret, comment;
    if (privateBlock.size() % 8 != 0 || !priv.U32(check1) || !priv.U32(check2) || check1 != check2 ||
        !priv.String(type) || type != kSshEd25519Type || !priv.String(innerPublic) ||
        innerPublic.size() != kEdBytes || std::memcmp(innerPublic.data(), publicKey, kEdBytes) != 0 ||
        !priv.String(secret) || secret.size() != 2 * kEdBytes || !priv.String(comment))
        return ParseStatus::Malformed;
    for (size_t i = 0; priv.Left() > 0; ++i) {
        std::string_view pad;
        if (!priv.Raw(1, pad) || static_cast<uint8_t>(pad[0]) != i + 1)
            return ParseStatus::Malformed;
    }
    // The secret's public half must be the key's, and the seed must give it.
    Secret<crypto_sign_SECRETKEYBYTES> derivedSecret;
    uint8_t derivedPublic[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_seed_keypair(derivedPublic, derivedSecret.bytes, reinterpret_cast<const uint8_t*>(secret.data()));
    if (std::memcmp(derivedPublic, publicKey, kEdBytes) != 0 ||
        std::memcmp(secret.data() + kEdBytes, publicKey, kEdBytes) != 0)
        return ParseStatus::Malformed;

    SshEd25519Identity id;
    if (crypto_sign_ed25519_pk_to_curve25519(id.m_curvePublic.data(), publicKey) != 0 ||
        crypto_sign_ed25519_sk_to_curve25519(id.m_curveSecret.data(), derivedSecret.bytes) != 0)
        return ParseStatus::Malformed;
    id.m_wire = SshWireKey(publicKey);
    out.emplace(id);
    return ParseStatus::Ok;
}

UnwrapStatus SshEd25519Identity::Check(const std::vector<Stanza>& stanzas) const
{
    return CheckStanzas(stanzas);
}

UnwrapStatus SshEd25519Identity::Unwrap(const std::vector<Stanza>& stanzas, uint8_t fileKey[kFileKeyBytes]) const
{
    const UnwrapStatus checked = CheckStanzas(stanzas);
    if (checked != UnwrapStatus::Ok)
        return checked;
    const std::string tag = Tag(m_wire);
    Secret<kX25519Bytes> tweak;
    Tweak(m_wire, tweak.bytes);
    for (const Stanza& s : stanzas) {
        if (s.type != kSshEd25519Type || s.args[0] != tag)
            continue;
        uint8_t share[kX25519Bytes];
        DecodeBase64(s.args[1], share, sizeof share);
        const UnwrapStatus status = UnwrapFromX25519(m_curveSecret.data(), m_curvePublic.data(), kSshEd25519Label,
                                                     tweak.bytes, share, s.body.data(), fileKey);
        if (status != UnwrapStatus::WrongKey)
            return status;
    }
    return UnwrapStatus::WrongKey;
}

} // namespace zel::age
