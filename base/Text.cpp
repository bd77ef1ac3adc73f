/*
 * Converts between wxString and UTF-8 or UTF-16 by bit arithmetic on code points. The lenient pair
 * replaces what it cannot represent with U+FFFD, so it can lose data, while the name pair carries
 * undecodable bytes through as private-use characters. Strict decoding sits in one helper that the
 * validity check and the name decoder share, and its zero return is what sends a byte to the
 * escape path. No state is kept between calls.
 */
#include "base/Text.h"

#include <cstdint>

namespace zel {

std::string ToUtf8(const wxString& text, bool stopAtZero)
{
    std::string out;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        uint32_t cp = static_cast<uint32_t>((*it).GetValue());
#if SIZEOF_WCHAR_T == 2
        // Where wchar_t is two bytes, a character beyond the BMP arrives as two units: D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            auto next = it;
            ++next;
            if (next != text.end()) {
                const uint32_t lo = (*next).GetValue();
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    // Leaves the iterator on the low half, so the loop's increment does not read
                    // it again as a lone surrogate.
                    it = next;
                }
            }
        }
#endif
        if (cp == 0 && stopAtZero)
            break;
        // A surrogate still here had no partner, and UTF-8 has no encoding for one.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // U+20AC gives E2 82 AC: the top four bits, then two groups of six.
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

// Decodes one sequence per pass. A failed sequence consumes only its first byte, so decoding
// resumes at the very next one: E2 82 41 becomes U+FFFD, U+FFFD, "A".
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
        // The smallest code point that needs this length. It rejects overlong forms: E0 80 AF
        // decodes to 0x2F, below 0x800.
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
            // The last continuation byte must lie inside the input, which keeps the reads below in
            // bounds.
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
            // U+1F600 less 0x10000 is 0xF600, whose upper bits give D83D and lower ten bits DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

namespace {

constexpr uint32_t kEscapeBase = 0x100000;   // plane 16, private use

bool IsEscape(uint32_t cp)
{
    return cp >= kEscapeBase && cp <= kEscapeBase + 0xFF;
}

// Length of the valid UTF-8 sequence at `i` and its code point, or 0.
size_t DecodeOne(std::string_view bytes, size_t i, uint32_t& cp)
{
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    int extra;
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        extra = 1; cp = c & 0x1F; min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2; cp = c & 0x0F; min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3; cp = c & 0x07; min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as invalid.
    if (i + static_cast<size_t>(extra) >= bytes.size())
        return 0;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return 1 + static_cast<size_t>(extra);
}

// Does not check its input: the caller has to replace surrogates and values above U+10FFFF first.
void AppendUtf8(std::string& out, uint32_t cp)
{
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

} // namespace

// Empty input is valid, and so is a zero byte. Returning at the first zero length also keeps the
// loop from standing still.
bool IsValidUtf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp;
        const size_t n = DecodeOne(bytes, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string ToNameBytes(const wxString& name)
{
    std::string out;
    for (const wxUniChar ch : name) {
        uint32_t cp = ch.GetValue();
        if (cp == 0)
            break;
        // Tested before the general encoding, which would write four bytes: U+1000E9 has to return
        // to the single byte E9.
        if (IsEscape(cp)) {
            out += static_cast<char>(cp - kEscapeBase);
            continue;
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

wxString FromNameBytes(std::string_view bytes)
{
    wxString out;
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp = 0;
        size_t n = DecodeOne(bytes, i, cp);
        // A valid encoding of an escape character is escaped too, or it would come back as one
        // byte: F4 80 83 A9 (U+1000E9) becomes four escapes. A zero byte becomes U+100000, since a
        // plain zero would end the name in ToNameBytes.
        if (n > 0 && !IsEscape(cp) && cp != 0) {
            out += wxUniChar(cp);
            i += n;
            continue;
        }
        // Not a character of its own: every byte of it is kept as an escape.
        n = n == 0 ? 1 : n;
        for (size_t k = 0; k < n; ++k)
            out += wxUniChar(kEscapeBase + static_cast<unsigned char>(bytes[i + k]));
        i += n;
    }
    return out;
}

} // namespace zel
