/*
 * Reads and writes age files locked with a passphrase: header, ASCII armor, key derivation and
 * payload chunks. DeriveWrapKey turns passphrase and salt into the key that seals or opens the
 * file key; from the file key come the header MAC key and, with a nonce, the payload key for the
 * chunks. ParseHeader checks only the form of a header, so a reader must still open the file key
 * and call HeaderMacMatches before relying on it. ArmorDecoder alone keeps state between calls,
 * which lets armored input arrive in pieces of any size.
 */
#include "engine/AgeFormat.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zel::age {
namespace {

// Put in front of the stanza's salt in DeriveWrapKey, so the scrypt result is bound to this use.
// Changing it would make existing files impossible to open.
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";
constexpr std::string_view kVersionPrefix = "age-encryption.org/";
// 64 characters carry 48 bytes. The limit serves both the stanza bodies in the header and the
// lines of the armor.
constexpr size_t kBodyLineChars = 64;
constexpr size_t kMacChars = 43;   // 32 bytes, unpadded
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void EnsureSodium()
{
    // Idempotent and thread-safe; the programs call it in main as well.
    static const int ready = sodium_init();
    // sodium_init returns 1 when the library was already initialised, so only a negative value is
    // a failure.
    if (ready < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

// Padding and white space also give -1; code that accepts '=' has to deal with it before decoding.
int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool IsBase64Char(unsigned char c)
{
    return Base64Value(c) >= 0;
}

bool IsWhite(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Unpadded canonical decoding of any length; appends to `out`.
bool DecodeUnpadded(std::string_view text, std::vector<uint8_t>& out)
{
    // One character left after whole groups of four carries 6 bits, too few for a byte. Two left
    // give one byte and three give two.
    if (text.size() % 4 == 1)
        return false;
    // acc holds only bits not yet written out. For "TWE" (19, 22, 4), the first two values make
    // 1238, which yields 77 and leaves 6; the third makes 388, which yields 97 and leaves 0, so it
    // is accepted. "TWF" would leave 1 and is refused, so each byte string has just one accepted
    // spelling.
    uint32_t acc = 0;
    int bits = 0;
    for (const char ch : text) {
        const int v = Base64Value(static_cast<unsigned char>(ch));
        // Bytes decoded before the bad character stay in out, which is why the callers decode into
        // a scratch vector.
        if (v < 0)
            return false;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return acc == 0;   // the bits left over must be zero
}

bool DecodeExact(std::string_view text, uint8_t* out, size_t size)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    // out is written only after the whole text has decoded to exactly size bytes; a failure leaves
    // it untouched.
    if (!DecodeUnpadded(text, bytes) || bytes.size() != size)
        return false;
    std::copy(bytes.begin(), bytes.end(), out);
    return true;
}

// One line of the header, without its LF, or nothing when no LF follows.
struct LineCursor {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    // On failure pos does not move. The line is a view into the caller's buffer and keeps any CR,
    // so a header with CRLF line ends fails the checks in ParseHeader.
    bool Next(std::string_view& line)
    {
        const void* lf = std::memchr(data + pos, '\n', size - pos);
        if (!lf)
            return false;
        const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(lf) - data);
        line = std::string_view(reinterpret_cast<const char*>(data) + pos, end - pos);
        pos = end + 1;
        return true;
    }
};

// `prefix` may be cut short by the end of the data.
bool StartsWithPartial(const uint8_t* data, size_t size, std::string_view prefix)
{
    // Empty data matches any prefix, so a caller with no bytes yet is told to wait and not that
    // the format is wrong.
    const size_t n = std::min(size, prefix.size());
    return std::memcmp(data, prefix.data(), n) == 0;
}

bool ParseWorkFactor(std::string_view text, int& workFactor)
{
    // The first digit must be 1 to 9, which rules out zero, leading zeros and signs.
    if (text.empty() || text[0] < '1' || text[0] > '9')
        return false;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        // The value stops at four digits at most: "12345" becomes 1234. That cannot overflow, and
        // the remaining characters are still checked to be digits.
        if (value < 1000)   // anything past this is far too high; stop growing
            value = value * 10 + (c - '0');
    }
    workFactor = static_cast<int>(value);
    return true;
}

void ChunkNonce(uint64_t counter, bool last, uint8_t nonce[12])
{
    // 11-byte big-endian counter, then the last-chunk flag.
    std::memset(nonce, 0, 12);
    // The lowest counter byte lands in nonce[10] and the highest in nonce[3]; bytes 0 to 2 stay
    // zero. Counter 258 as the last chunk sets nonce[9] to 1, nonce[10] to 2 and nonce[11] to 1.
    for (int i = 0; i < 8; ++i)
        nonce[10 - i] = static_cast<uint8_t>(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
}

} // namespace

// Needs the complete version line including its LF at the very first byte; a shorter beginning
// gives false. Only the armored form may have white space in front.
bool LooksLikeAge(const uint8_t* data, size_t size)
{
    if (size >= kVersionLine.size() && std::memcmp(data, kVersionLine.data(), kVersionLine.size()) == 0)
        return true;
    return LooksLikeArmor(data, size);
}

bool LooksLikeArmor(const uint8_t* data, size_t size)
{
    size_t i = 0;
    while (i < size && IsWhite(data[i]))
        ++i;
    return size - i >= kArmorBegin.size() && std::memcmp(data + i, kArmorBegin.data(), kArmorBegin.size()) == 0;
}

std::string EncodeBase64(const uint8_t* data, size_t size, bool pad)
{
    std::string out;
    // This is the padded length, enough for both forms: 32 bytes reserve 44 characters, of which
    // 43 are used without padding.
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left over fills two digits, the second ending in four zero bits; two bytes fill
    // three digits ending in two zero bits. DecodeUnpadded insists on these zeros.
    if (size - i == 1) {
        const uint32_t v = uint32_t{data[i]} << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        if (pad)
            out += "==";
    } else if (size - i == 2) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        if (pad)
            out += '=';
    }
    return out;
}

bool DecodeBase64(std::string_view text, uint8_t* out, size_t size)
{
    return DecodeExact(text, out, size);
}

// Can be called again with a longer buffer as data arrives: Incomplete asks for more bytes, and
// each call parses from the start. The MAC is only decoded here, not verified. The fields of
// r.header are complete only when the status is Ok, since a later check can fail after some were
// filled.
HeaderParse ParseHeader(const uint8_t* data, size_t size)
{
    HeaderParse r;
    auto incomplete = [&] {
        // A header that has not ended within the limit is refused.
        r.status = size >= kMaxHeaderBytes ? HeaderStatus::Malformed : HeaderStatus::Incomplete;
        return r;
    };

    if (!StartsWithPartial(data, size, kVersionPrefix)) {
        r.status = HeaderStatus::NotAge;
        return r;
    }
    LineCursor cursor{data, size};
    std::string_view line;
    if (!cursor.Next(line)) {
        if (StartsWithPartial(data, size, kVersionLine))
            return incomplete();
        // Without an LF, text that differs from the version line could still be a longer version
        // name. It counts as incomplete until there are as many bytes as the known line has.
        r.status = size >= kVersionLine.size() ? HeaderStatus::NotAge : HeaderStatus::Incomplete;
        return r;
    }
    if (line != kVersionLine.substr(0, kVersionLine.size() - 1)) {
        r.status = HeaderStatus::NotAge;   // another version of the format
        return r;
    }

    // Every stanza is checked against the general grammar; the first one is
    // kept, since a scrypt stanza must be the only one.
    size_t stanzas = 0;
    // Set by a scrypt stanza in any position, so scrypt mixed with other stanzas ends as
    // Malformed, while a header without any ends as NotPassphrase.
    bool sawScrypt = false;
    // These views point into data and not into the reused line variable, so they stay valid while
    // the loop moves on.
    std::vector<std::string_view> firstArgs;
    std::vector<uint8_t> firstBody;
    for (;;) {
        const size_t lineStart = cursor.pos;
        const size_t left = size - lineStart;
        const uint8_t* at = data + lineStart;
        // Fewer than three bytes cannot yet tell a stanza from the MAC line. Nothing at all after
        // a finished stanza also counts as incomplete.
        if (left < 3) {
            if (StartsWithPartial(at, left, "-> ") || StartsWithPartial(at, left, "---"))
                return incomplete();
            r.status = HeaderStatus::Malformed;
            return r;
        }
        if (std::memcmp(at, "---", 3) == 0) {
            if (!cursor.Next(line)) {
                // Only a well-formed MAC line may still be growing.
                const std::string_view partial(reinterpret_cast<const char*>(at), left);
                bool ok = left <= 4 + kMacChars && (left < 4 || partial[3] == ' ');
                for (size_t i = 4; ok && i < left; ++i)
                    ok = IsBase64Char(static_cast<unsigned char>(partial[i]));
                if (ok)
                    return incomplete();
                r.status = HeaderStatus::Malformed;
                return r;
            }
            // A finished MAC line is "---", a space and 43 characters, 47 in all, and at least one
            // stanza must come before it.
            if (stanzas == 0 || line.size() != 4 + kMacChars || line[3] != ' ' ||
                !DecodeExact(line.substr(4), r.header.mac.data(), kMacBytes)) {
                r.status = HeaderStatus::Malformed;
                return r;
            }
            // The MAC covers everything up to and including "---" but not the space after it;
            // WriteHeader has to stop at the same point. headerBytes lies just past the LF, where
            // the header ends.
            r.header.macInputBytes = lineStart + 3;
            r.header.headerBytes = cursor.pos;
            break;
        }
        if (std::memcmp(at, "-> ", 3) != 0) {
            r.status = HeaderStatus::Malformed;
            return r;
        }
        if (!cursor.Next(line))
            return incomplete();
        // "-> " argument *(SP argument), each argument one or more VCHAR.
        std::vector<std::string_view> args;
        size_t start = 3;
        // i runs one past the last character so that the end of the line closes the final
        // argument. Double spaces, a trailing space or nothing after the arrow give an empty
        // argument and are refused, so args[0] exists below.
        for (size_t i = 3; i <= line.size(); ++i) {
            if (i == line.size() || line[i] == ' ') {
                if (i == start) {
                    r.status = HeaderStatus::Malformed;
                    return r;
                }
                args.push_back(line.substr(start, i - start));
                start = i + 1;
            } else if (line[i] < 0x21 || line[i] > 0x7E) {
                // Bytes from 0x80 up are refused whether char is signed or not: they are either
                // negative or above 0x7E.
                r.status = HeaderStatus::Malformed;
                return r;
            }
        }
        // Body: full lines of 64 base64 characters, then one shorter line.
        std::string body;
        for (;;) {
            if (!cursor.Next(line))
                return incomplete();
            for (const char c : line) {
                if (!IsBase64Char(static_cast<unsigned char>(c))) {
                    r.status = HeaderStatus::Malformed;
                    return r;
                }
            }
            if (line.size() > kBodyLineChars) {
                r.status = HeaderStatus::Malformed;
                return r;
            }
            body.append(line);
            // A line of exactly 64 characters always needs another after it, which may be empty: a
            // 48-byte body is one full line and one empty line, while a 32-byte body is a single
            // line of 43.
            if (line.size() < kBodyLineChars)
                break;
        }
        std::vector<uint8_t> bodyBytes;
        if (!DecodeUnpadded(body, bodyBytes)) {
            r.status = HeaderStatus::Malformed;
            return r;
        }
        // Has to come before the move below, which empties args for the first stanza.
        if (args[0] == "scrypt")
            sawScrypt = true;
        if (stanzas == 0) {
            firstArgs = std::move(args);
            firstBody = std::move(bodyBytes);
        }
        ++stanzas;
    }

    if (!sawScrypt) {
        r.status = HeaderStatus::NotPassphrase;
        return r;
    }
    int workFactor = 0;
    // The argument count is tested first because the next conditions index firstArgs[1] and
    // firstArgs[2].
    if (stanzas != 1 || firstArgs.size() != 3 ||
        !DecodeExact(firstArgs[1], r.header.salt.data(), kSaltBytes) ||
        !ParseWorkFactor(firstArgs[2], workFactor) || firstBody.size() != kWrappedKeyBytes) {
        r.status = HeaderStatus::Malformed;
        return r;
    }
    // Tested after the form is known to be good, so this status means a valid header that asks for
    // too much work, and it is refused before any scrypt run.
    if (workFactor > kMaxWorkFactor) {
        r.status = HeaderStatus::WorkFactorTooHigh;
        return r;
    }
    r.header.workFactor = workFactor;
    std::memcpy(r.header.wrappedKey.data(), firstBody.data(), kWrappedKeyBytes);
    r.status = HeaderStatus::Ok;
    return r;
}

size_t HeaderSize(int workFactor)
{
    const size_t digits = std::to_string(workFactor).size();
    // version, "-> scrypt <salt> <n>", the body line, "--- <mac>"
    return kVersionLine.size() + (10 + 22 + 1 + digits + 1) + (kMacChars + 1) + (4 + kMacChars + 1);
}

std::string WriteHeader(const std::array<uint8_t, kSaltBytes>& salt, int workFactor,
                        const std::array<uint8_t, kWrappedKeyBytes>& wrappedKey, const uint8_t macKey[kKeyBytes])
{
    std::string h(kVersionLine);
    h += "-> scrypt ";
    h += EncodeBase64(salt.data(), salt.size(), false);
    h += ' ';
    h += std::to_string(workFactor);
    h += '\n';
    h += EncodeBase64(wrappedKey.data(), wrappedKey.size(), false);   // 43 characters: one final line
    h += "\n---";
    // The MAC is computed at this exact point, with "---" already appended and the space not yet,
    // to match macInputBytes in ParseHeader.
    uint8_t mac[kMacBytes];
    HeaderMac(macKey, reinterpret_cast<const uint8_t*>(h.data()), h.size(), mac);
    h += ' ';
    h += EncodeBase64(mac, sizeof mac, false);
    h += '\n';
    return h;
}

// The error state is final: later calls to Feed return false as well. Output already appended to
// the caller's string is not taken back.
bool ArmorDecoder::Fail()
{
    m_state = State::Error;
    m_line.clear();
    return false;
}

bool ArmorDecoder::Line(std::string& out)
{
    const std::string& l = m_line;
    // Empty lines are refused, and so is any line after a short or padded one, since such a line
    // ends the data.
    if (l.empty() || l.size() > kBodyLineChars || m_sawFinal)
        return false;
    const size_t firstPad = l.find('=');
    const bool padded = firstPad != std::string::npos;
    // A full line without padding may be followed by more data or by the end marker, so it does
    // not set m_sawFinal.
    if (l.size() == kBodyLineChars && !padded) {
        for (const char c : l)
            if (!IsBase64Char(static_cast<unsigned char>(c)))
                return false;
        std::vector<uint8_t> bytes;
        if (!DecodeUnpadded(l, bytes))
            return false;
        out.append(bytes.begin(), bytes.end());
        m_sawData = true;
        return true;
    }
    // The final line: whole quads, '=' only at its very end.
    if (l.size() % 4 != 0)
        return false;
    // "TWE=" has one pad and three digits and gives two bytes. Three pads would leave a lone digit
    // in the last quad, which cannot form a byte.
    const size_t pads = padded ? l.size() - firstPad : 0;
    if (pads > 2)
        return false;
    for (size_t i = firstPad; padded && i < l.size(); ++i)
        if (l[i] != '=')
            return false;
    const std::string_view digits(l.data(), l.size() - pads);
    std::vector<uint8_t> bytes;
    if (!DecodeUnpadded(digits, bytes))   // also rejects stray bits before the padding
        return false;
    out.append(bytes.begin(), bytes.end());
    m_sawFinal = true;
    m_sawData = true;
    return true;
}

// Works byte by byte with its whole position kept in the members, so a call may end in the middle
// of a marker, a line or a CRLF pair. When it returns false, out may already hold bytes from
// earlier lines.
bool ArmorDecoder::Feed(const uint8_t* data, size_t size, std::string& out)
{
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        // Once a CR has been accepted, only an LF may follow; a lone CR inside the block is an
        // error.
        if (m_cr && c != '\n')
            return Fail();
        switch (m_state) {
        case State::Error:
            return false;
        case State::Lead:
            if (IsWhite(c))
                break;
            // The first byte that is not white space already belongs to the marker, so it falls
            // through to be compared instead of being consumed here.
            m_state = State::Begin;
            m_match = 0;
            [[fallthrough]];
        case State::Begin:
            if (c != static_cast<unsigned char>(kArmorBegin[m_match]))
                return Fail();
            if (++m_match == kArmorBegin.size())
                m_state = State::BeginEol;
            break;
        case State::BeginEol:
            if (c == '\r' && !m_cr) {
                m_cr = true;
                break;
            }
            if (c != '\n')
                return Fail();
            m_cr = false;
            m_state = State::Body;
            break;
        case State::Body:
            if (c == '\r' && !m_cr) {
                m_cr = true;
                break;
            }
            if (c == '\n') {
                m_cr = false;
                if (!Line(out))
                    return Fail();
                m_line.clear();
                break;
            }
            // A dash is not a base64 digit, so at the start of a line it can only begin the end
            // marker. m_match starts at 1 because this dash is already matched, and a block
            // without any data line is refused.
            if (c == '-' && m_line.empty()) {
                if (!m_sawData)
                    return Fail();
                m_state = State::End;
                m_match = 1;
                break;
            }
            if (!IsBase64Char(c) && c != '=')
                return Fail();
            // Stopping at the 65th character also bounds how much m_line can hold when the input
            // has no line ends.
            if (m_line.size() == kBodyLineChars)
                return Fail();
            m_line += static_cast<char>(c);
            break;
        case State::End:
            if (c != static_cast<unsigned char>(kArmorEnd[m_match]))
                return Fail();
            if (++m_match == kArmorEnd.size())
                m_state = State::Trail;
            break;
        case State::Trail:
            if (!IsWhite(c))
                return Fail();
            m_cr = false;   // white space after the block: any line ends
            break;
        }
    }
    return m_state != State::Error;
}

bool ArmorDecoder::Finish() const
{
    // True as soon as the end marker is complete, with or without a line end after it. Input cut
    // off earlier is noticed only here, since Feed returns true for it.
    return m_state == State::Trail;
}

bool DeriveWrapKey(std::string_view passphrase, const uint8_t salt[kSaltBytes], int workFactor,
                   uint8_t wrapKey[kKeyBytes])
{
    EnsureSodium();
    // Keeps the shift below within 64 bits; ParseHeader applies its own limit, kMaxWorkFactor, to
    // headers it reads.
    if (workFactor < 1 || workFactor > 62)
        return false;
    uint8_t labelled[kScryptLabel.size() + kSaltBytes];
    std::memcpy(labelled, kScryptLabel.data(), kScryptLabel.size());
    std::memcpy(labelled + kScryptLabel.size(), salt, kSaltBytes);
    // With r = 8 and p = 1, scrypt needs about 1 KiB times 2^workFactor, so factor 18 takes about
    // 256 MiB. A failure such as lack of memory returns false.
    return crypto_pwhash_scryptsalsa208sha256_ll(reinterpret_cast<const uint8_t*>(passphrase.data()),
                                                  passphrase.size(), labelled, sizeof labelled,
                                                  uint64_t{1} << workFactor, 8, 1, wrapKey, kKeyBytes) == 0;
}

void SealFileKey(const uint8_t wrapKey[kKeyBytes], const uint8_t fileKey[kFileKeyBytes],
                 uint8_t wrapped[kWrappedKeyBytes])
{
    EnsureSodium();
    // A fixed nonce is acceptable only while each wrap key seals a single file key, so a writer
    // must use a fresh random salt for each file.
    const uint8_t zeroNonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES] = {};
    unsigned long long tagSize = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(wrapped, wrapped + kFileKeyBytes, &tagSize, fileKey,
                                                       kFileKeyBytes, nullptr, 0, nullptr, zeroNonce, wrapKey);
}

// A wrong passphrase shows up here: it derives another wrap key and the tag check fails. An
// altered body gives the same false, so the two cannot be told apart.
bool OpenFileKey(const uint8_t wrapKey[kKeyBytes], const uint8_t wrapped[kWrappedKeyBytes],
                 uint8_t fileKey[kFileKeyBytes])
{
    EnsureSodium();
    const uint8_t zeroNonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES] = {};
    return crypto_aead_chacha20poly1305_ietf_decrypt_detached(fileKey, nullptr, wrapped, kFileKeyBytes,
                                                              wrapped + kFileKeyBytes, nullptr, 0, zeroNonce,
                                                              wrapKey) == 0;
}

void HkdfSha256(const uint8_t* ikm, size_t ikmSize, const uint8_t* salt, size_t saltSize, std::string_view info,
                uint8_t out[kKeyBytes])
{
    EnsureSodium();
    // Extract: PRK = HMAC(salt, IKM). An empty salt is the zero key, which
    // HMAC pads exactly like HashLen zero bytes.
    uint8_t prk[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state st;
    // Gives the init call a valid pointer when there is no salt; with size 0 the byte is never
    // read.
    const uint8_t noSalt = 0;
    crypto_auth_hmacsha256_init(&st, saltSize ? salt : &noSalt, saltSize);
    crypto_auth_hmacsha256_update(&st, ikm, ikmSize);
    crypto_auth_hmacsha256_final(&st, prk);
    // Expand, one block: T(1) = HMAC(PRK, info || 0x01).
    static_assert(kKeyBytes == crypto_auth_hmacsha256_BYTES, "one expand block");
    // The output is exactly one HMAC block, so the expand step needs only the counter byte 1 and
    // no chaining.
    const uint8_t one = 1;
    crypto_auth_hmacsha256_init(&st, prk, sizeof prk);
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const uint8_t*>(info.data()), info.size());
    crypto_auth_hmacsha256_update(&st, &one, 1);
    crypto_auth_hmacsha256_final(&st, out);
    sodium_memzero(prk, sizeof prk);
    sodium_memzero(&st, sizeof st);
}

void HeaderMacKey(const uint8_t fileKey[kFileKeyBytes], uint8_t macKey[kKeyBytes])
{
    // The info strings "header" and "payload" keep the two keys derived from one file key
    // independent of each other.
    HkdfSha256(fileKey, kFileKeyBytes, nullptr, 0, "header", macKey);
}

void HeaderMac(const uint8_t macKey[kKeyBytes], const uint8_t* header, size_t macInputBytes,
               uint8_t mac[kMacBytes])
{
    EnsureSodium();
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, macKey, kKeyBytes);
    crypto_auth_hmacsha256_update(&st, header, macInputBytes);
    crypto_auth_hmacsha256_final(&st, mac);
    sodium_memzero(&st, sizeof st);
}

// headerBytes must point to the same start of data that ParseHeader was given, because
// macInputBytes is an offset from there.
bool HeaderMacMatches(const uint8_t fileKey[kFileKeyBytes], const ScryptHeader& header, const uint8_t* headerBytes)
{
    uint8_t macKey[kKeyBytes];
    uint8_t mac[kMacBytes];
    HeaderMacKey(fileKey, macKey);
    HeaderMac(macKey, headerBytes, header.macInputBytes, mac);
    // sodium_memcmp takes the same time wherever the first difference lies, which a plain memcmp
    // does not promise.
    const bool same = sodium_memcmp(mac, header.mac.data(), kMacBytes) == 0;
    sodium_memzero(macKey, sizeof macKey);
    return same;
}

void PayloadKey(const uint8_t fileKey[kFileKeyBytes], const uint8_t nonce[kNonceBytes], uint8_t key[kKeyBytes])
{
    HkdfSha256(fileKey, kFileKeyBytes, nonce, kNonceBytes, "payload", key);
}

// out needs room for size bytes plus the 16-byte tag written behind them. A counter must not be
// used twice with different data under one key, since that would repeat the key stream. libsodium
// is not initialised here, as PayloadKey has already done so when it made the key.
void SealChunk(const uint8_t key[kKeyBytes], uint64_t counter, bool last, const uint8_t* in, size_t size,
               uint8_t* out)
{
    uint8_t nonce[12];
    ChunkNonce(counter, last, nonce);
    unsigned long long tagSize = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(out, out + size, &tagSize, in, size, nullptr, 0, nullptr,
                                                       nonce, key);
}

// size counts the plaintext, so in must hold 16 bytes more for the tag. Counter and last flag are
// part of the nonce, so a chunk that was moved, or one that ends a shortened file without having
// been sealed as last, fails just like altered data.
bool OpenChunk(const uint8_t key[kKeyBytes], uint64_t counter, bool last, const uint8_t* in, size_t size,
               uint8_t* out)
{
    uint8_t nonce[12];
    ChunkNonce(counter, last, nonce);
    return crypto_aead_chacha20poly1305_ietf_decrypt_detached(out, nullptr, in, size, in + size, nullptr, 0, nonce,
                                                              key) == 0;
}

void RandomBytes(uint8_t* out, size_t size)
{
    EnsureSodium();
    randombytes_buf(out, size);
}

} // namespace zel::age
