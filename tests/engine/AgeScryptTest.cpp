// Our scrypt against RFC 7914's vectors and libsodium's.
#include "engine/age/Scrypt.h"

#include "support/TestSupport.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using zel::test::Hex;

TEST(ScryptKdf, MatchesTheRfc7914Vectors)
{
    // The RFC lists 64 bytes of output. The last step of scrypt is PBKDF2, whose first 32 bytes do
    // not depend on the length asked for, so a 32-byte key can be compared with the prefix.
    struct Case { const char* password; const char* salt; int logN; uint32_t r, p; const char* first32; };
    // The RFC gives N itself; here it is the exponent, so N = 16, 1024 and 16384 become 4, 10 and
    // 14.
    const Case cases[] = {
        {"", "", 4, 1, 1, "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"},
        {"password", "NaCl", 10, 8, 16, "fdbd3b3503022e9ce32cbf4b30fff9929ef2dade990193adfba0bad98ef7bfaa"},
        {"pleaseletmein", "SodiumChloride", 14, 8, 1,
         "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"},
    };
    for (const Case& c : cases) {
        uint8_t out[32];
        ASSERT_TRUE(zel::age::Scrypt(reinterpret_cast<const uint8_t*>(c.password), std::strlen(c.password),
                                     reinterpret_cast<const uint8_t*>(c.salt), std::strlen(c.salt), c.logN, c.r,
                                     c.p, out, sizeof out));
        EXPECT_EQ(Hex(out, sizeof out), c.first32) << c.password;
    }
}

TEST(ScryptKdf, AgreesWithLibsodiumOnAgesParameters)
{
    // sodium_init returns 1 when the library is already initialised, as after another test in the
    // same process; only a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    // The salt as age builds it: a 28-byte label followed by the stanza's 16 bytes, 44 in all.
    const std::string salt = "age-encryption.org/v1/scrypt" + std::string(16, '\x5a');
    // 200 bytes is more than SHA-256's 64-byte block, so HMAC hashes that password first; the
    // empty and the short one are used as they are.
    for (const std::string& password : {std::string(), std::string("correct horse"), std::string(200, 'x')}) {
        for (const int logN : {1, 9, 15}) {
            uint8_t ours[32], theirs[32];
            ASSERT_TRUE(zel::age::Scrypt(reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                                         reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), logN, 8, 1,
                                         ours, sizeof ours));
            // libsodium takes N, not its logarithm, hence the shift: 15 becomes 32768. It returns
            // 0 on success.
            ASSERT_EQ(crypto_pwhash_scryptsalsa208sha256_ll(
                          reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                          reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), uint64_t{1} << logN, 8, 1,
                          theirs, sizeof theirs),
                      0);
            EXPECT_EQ(Hex(ours, 32), Hex(theirs, 32)) << password.size() << " bytes, N = 2^" << logN;
        }
    }
}

// Counting changes nothing in the key; a cancel stops it before any work.
TEST(ScryptKdf, CountsItsStepsAndStopsWhenCancelled)
{
    const std::string password = "correct horse";
    const uint8_t salt[16] = {7};
    const auto derive = [&](uint8_t* out, zel::WorkCounters* counters) {
        return zel::age::Scrypt(reinterpret_cast<const uint8_t*>(password.data()), password.size(), salt,
                                sizeof salt, 13, 8, 2, out, 32, counters);
    };
    uint8_t plain[32], counted[32];
    ASSERT_TRUE(derive(plain, nullptr));
    zel::WorkCounters counters;
    ASSERT_TRUE(derive(counted, &counters));
    EXPECT_EQ(Hex(counted, 32), Hex(plain, 32));
    // N is 2^13 = 8192, and each block takes N steps to fill its table and N to mix from it, so
    // the total is 32768.
    EXPECT_EQ(counters.total.load(), 2u * 8192 * 2);   // 2N steps for each of p blocks
    EXPECT_EQ(counters.done.load(), counters.total.load());

    zel::WorkCounters cancelled;
    // Set before the call, so the result does not depend on timing. The false return is what tells
    // the caller that the output holds no key.
    cancelled.cancel = true;
    EXPECT_FALSE(derive(counted, &cancelled));
    EXPECT_EQ(cancelled.done.load(), 0u);
}

TEST(ScryptKdf, RefusesParametersOutOfRange)
{
    uint8_t out[32];
    const uint8_t salt[16] = {};
    // Each call breaks one parameter and keeps the other two valid. logN = 0 would mean N = 1,
    // while scrypt needs N above 1; the test above covers logN = 1, the lowest allowed.
    EXPECT_FALSE(zel::age::Scrypt(nullptr, 0, salt, sizeof salt, 0, 8, 1, out, sizeof out));
    EXPECT_FALSE(zel::age::Scrypt(nullptr, 0, salt, sizeof salt, 10, 0, 1, out, sizeof out));
    EXPECT_FALSE(zel::age::Scrypt(nullptr, 0, salt, sizeof salt, 10, 8, 0, out, sizeof out));
}

} // namespace
