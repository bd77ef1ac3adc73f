// The age v1 file format with one passphrase (scrypt) recipient: strict
// header parsing and writing, the ASCII armor on input, the keys, and the
// chunked payload cipher. Nothing here touches files, so all of it can be
// tested and fuzzed on bytes. Every primitive comes from libsodium.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel::age {

inline constexpr std::string_view kVersionLine = "age-encryption.org/v1\n";
inline constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
inline constexpr std::string_view kArmorEnd = "-----END AGE ENCRYPTED FILE-----";

constexpr size_t kFileKeyBytes = 16;
constexpr size_t kSaltBytes = 16;
constexpr size_t kTagBytes = 16;
constexpr size_t kWrappedKeyBytes = kFileKeyBytes + kTagBytes;
constexpr size_t kKeyBytes = 32;                  // wrap, header MAC and payload keys
constexpr size_t kMacBytes = 32;
constexpr size_t kNonceBytes = 16;                // payload nonce, right after the header
constexpr size_t kChunkBytes = 64 * 1024;         // plain bytes per payload chunk
constexpr size_t kSealedChunkBytes = kChunkBytes + kTagBytes;
constexpr int kEncryptWorkFactor = 18;            // what age itself writes
constexpr int kMaxWorkFactor = 22;                // 2^22 x 1 KiB = 4 GiB of scrypt memory
// A header longer than this is refused; ours is 150 bytes.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

// Whether the first bytes of a file are those of an age v1 file: the binary
// version line, or (after optional white space) the armor's first line.
bool LooksLikeAge(const uint8_t* data, size_t size);
bool LooksLikeArmor(const uint8_t* data, size_t size);

enum class HeaderStatus {
    Ok,
    Incomplete,          // the bytes end inside the header: give more
    NotAge,              // no age v1 version line
    Malformed,           // breaks the format's rules
    NotPassphrase,       // a well-formed header for key recipients only
    WorkFactorTooHigh,   // a well-formed scrypt stanza above kMaxWorkFactor
};

struct ScryptHeader {
    std::array<uint8_t, kSaltBytes> salt{};
    int workFactor = 0;
    std::array<uint8_t, kWrappedKeyBytes> wrappedKey{};
    std::array<uint8_t, kMacBytes> mac{};
    size_t macInputBytes = 0;   // header bytes the MAC covers: through "---"
    size_t headerBytes = 0;     // the whole header, through the newline after the MAC
};

struct HeaderParse {
    HeaderStatus status = HeaderStatus::Malformed;
    ScryptHeader header;        // meaningful when status is Ok
};

// Parses a binary header from the start of `data` (payload bytes may
// follow). Canonical unpadded base64 only, exact stanza arguments, exactly
// one stanza when it is scrypt, a 32-byte stanza body, the "---" MAC line.
HeaderParse ParseHeader(const uint8_t* data, size_t size);

// The binary header for one scrypt stanza, MAC included.
std::string WriteHeader(const std::array<uint8_t, kSaltBytes>& salt, int workFactor,
                        const std::array<uint8_t, kWrappedKeyBytes>& wrappedKey, const uint8_t macKey[kKeyBytes]);
// Length of that header, which depends only on the work factor.
size_t HeaderSize(int workFactor);

// Strict PEM (one armor block, 64-column lines, padded canonical base64, LF
// or CRLF, white space only around the block), decoded as it arrives.
class ArmorDecoder {
public:
    // Appends the decoded bytes of `data` to `out`; false once the input
    // broke the rules (and for every call after that).
    bool Feed(const uint8_t* data, size_t size, std::string& out);
    // True when the input so far is one complete armor block.
    bool Finish() const;

private:
    enum class State { Lead, Begin, BeginEol, Body, End, Trail, Error };
    bool Fail();
    bool Line(std::string& out);   // one body line, complete

    State m_state = State::Lead;
    size_t m_match = 0;            // characters of the begin or end line matched
    bool m_cr = false;             // a CR that must be followed by LF
    bool m_sawFinal = false;       // a line shorter than 64 or padded came
    bool m_sawData = false;
    std::string m_line;
};

// Base64 as the format uses it, exposed for tests and fuzzing.
std::string EncodeBase64(const uint8_t* data, size_t size, bool pad);
// Canonical decoding into exactly `size` bytes; false otherwise.
bool DecodeBase64(std::string_view text, uint8_t* out, size_t size);

// Keys. Each function that fills a key leaves it for the caller to wipe.
// scrypt(N = 2^workFactor, r = 8, p = 1) over the label and the salt. False
// when the memory for it could not be had.
bool DeriveWrapKey(std::string_view passphrase, const uint8_t salt[kSaltBytes], int workFactor,
                   uint8_t wrapKey[kKeyBytes]);
void SealFileKey(const uint8_t wrapKey[kKeyBytes], const uint8_t fileKey[kFileKeyBytes],
                 uint8_t wrapped[kWrappedKeyBytes]);
bool OpenFileKey(const uint8_t wrapKey[kKeyBytes], const uint8_t wrapped[kWrappedKeyBytes],
                 uint8_t fileKey[kFileKeyBytes]);
// HKDF-SHA-256 (extract, then one block of expand) built on HMAC-SHA-256.
void HkdfSha256(const uint8_t* ikm, size_t ikmSize, const uint8_t* salt, size_t saltSize, std::string_view info,
                uint8_t out[kKeyBytes]);
void HeaderMacKey(const uint8_t fileKey[kFileKeyBytes], uint8_t macKey[kKeyBytes]);
void HeaderMac(const uint8_t macKey[kKeyBytes], const uint8_t* header, size_t macInputBytes,
               uint8_t mac[kMacBytes]);
// Constant-time check of a parsed header's MAC against the header bytes.
bool HeaderMacMatches(const uint8_t fileKey[kFileKeyBytes], const ScryptHeader& header, const uint8_t* headerBytes);
void PayloadKey(const uint8_t fileKey[kFileKeyBytes], const uint8_t nonce[kNonceBytes], uint8_t key[kKeyBytes]);

// One payload chunk. Sealing writes `size` bytes and the tag to `out`;
// opening reads `size` bytes and the tag from `in` and writes the plain
// bytes to `out`, or zeros when they do not authenticate. `in` and `out`
// may be the same buffer.
void SealChunk(const uint8_t key[kKeyBytes], uint64_t counter, bool last, const uint8_t* in, size_t size,
               uint8_t* out);
bool OpenChunk(const uint8_t key[kKeyBytes], uint64_t counter, bool last, const uint8_t* in, size_t size,
               uint8_t* out);

// Random bytes from the system's generator.
void RandomBytes(uint8_t* out, size_t size);

} // namespace zel::age
