#include "engine/age/Stream.h"

#include <sodium.h>

#include <cstring>

namespace zel::age {
namespace {

void ChunkNonce(uint64_t counter, bool last, uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES])
{
    // 11-byte big-endian counter, then the last-chunk flag.
    static_assert(crypto_aead_chacha20poly1305_IETF_NPUBBYTES == 12, "11 counter bytes and a flag");
    std::memset(nonce, 0, 12);
    for (int i = 0; i < 8; ++i)
        nonce[10 - i] = static_cast<uint8_t>(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
}

} // namespace

void PayloadKey(const uint8_t fileKey[kFileKeyBytes], const uint8_t nonce[kNonceBytes], uint8_t key[kKeyBytes])
{
    HkdfSha256(fileKey, kFileKeyBytes, nonce, kNonceBytes, "payload", key);
}

void SealChunk(const uint8_t key[kKeyBytes], uint64_t counter, bool last, const uint8_t* in, size_t size,
               uint8_t* out)
{
    uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    ChunkNonce(counter, last, nonce);
    unsigned long long tagSize = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(out, out + size, &tagSize, in, size, nullptr, 0, nullptr,
                                                       nonce, key);
}

bool OpenChunk(const uint8_t key[kKeyBytes], uint64_t counter, bool last, const uint8_t* in, size_t size,
               uint8_t* out)
{
    uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
    ChunkNonce(counter, last, nonce);
    return crypto_aead_chacha20poly1305_ietf_decrypt_detached(out, nullptr, in, size, in + size, nullptr, 0, nonce,
                                                              key) == 0;
}

} // namespace zel::age
