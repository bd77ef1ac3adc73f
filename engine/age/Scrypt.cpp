#include "engine/age/Scrypt.h"

#include <sodium.h>

#include <cstring>
#include <sys/mman.h>
#include <vector>

namespace zel::age {
namespace {

// PBKDF2-HMAC-SHA-256 with one iteration, as scrypt uses it.
void Pbkdf2Once(const uint8_t* password, size_t passwordSize, const uint8_t* salt, size_t saltSize, uint8_t* out,
                size_t outSize)
{
    crypto_auth_hmacsha256_state keyed;
    crypto_auth_hmacsha256_init(&keyed, password, passwordSize);
    crypto_auth_hmacsha256_update(&keyed, salt, saltSize);
    uint8_t block[crypto_auth_hmacsha256_BYTES];
    for (uint32_t i = 1; outSize > 0; ++i) {
        crypto_auth_hmacsha256_state state = keyed;
        const uint8_t counter[4] = {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
        crypto_auth_hmacsha256_update(&state, counter, sizeof counter);
        crypto_auth_hmacsha256_final(&state, block);
        const size_t n = outSize < sizeof block ? outSize : sizeof block;
        std::memcpy(out, block, n);
        out += n;
        outSize -= n;
        sodium_memzero(&state, sizeof state);
    }
    sodium_memzero(block, sizeof block);
    sodium_memzero(&keyed, sizeof keyed);
}

inline uint32_t Rotl(uint32_t v, int c)
{
    return (v << c) | (v >> (32 - c));
}

// B = Salsa20/8(B xor X), in place on B.
inline void Salsa8Xor(uint32_t b[16], const uint32_t x[16])
{
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = b[i] ^= x[i];
    for (int i = 0; i < 8; i += 2) {
        w[4] ^= Rotl(w[0] + w[12], 7);   w[8] ^= Rotl(w[4] + w[0], 9);
        w[12] ^= Rotl(w[8] + w[4], 13);  w[0] ^= Rotl(w[12] + w[8], 18);
        w[9] ^= Rotl(w[5] + w[1], 7);    w[13] ^= Rotl(w[9] + w[5], 9);
        w[1] ^= Rotl(w[13] + w[9], 13);  w[5] ^= Rotl(w[1] + w[13], 18);
        w[14] ^= Rotl(w[10] + w[6], 7);  w[2] ^= Rotl(w[14] + w[10], 9);
        w[6] ^= Rotl(w[2] + w[14], 13);  w[10] ^= Rotl(w[6] + w[2], 18);
        w[3] ^= Rotl(w[15] + w[11], 7);  w[7] ^= Rotl(w[3] + w[15], 9);
        w[11] ^= Rotl(w[7] + w[3], 13);  w[15] ^= Rotl(w[11] + w[7], 18);
        w[1] ^= Rotl(w[0] + w[3], 7);    w[2] ^= Rotl(w[1] + w[0], 9);
        w[3] ^= Rotl(w[2] + w[1], 13);   w[0] ^= Rotl(w[3] + w[2], 18);
        w[6] ^= Rotl(w[5] + w[4], 7);    w[7] ^= Rotl(w[6] + w[5], 9);
        w[4] ^= Rotl(w[7] + w[6], 13);   w[5] ^= Rotl(w[4] + w[7], 18);
        w[11] ^= Rotl(w[10] + w[9], 7);  w[8] ^= Rotl(w[11] + w[10], 9);
        w[9] ^= Rotl(w[8] + w[11], 13);  w[10] ^= Rotl(w[9] + w[8], 18);
        w[12] ^= Rotl(w[15] + w[14], 7); w[13] ^= Rotl(w[12] + w[15], 9);
        w[14] ^= Rotl(w[13] + w[12], 13); w[15] ^= Rotl(w[14] + w[13], 18);
    }
    for (int i = 0; i < 16; ++i)
        b[i] += w[i];
}

// BlockMix: `in` (2r blocks of 16 words) into `out`, the even blocks first.
void BlockMix(const uint32_t* in, uint32_t* out, uint32_t r)
{
    uint32_t x[16];
    std::memcpy(x, in + (2 * r - 1) * 16, sizeof x);
    for (uint32_t i = 0; i < 2 * r; ++i) {
        Salsa8Xor(x, in + i * 16);
        std::memcpy(out + ((i & 1) * r + i / 2) * 16, x, sizeof x);
    }
}

// BlockMix of (a xor b) into `out`.
void BlockMixXor(const uint32_t* a, const uint32_t* b, uint32_t* out, uint32_t r, uint32_t* scratch)
{
    const size_t words = 32 * size_t{r};
    for (size_t i = 0; i < words; ++i)
        scratch[i] = a[i] ^ b[i];
    BlockMix(scratch, out, r);
}

// The table: anonymous memory, on huge pages where the system gives them.
class Table {
public:
    explicit Table(size_t size) : m_size(size)
    {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            return;
        ::madvise(p, size, MADV_HUGEPAGE);   // a hint: fine if refused
        m_data = static_cast<uint32_t*>(p);
    }
    ~Table()
    {
        if (m_data)
            ::munmap(m_data, m_size);   // the system zeroes pages before anyone else gets them
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    uint32_t* Data() const { return m_data; }

private:
    size_t m_size;
    uint32_t* m_data = nullptr;
};

uint32_t Load32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Store32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Steps between two looks at the cancel flag: a few milliseconds of work.
constexpr uint64_t kStepsPerCheck = 4096;

// Counts steps into `progress` and tells when it asks to stop.
class StepWatch {
public:
    explicit StepWatch(WorkCounters* progress) : m_progress(progress) {}
    // After step `i` (0-based) of the current loop; true: stop.
    bool Stopped(uint64_t i)
    {
        if (!m_progress || (i + 1) % kStepsPerCheck != 0)
            return false;
        m_progress->done.fetch_add(kStepsPerCheck, std::memory_order_relaxed);
        return m_progress->CancelRequested();
    }

private:
    WorkCounters* m_progress;
};

// False when cancelled; `block` is then left half mixed.
bool RoMix(uint8_t* block, uint32_t r, uint64_t n, uint32_t* table, StepWatch& watch)
{
    const size_t words = 32 * size_t{r};
    std::vector<uint32_t> x(words), y(words), scratch(words);
    struct Wipe {
        std::vector<uint32_t>& a;
        std::vector<uint32_t>& b;
        std::vector<uint32_t>& c;
        ~Wipe()
        {
            sodium_memzero(a.data(), a.size() * 4);
            sodium_memzero(b.data(), b.size() * 4);
            sodium_memzero(c.data(), c.size() * 4);
        }
    } wipe{x, y, scratch};
    for (size_t k = 0; k < words; ++k)
        x[k] = Load32(block + 4 * k);
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t* v = table + i * words;
        std::memcpy(v, x.data(), words * 4);
        BlockMix(v, x.data(), r);
        if (watch.Stopped(i))
            return false;
    }
    const uint64_t mask = n - 1;
    for (uint64_t i = 0; i < n; ++i) {
        // Integerify: the first word of the last 64-byte block (n <= 2^32).
        const uint64_t j = x[(2 * r - 1) * 16] & mask;
        BlockMixXor(x.data(), table + j * words, y.data(), r, scratch.data());
        x.swap(y);
        if (watch.Stopped(i))
            return false;
    }
    for (size_t k = 0; k < words; ++k)
        Store32(block + 4 * k, x[k]);
    return true;
}

} // namespace

bool Scrypt(const uint8_t* password, size_t passwordSize, const uint8_t* salt, size_t saltSize, int logN,
            uint32_t r, uint32_t p, uint8_t* out, size_t outSize, WorkCounters* progress)
{
    if (logN < 1 || logN > 32 || r == 0 || p == 0 || uint64_t{r} * p >= (uint64_t{1} << 30))
        return false;
    const uint64_t n = uint64_t{1} << logN;
    const size_t blockBytes = 128 * size_t{r};
    if (n > SIZE_MAX / blockBytes)
        return false;
    const Table table(static_cast<size_t>(n) * blockBytes);
    if (!table.Data())
        return false;
    if (progress) {
        progress->done.store(0, std::memory_order_relaxed);
        progress->total.store(2 * n * p, std::memory_order_relaxed);
        if (progress->CancelRequested())
            return false;
    }
    StepWatch watch(progress);
    std::vector<uint8_t> b(blockBytes * p);
    Pbkdf2Once(password, passwordSize, salt, saltSize, b.data(), b.size());
    bool finished = true;
    for (uint32_t i = 0; i < p && finished; ++i)
        finished = RoMix(b.data() + i * blockBytes, r, n, table.Data(), watch);
    if (finished)
        Pbkdf2Once(password, passwordSize, b.data(), b.size(), out, outSize);
    sodium_memzero(b.data(), b.size());
    if (finished && progress)
        progress->done.store(2 * n * p, std::memory_order_relaxed);
    return finished;
}

} // namespace zel::age
