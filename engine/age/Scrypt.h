// scrypt (RFC 7914), for age's passphrase stanza. Our own rather than
// libsodium's so that its large table lives on transparent huge pages:
// scrypt reads that table at random, and with 4 KiB pages nearly every
// read misses the TLB (libsodium's took twice as long as age's own).
#pragma once

#include "base/Worker.h"

#include <cstddef>
#include <cstdint>

namespace zel::age {

// Derives `outSize` bytes into `out` with N = 2^logN, block size r and
// parallelism p. False when the table's memory (128 * r * N bytes) could
// not be had, the parameters are out of range, or `progress` asked for a
// cancel. `progress`, when given, counts the 2 * N * p steps of the work
// and has its cancel flag read every few thousand steps (any thread may
// set it).
bool Scrypt(const uint8_t* password, size_t passwordSize, const uint8_t* salt, size_t saltSize, int logN,
            uint32_t r, uint32_t p, uint8_t* out, size_t outSize, WorkCounters* progress = nullptr);

} // namespace zel::age
