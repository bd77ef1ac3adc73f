#include "engine/age/Passphrase.h"

#include "engine/age/Armor.h"
#include "engine/age/Header.h"
#include "engine/age/Recipients.h"
#include "engine/age/Stream.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace zel::age {

std::string SealWithPassphrase(std::string_view plain, std::string_view passphrase, int workFactor)
{
    uint8_t fileKey[kFileKeyBytes];
    uint8_t nonce[kNonceBytes];
    if (!RandomBytes(fileKey, sizeof fileKey) || !RandomBytes(nonce, sizeof nonce))
        return {};
    std::vector<Stanza> stanzas(1);
    if (!ScryptRecipient(passphrase, workFactor).Wrap(fileKey, stanzas[0])) {
        sodium_memzero(fileKey, sizeof fileKey);
        return {};
    }
    uint8_t key[kKeyBytes];
    HeaderMacKey(fileKey, key);
    std::string out = WriteHeader(stanzas, key);
    out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    PayloadKey(fileKey, nonce, key);
    sodium_memzero(fileKey, sizeof fileKey);
    uint64_t counter = 0;
    std::vector<uint8_t> sealed(kSealedChunkBytes);
    do {
        const size_t n = std::min(plain.size(), kChunkBytes);
        const bool last = plain.size() <= kChunkBytes;
        SealChunk(key, counter++, last, reinterpret_cast<const uint8_t*>(plain.data()), n, sealed.data());
        out.append(reinterpret_cast<const char*>(sealed.data()), n + kTagBytes);
        plain.remove_prefix(n);
        if (last)
            break;
    } while (true);
    sodium_memzero(key, sizeof key);
    return out;
}

PassphraseOpen OpenWithPassphrase(std::string_view file, std::string_view passphrase, SecretString& plain)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    const AgeStart start = DetectAge(bytes, file.size(), true);
    if (start.look == AgeLook::NotAge)
        return PassphraseOpen::NotPassphraseFile;
    std::string decoded;
    if (start.look == AgeLook::Armored) {
        ArmorDecoder decoder;
        if (!decoder.Feed(bytes, file.size(), decoded) || !decoder.Finish())
            return PassphraseOpen::Damaged;
        bytes = reinterpret_cast<const uint8_t*>(decoded.data());
        file = decoded;
    } else {
        bytes += start.bom;
        file.remove_prefix(start.bom);
    }
    const HeaderParse parse = ParseHeader(bytes, file.size());
    if (parse.status != HeaderStatus::Ok)
        return PassphraseOpen::Damaged;
    uint8_t fileKey[kFileKeyBytes];
    switch (ScryptIdentity(passphrase).Unwrap(parse.header.stanzas, fileKey)) {
    case UnwrapStatus::Ok: break;
    case UnwrapStatus::WrongKey: return PassphraseOpen::WrongPassphrase;
    case UnwrapStatus::NotMine: return PassphraseOpen::NotPassphraseFile;
    case UnwrapStatus::NoResources: return PassphraseOpen::NoResources;
    default: return PassphraseOpen::Damaged;
    }
    PassphraseOpen status = PassphraseOpen::Damaged;
    uint8_t key[kKeyBytes];
    size_t at = parse.header.headerBytes;
    if (HeaderMacMatches(fileKey, parse.header, bytes) && file.size() - at >= kNonceBytes) {
        PayloadKey(fileKey, bytes + at, key);
        at += kNonceBytes;
        plain.value.clear();
        std::vector<uint8_t> chunk(kChunkBytes);
        status = PassphraseOpen::Ok;
        for (uint64_t counter = 0;; ++counter) {
            const size_t left = file.size() - at;
            const size_t n = std::min(left, kSealedChunkBytes);
            const bool last = left <= kSealedChunkBytes;
            // Only the last chunk is short, and an empty one only for an empty payload.
            if (n < kTagBytes || (last && n == kTagBytes && counter > 0) ||
                !OpenChunk(key, counter, last, bytes + at, n - kTagBytes, chunk.data())) {
                status = PassphraseOpen::Damaged;
                break;
            }
            plain.value.append(reinterpret_cast<const char*>(chunk.data()), n - kTagBytes);
            at += n;
            if (last)
                break;
        }
        sodium_memzero(chunk.data(), chunk.size());
        if (status != PassphraseOpen::Ok)
            Wipe(plain.value);
    }
    sodium_memzero(fileKey, sizeof fileKey);
    sodium_memzero(key, sizeof key);
    return status;
}

} // namespace zel::age
