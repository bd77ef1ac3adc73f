#include "engine/age/Header.h"

#include "engine/age/Armor.h"

#include <sodium.h>

#include <cstring>

namespace zel::age {
namespace {

constexpr std::string_view kVersionPrefix = "age-encryption.org/";
constexpr size_t kBodyLineChars = 64;
constexpr size_t kMacChars = 43;   // 32 bytes, unpadded
constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;

bool IsBase64Char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// One line of the header, without its LF, or nothing when no LF follows.
struct LineCursor {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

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
    const size_t n = std::min(size, prefix.size());
    return std::memcmp(data, prefix.data(), n) == 0;
}

// libsodium refuses stray bits, padding and a length of 4n+1, but it maps
// some bytes above 0x7F to digits: those are refused here first.
bool OnlyDigits(std::string_view text)
{
    for (const char c : text)
        if (!IsBase64Char(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

std::string EncodeBase64(const uint8_t* data, size_t size)
{
    std::string out(sodium_base64_ENCODED_LEN(size, kVariant), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, kVariant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool DecodeBase64(std::string_view text, uint8_t* out, size_t size)
{
    size_t got = 0;
    return OnlyDigits(text) &&
           sodium_base642bin(out, size, text.data(), text.size(), nullptr, &got, nullptr, kVariant) == 0 &&
           got == size;
}

bool DecodeBase64(std::string_view text, std::vector<uint8_t>& out)
{
    out.resize(text.size() / 4 * 3 + 2);
    size_t got = 0;
    const bool ok = OnlyDigits(text) &&
        sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &got, nullptr, kVariant) == 0;
    out.resize(ok ? got : 0);
    return ok;
}

AgeStart DetectAge(const uint8_t* data, size_t size, bool whole)
{
    AgeStart start;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (size >= bom.size() && std::memcmp(data, bom.data(), bom.size()) == 0)
        start.bom = bom.size();
    size_t i = start.bom;
    while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
        ++i;
    const size_t left = size - i;
    const uint8_t* at = data + i;
    // A prefix cut off by the end of the probe counts; by the end of the file it does not.
    const auto startsWith = [&](std::string_view prefix) {
        return (left >= prefix.size() || !whole) && StartsWithPartial(at, left, prefix);
    };
    if (left == 0)
        start.look = whole ? AgeLook::NotAge : AgeLook::Armored;   // only white space so far
    else if (startsWith(kVersionPrefix))
        start.look = AgeLook::Binary;
    else if (startsWith(kArmorBegin))
        start.look = AgeLook::Armored;
    if (start.look == AgeLook::NotAge)
        start.bom = 0;
    return start;
}

bool IsOtherVersion(const uint8_t* data, size_t size)
{
    if (size < kVersionPrefix.size() || std::memcmp(data, kVersionPrefix.data(), kVersionPrefix.size()) != 0)
        return false;
    const std::string_view v1 = kVersionLine.substr(0, kVersionLine.size() - 1);
    const bool one = size >= v1.size() && std::memcmp(data, v1.data(), v1.size()) == 0 &&
                     (size == v1.size() || data[v1.size()] == '\n' || data[v1.size()] == '\r');
    return !one;
}

namespace {

// How far one part of the header got.
enum class Step { Ok, Incomplete, Malformed };

// The MAC line at `lineStart`, which begins with "---".
Step ParseMacLine(LineCursor& cursor, size_t lineStart, Header& header)
{
    const uint8_t* at = cursor.data + lineStart;
    const size_t left = cursor.size - lineStart;
    std::string_view line;
    if (!cursor.Next(line)) {
        // Only a well-formed MAC line may still be growing.
        const std::string_view partial(reinterpret_cast<const char*>(at), left);
        bool ok = left <= 4 + kMacChars && (left < 4 || partial[3] == ' ');
        for (size_t i = 4; ok && i < left; ++i)
            ok = IsBase64Char(static_cast<unsigned char>(partial[i]));
        return ok ? Step::Incomplete : Step::Malformed;
    }
    if (header.stanzas.empty() || line.size() != 4 + kMacChars || line[3] != ' ' ||
        !DecodeBase64(line.substr(4), header.mac.data(), kMacBytes))
        return Step::Malformed;
    header.macInputBytes = lineStart + 3;
    header.headerBytes = cursor.pos;
    return Step::Ok;
}

// "-> " argument *(SP argument), each argument one or more VCHAR.
bool ParseStanzaLine(std::string_view line, Stanza& stanza)
{
    size_t start = 3;
    for (size_t i = 3; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ' ') {
            if (i == start)
                return false;
            const std::string_view arg = line.substr(start, i - start);
            if (start == 3)
                stanza.type = arg;
            else
                stanza.args.emplace_back(arg);
            start = i + 1;
        } else if (line[i] < 0x21 || line[i] > 0x7E) {
            return false;
        }
    }
    return true;
}

// A stanza whose "-> " line starts at the cursor.
Step ParseStanza(LineCursor& cursor, Stanza& stanza)
{
    std::string_view line;
    if (!cursor.Next(line))
        return Step::Incomplete;
    if (!ParseStanzaLine(line, stanza))
        return Step::Malformed;
    // Body: full lines of 64 base64 characters, then one shorter line.
    std::string body;
    for (;;) {
        if (!cursor.Next(line))
            return Step::Incomplete;
        if (line.size() > kBodyLineChars || !OnlyDigits(line))
            return Step::Malformed;
        body.append(line);
        if (line.size() < kBodyLineChars)
            break;
    }
    return DecodeBase64(body, stanza.body) ? Step::Ok : Step::Malformed;
}

} // namespace

HeaderParse ParseHeader(const uint8_t* data, size_t size)
{
    HeaderParse r;
    auto fail = [&](HeaderStatus status) {
        r.status = status;
        r.header = {};
        return r;
    };
    auto stepFailed = [&](Step step) {
        // A header that has not ended within the limit is refused.
        if (step == Step::Incomplete && size < kMaxHeaderBytes)
            return fail(HeaderStatus::Incomplete);
        return fail(HeaderStatus::Malformed);
    };

    if (!StartsWithPartial(data, size, kVersionPrefix))
        return fail(HeaderStatus::NotAge);
    LineCursor cursor{data, size};
    std::string_view line;
    if (!cursor.Next(line)) {
        if (StartsWithPartial(data, size, kVersionLine))
            return stepFailed(Step::Incomplete);
        return fail(size >= kVersionLine.size() ? HeaderStatus::NotAge : HeaderStatus::Incomplete);
    }
    if (line != kVersionLine.substr(0, kVersionLine.size() - 1))
        return fail(HeaderStatus::NotAge);   // another version of the format

    for (;;) {
        const size_t lineStart = cursor.pos;
        const size_t left = size - lineStart;
        const uint8_t* at = data + lineStart;
        if (left < 3) {
            const bool growing = StartsWithPartial(at, left, "-> ") || StartsWithPartial(at, left, "---");
            return stepFailed(growing ? Step::Incomplete : Step::Malformed);
        }
        if (std::memcmp(at, "---", 3) == 0) {
            const Step mac = ParseMacLine(cursor, lineStart, r.header);
            if (mac != Step::Ok)
                return stepFailed(mac);
            break;
        }
        if (std::memcmp(at, "-> ", 3) != 0)
            return fail(HeaderStatus::Malformed);
        Stanza stanza;
        const Step parsed = ParseStanza(cursor, stanza);
        if (parsed != Step::Ok)
            return stepFailed(parsed);
        r.header.stanzas.push_back(std::move(stanza));
    }
    r.status = HeaderStatus::Ok;
    return r;
}

std::string WriteHeader(const std::vector<Stanza>& stanzas, const uint8_t macKey[kKeyBytes])
{
    std::string h(kVersionLine);
    for (const Stanza& s : stanzas) {
        h += "-> ";
        h += s.type;
        for (const std::string& arg : s.args) {
            h += ' ';
            h += arg;
        }
        h += '\n';
        // Full lines, then a shorter one, which is empty when the body
        // fills its last line exactly.
        const std::string body = EncodeBase64(s.body.data(), s.body.size());
        size_t i = 0;
        for (; body.size() - i >= kBodyLineChars; i += kBodyLineChars) {
            h.append(body, i, kBodyLineChars);
            h += '\n';
        }
        h.append(body, i, std::string::npos);
        h += '\n';
    }
    h += "---";
    uint8_t mac[kMacBytes];
    HeaderMac(macKey, reinterpret_cast<const uint8_t*>(h.data()), h.size(), mac);
    h += ' ';
    h += EncodeBase64(mac, sizeof mac);
    h += '\n';
    return h;
}

void HeaderMacKey(const uint8_t fileKey[kFileKeyBytes], uint8_t macKey[kKeyBytes])
{
    HkdfSha256(fileKey, kFileKeyBytes, nullptr, 0, "header", macKey);
}

void HeaderMac(const uint8_t macKey[kKeyBytes], const uint8_t* header, size_t macInputBytes,
               uint8_t mac[kMacBytes])
{
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, macKey, kKeyBytes);
    crypto_auth_hmacsha256_update(&st, header, macInputBytes);
    crypto_auth_hmacsha256_final(&st, mac);
    sodium_memzero(&st, sizeof st);
}

bool HeaderMacMatches(const uint8_t fileKey[kFileKeyBytes], const Header& header, const uint8_t* headerBytes)
{
    uint8_t macKey[kKeyBytes];
    uint8_t mac[kMacBytes];
    HeaderMacKey(fileKey, macKey);
    HeaderMac(macKey, headerBytes, header.macInputBytes, mac);
    const bool same = sodium_memcmp(mac, header.mac.data(), kMacBytes) == 0;
    sodium_memzero(macKey, sizeof macKey);
    return same;
}

} // namespace zel::age
