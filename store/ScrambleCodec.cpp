/*
 * Turns bytes into text and back, three bytes to four characters of six bits each, with "="
 * filling up the last group. EncodeText and DecodeText wrap the byte functions in UTF-8
 * conversion. Decoding reports no error: it stops at the first character that is not in the
 * alphabet and returns what came before.
 */
#include "store/ScrambleCodec.h"

#include "base/Text.h"

#include <array>
#include <cctype>

namespace zel {
namespace {

constexpr char kPad = '=';

// Inverts the alphabet at compile time, so the two tables cannot disagree; bytes outside it stay
// -1.
constexpr std::array<int, 256> MakeReverse()
{
    std::array<int, 256> r{};
    for (auto& v : r)
        v = -1;
    for (int i = 0; i < 64; ++i)
        r[static_cast<unsigned char>(kScrambleAlphabet[i])] = i;
    return r;
}
constexpr std::array<int, 256> kReverse = MakeReverse();

bool Accepted(unsigned char c)
{
    // The C library's isalnum in the "C" locale, plus the two punctuation marks.
    return (c < 128 && std::isalnum(c)) || c == '+' || c == '-';
}

} // namespace

std::string EncodeBytes(const unsigned char* data, uint32_t length)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. The cast keeps the
    // sum from wrapping for lengths near the 32-bit limit.
    out.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
        out += kScrambleAlphabet[b0 >> 2];
        out += kScrambleAlphabet[((b0 & 3) << 4) + (b1 >> 4)];
        out += kScrambleAlphabet[((b1 & 15) << 2) + (b2 >> 6)];
        out += kScrambleAlphabet[b2 & 63];
    }
    const uint32_t k = length - i;
    if (k > 0) {
        const unsigned b0 = data[i], b1 = k > 1 ? data[i + 1] : 0;
        const char chars[4] = {
            kScrambleAlphabet[b0 >> 2],
            kScrambleAlphabet[((b0 & 3) << 4) + (b1 >> 4)],
            kScrambleAlphabet[(b1 & 15) << 2],
            kScrambleAlphabet[0],
        };
        // k left-over bytes need k + 1 characters. The single byte 0x41 gives the indexes 16 and
        // 16, so "A" is encoded as "MM==".
        out.append(chars, k + 1);
        out.append(3 - k, kPad);
    }
    return out;
}

std::string DecodeBytes(std::string_view encoded)
{
    std::string out;
    out.reserve(encoded.size() / 4 * 3 + 2);
    int group[4];
    int k = 0;
    for (const char ch : encoded) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == kPad || !Accepted(c))
            break;
        // The characters Accepted lets through are just the 64 of the alphabet, so no -1 gets into
        // a group.
        group[k++] = kReverse[c];
        if (k == 4) {
            out += static_cast<char>(((group[0] << 2) + ((group[1] & 48) >> 4)) & 0xFF);
            out += static_cast<char>((((group[1] & 15) << 4) + ((group[2] & 60) >> 2)) & 0xFF);
            out += static_cast<char>((((group[2] & 3) << 6) + group[3]) & 0xFF);
            k = 0;
        }
    }
    // Two left-over characters hold one byte and three hold two; a single one has only six bits
    // and yields nothing.
    if (k >= 2)
        out += static_cast<char>(((group[0] << 2) + ((group[1] & 48) >> 4)) & 0xFF);
    if (k == 3)
        out += static_cast<char>((((group[1] & 15) << 4) + ((group[2] & 60) >> 2)) & 0xFF);
    return out;
}

wxString EncodeText(const wxString& text)
{
    const std::string utf8 = ToUtf8(text);
    const std::string enc = EncodeBytes(reinterpret_cast<const unsigned char*>(utf8.data()),
                                        static_cast<uint32_t>(utf8.size()));
    return wxString::FromAscii(enc.c_str());
}

wxString DecodeText(const wxString& encoded)
{
    std::string narrow;
    narrow.reserve(encoded.length());
    for (const wxUniChar ch : encoded) {
        const uint32_t cp = ch.GetValue();
        narrow += cp < 0x80 ? static_cast<char>(cp) : '?';   // stops decoding, like any foreign character
    }
    return FromUtf8Lenient(DecodeBytes(narrow));
}

} // namespace zel
