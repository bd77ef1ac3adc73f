#include "store/ScrambleCodec.h"

#include <array>
#include <cctype>

namespace zel {
namespace {

constexpr char kPad = '=';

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
        group[k++] = kReverse[c];
        if (k == 4) {
            out += static_cast<char>(((group[0] << 2) + ((group[1] & 48) >> 4)) & 0xFF);
            out += static_cast<char>((((group[1] & 15) << 4) + ((group[2] & 60) >> 2)) & 0xFF);
            out += static_cast<char>((((group[2] & 3) << 6) + group[3]) & 0xFF);
            k = 0;
        }
    }
    if (k >= 2)
        out += static_cast<char>(((group[0] << 2) + ((group[1] & 48) >> 4)) & 0xFF);
    if (k == 3)
        out += static_cast<char>((((group[1] & 15) << 4) + ((group[2] & 60) >> 2)) & 0xFF);
    return out;
}

std::string ToUtf8(const wxString& text, bool stopAtZero)
{
    std::string out;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        uint32_t cp = static_cast<uint32_t>((*it).GetValue());
#if SIZEOF_WCHAR_T == 2
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            auto next = it;
            ++next;
            if (next != text.end()) {
                const uint32_t lo = (*next).GetValue();
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    it = next;
                }
            }
        }
#endif
        if (cp == 0 && stopAtZero)
            break;
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

wxString FromUtf8Lenient(std::string_view bytes, bool stopAtZero)
{
    wxString out;
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0 && stopAtZero)
            break;
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        int extra = 0;
        uint32_t min = 0;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1; cp = c & 0x1F; min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2; cp = c & 0x0F; min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3; cp = c & 0x07; min = 0x10000;
        }
        if (extra > 0) {
            bool ok = i + static_cast<size_t>(extra) < n;
            for (int k = 1; ok && k <= extra; ++k) {
                const unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
                if ((cc & 0xC0) != 0x80)
                    ok = false;
                else
                    cp = (cp << 6) | (cc & 0x3F);
            }
            if (ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                len = 1 + extra;
            } else {
                cp = 0xFFFD;
                len = 1;
            }
        }
        out += wxUniChar(cp);
        i += len;
    }
    return out;
}

std::u16string ToUtf16(const wxString& text)
{
    std::u16string out;
    for (const wxUniChar ch : text) {
        const uint32_t cp = ch.GetValue();
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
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
