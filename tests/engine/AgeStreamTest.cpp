// The payload's keys and chunks.
#include "engine/age/Stream.h"

#include "AgeTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace age = zel::age;
using namespace zel::test;

TEST(AgeKeys, HkdfMatchesTheRfc5869Vector)
{
    // RFC 5869, test case 1 (SHA-256); the first 32 bytes of its OKM.
    const std::string ikm(22, '\x0b');
    const std::string salt = FromHex("000102030405060708090a0b0c");
    const std::string info = FromHex("f0f1f2f3f4f5f6f7f8f9");
    // 32 bytes is exactly one SHA-256 output, so this checks the extract step and the first expand
    // block; the rest of the RFC's 42 bytes would need a second block.
    uint8_t out[32];
    age::HkdfSha256(Bytes(ikm), ikm.size(), Bytes(salt), salt.size(), info, out);
    EXPECT_EQ(Hex(out, 32), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

TEST(AgeStream, ChunkOpensOnlyWithItsCounterAndFlag)
{
    uint8_t key[32];
    ASSERT_TRUE(age::RandomBytes(key, sizeof key));
    const std::string plain = RandomBytes(1000, 3);
    std::string sealed(plain.size() + age::kTagBytes, '\0');
    age::SealChunk(key, 7, true, Bytes(plain), plain.size(), reinterpret_cast<uint8_t*>(sealed.data()));
    std::string out(plain.size(), '\0');
    // The length passed is the plaintext's; the sealed data is longer by the tag.
    auto open = [&](uint64_t counter, bool last) {
        return age::OpenChunk(key, counter, last, Bytes(sealed), plain.size(), reinterpret_cast<uint8_t*>(out.data()));
    };
    // Each refused call gets just one input wrong, the flag here and the counter in the next two.
    // The right pair comes last, so out is compared straight after the call that fills it.
    EXPECT_FALSE(open(7, false));
    EXPECT_FALSE(open(6, true));
    // Adding 2^40 leaves the low 32 bits at 7, so a counter cut to 32 bits would wrongly open the
    // chunk.
    EXPECT_FALSE(open(7 + (uint64_t{1} << 40), true));   // high counter bytes are part of the nonce
    ASSERT_TRUE(open(7, true));
    EXPECT_EQ(out, plain);
}

TEST(AgeStream, PayloadKeyDependsOnFileKeyAndNonce)
{
    uint8_t fileKey[age::kFileKeyBytes], nonce[age::kNonceBytes], a[32], b[32], c[32];
    ASSERT_TRUE(age::RandomBytes(fileKey, sizeof fileKey));
    ASSERT_TRUE(age::RandomBytes(nonce, sizeof nonce));
    age::PayloadKey(fileKey, nonce, a);
    // HKDF(salt = nonce, IKM = file key, info = "payload"), as the format says.
    age::HkdfSha256(fileKey, sizeof fileKey, nonce, sizeof nonce, "payload", b);
    EXPECT_EQ(Hex(a, 32), Hex(b, 32));
    // One flipped bit in the last of the 16 nonce bytes must change the key, which shows that the
    // nonce is used to its end.
    nonce[15] ^= 1;
    age::PayloadKey(fileKey, nonce, c);
    EXPECT_NE(Hex(a, 32), Hex(c, 32));
}

TEST(AgeStream, ChunkSealsAndOpensInPlace)
{
    uint8_t key[32];
    ASSERT_TRUE(age::RandomBytes(key, sizeof key));
    const std::string plain = RandomBytes(age::kChunkBytes, 4);
    std::string apart(age::kSealedChunkBytes, '\0');
    age::SealChunk(key, 3, false, Bytes(plain), plain.size(), reinterpret_cast<uint8_t*>(apart.data()));
    // Sealing writes the tag after the plaintext, so an in-place buffer needs that room from the
    // start.
    std::string inPlace = plain + std::string(age::kTagBytes, '\0');
    auto* p = reinterpret_cast<uint8_t*>(inPlace.data());
    age::SealChunk(key, 3, false, p, plain.size(), p);
    // The same key, counter and flag give the same bytes, so both ways must agree, tag included. A
    // plain comparison keeps a failure from printing a whole chunk of binary.
    EXPECT_TRUE(inPlace == apart);
    ASSERT_TRUE(age::OpenChunk(key, 3, false, p, plain.size(), p));
    EXPECT_TRUE(inPlace.substr(0, plain.size()) == plain);
}

} // namespace
