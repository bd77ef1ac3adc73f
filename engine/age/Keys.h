// Key sizes and the primitives every part of the age format shares: random
// bytes and HKDF-SHA-256. Everything comes from libsodium.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zel::age {

constexpr size_t kFileKeyBytes = 16;
constexpr size_t kKeyBytes = 32;   // wrap, header MAC and payload keys
constexpr size_t kTagBytes = 16;   // ChaCha20-Poly1305

// Random bytes from the system's generator; false, with nothing written,
// when libsodium cannot start.
[[nodiscard]] bool RandomBytes(uint8_t* out, size_t size);

// HKDF-SHA-256 (extract, then one block of expand) built on HMAC-SHA-256.
void HkdfSha256(const uint8_t* ikm, size_t ikmSize, const uint8_t* salt, size_t saltSize, std::string_view info,
                uint8_t out[kKeyBytes]);

} // namespace zel::age
