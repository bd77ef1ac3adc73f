// The payload: STREAM over ChaCha20-Poly1305 in chunks of 64 KiB, keyed by
// HKDF from the file key and the 16-byte nonce that follows the header.
// Chunks are independent, so callers seal and open them on several threads
// at once; these functions keep no state and work on the caller's buffers.
#pragma once

#include "engine/age/Keys.h"

#include <cstddef>
#include <cstdint>

namespace zel::age {

constexpr size_t kNonceBytes = 16;              // payload nonce, right after the header
constexpr size_t kChunkBytes = 64 * 1024;       // plain bytes per payload chunk
constexpr size_t kSealedChunkBytes = kChunkBytes + kTagBytes;

void PayloadKey(const uint8_t fileKey[kFileKeyBytes], const uint8_t nonce[kNonceBytes], uint8_t key[kKeyBytes]);

// One payload chunk; its nonce is the 11-byte big-endian counter and the
// last-chunk flag. Sealing writes `size` bytes and the tag to `out`;
// opening reads `size` bytes and the tag from `in` and writes the plain
// bytes to `out`, or zeros when they do not authenticate. `in` and `out`
// may be the same buffer.
//
// Every chunk but the last is full; the last is short, or full, or empty
// only when the whole payload is empty.
void SealChunk(const uint8_t key[kKeyBytes], uint64_t counter, bool last, const uint8_t* in, size_t size,
               uint8_t* out);
bool OpenChunk(const uint8_t key[kKeyBytes], uint64_t counter, bool last, const uint8_t* in, size_t size,
               uint8_t* out);

} // namespace zel::age
