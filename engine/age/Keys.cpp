#include "engine/age/Keys.h"

#include "base/Secrets.h"

#include <sodium.h>

namespace zel::age {

bool RandomBytes(uint8_t* out, size_t size)
{
    if (!EnsureCrypto())
        return false;
    randombytes_buf(out, size);
    return true;
}

void HkdfSha256(const uint8_t* ikm, size_t ikmSize, const uint8_t* salt, size_t saltSize, std::string_view info,
                uint8_t out[kKeyBytes])
{
    // Extract: PRK = HMAC(salt, IKM). An empty salt is the zero key, which
    // HMAC pads exactly like HashLen zero bytes.
    uint8_t prk[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state st;
    const uint8_t noSalt = 0;
    crypto_auth_hmacsha256_init(&st, saltSize ? salt : &noSalt, saltSize);
    crypto_auth_hmacsha256_update(&st, ikm, ikmSize);
    crypto_auth_hmacsha256_final(&st, prk);
    // Expand, one block: T(1) = HMAC(PRK, info || 0x01).
    static_assert(kKeyBytes == crypto_auth_hmacsha256_BYTES, "one expand block");
    const uint8_t one = 1;
    crypto_auth_hmacsha256_init(&st, prk, sizeof prk);
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const uint8_t*>(info.data()), info.size());
    crypto_auth_hmacsha256_update(&st, &one, 1);
    crypto_auth_hmacsha256_final(&st, out);
    sodium_memzero(prk, sizeof prk);
    sodium_memzero(&st, sizeof st);
}

} // namespace zel::age
