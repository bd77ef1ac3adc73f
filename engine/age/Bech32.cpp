#include "engine/age/Bech32.h"

namespace zel::age {
namespace {

constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

uint32_t PolymodStep(uint32_t chk, uint8_t value)
{
    static constexpr uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    const uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ value;
    for (int i = 0; i < 5; ++i)
        if ((top >> i) & 1)
            chk ^= kGen[i];
    return chk;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The checksum runs over the lower-case human-readable part, whatever case
// the string is written in.
uint32_t HrpPolymod(std::string_view hrp)
{
    uint32_t chk = 1;
    for (const char c : hrp)
        chk = PolymodStep(chk, static_cast<uint8_t>(Lower(c)) >> 5);
    chk = PolymodStep(chk, 0);
    for (const char c : hrp)
        chk = PolymodStep(chk, static_cast<uint8_t>(Lower(c)) & 31);
    return chk;
}

int CharValue(char c)
{
    c = Lower(c);
    for (int i = 0; i < 32; ++i)
        if (kCharset[i] == c)
            return i;
    return -1;
}

} // namespace

std::string Bech32Encode(std::string_view hrp, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> values;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < size; ++i) {
        acc = (acc << 8) | data[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            values.push_back(static_cast<uint8_t>((acc >> bits) & 31));
        }
    }
    if (bits > 0)
        values.push_back(static_cast<uint8_t>((acc << (5 - bits)) & 31));

    uint32_t chk = HrpPolymod(hrp);
    for (const uint8_t v : values)
        chk = PolymodStep(chk, v);
    for (int i = 0; i < 6; ++i)
        chk = PolymodStep(chk, 0);
    chk ^= 1;
    for (int i = 0; i < 6; ++i)
        values.push_back(static_cast<uint8_t>((chk >> (5 * (5 - i))) & 31));

    const bool upper = !hrp.empty() && hrp.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos;
    std::string out(hrp);
    out += '1';
    for (const uint8_t v : values) {
        const char c = kCharset[v];
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

bool Bech32Decode(std::string_view text, std::string& hrp, std::vector<uint8_t>& data)
{
    if (text.size() > kMaxBech32Chars)
        return false;
    bool lower = false, upper = false;
    for (const char c : text) {
        if (c < 33 || c > 126)
            return false;
        lower = lower || (c >= 'a' && c <= 'z');
        upper = upper || (c >= 'A' && c <= 'Z');
    }
    if (lower && upper)
        return false;
    const size_t sep = text.rfind('1');
    if (sep == std::string_view::npos || sep == 0 || text.size() - sep - 1 < 6)
        return false;

    uint32_t chk = HrpPolymod(text.substr(0, sep));
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int bits = 0;
    const size_t dataEnd = text.size() - 6;
    for (size_t i = sep + 1; i < text.size(); ++i) {
        const int v = CharValue(text[i]);
        if (v < 0)
            return false;
        chk = PolymodStep(chk, static_cast<uint8_t>(v));
        if (i >= dataEnd)
            continue;
        acc = ((acc << 5) | static_cast<uint32_t>(v)) & 0xfff;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>((acc >> bits) & 0xff));
        }
    }
    if (chk != 1)
        return false;
    // Leftover bits: fewer than a character's worth, and all zero.
    if (bits >= 5 || (acc & ((1u << bits) - 1)) != 0)
        return false;
    hrp.assign(text.substr(0, sep));
    data = std::move(bytes);
    return true;
}

} // namespace zel::age
