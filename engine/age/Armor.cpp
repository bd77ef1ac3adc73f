/*
 * Reads and writes age's ASCII armor: base64 lines between a begin and an end marker. The decoder
 * is a state machine fed in pieces of any size; it goes through leading white space, begin marker,
 * body lines, end marker and trailing white space, and Finish() tells whether it got to the end.
 * The encoder does the reverse, keeping an incomplete line between calls until Finish() writes it
 * with the end marker.
 */
#include "engine/age/Armor.h"

#include "engine/age/Header.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace zel::age {
namespace {

constexpr size_t kLineChars = 64;
// 64 characters carry 48 bytes. As 48 divides by 3, a full line needs no padding.
constexpr size_t kLineBytes = kLineChars / 4 * 3;

bool IsWhite(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsBase64Char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Canonical base64 without padding, appended to `out`.
bool AppendDecoded(std::string_view text, std::string& out)
{
    // Decoded aside first, so a line that fails leaves `out` as it was.
    std::vector<uint8_t> bytes;
    if (!DecodeBase64(text, bytes))
        return false;
    out.append(bytes.begin(), bytes.end());
    return true;
}

// Padded base64 of `size` bytes, appended to `out`.
void AppendEncoded(const uint8_t* data, size_t size, std::string& out)
{
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    const size_t at = out.size();
    // The macro's length includes the closing zero that sodium writes: 48 bytes need 65, and the
    // resize below cuts the string back to 64.
    out.resize(at + sodium_base64_ENCODED_LEN(size, variant));
    sodium_bin2base64(&out[at], out.size() - at, data, size, variant);
    out.resize(at + std::strlen(&out[at]));
}

} // namespace

// The error is lasting: later calls to Feed return false too. What earlier lines added to `out`
// stays there.
bool ArmorDecoder::Fail()
{
    m_state = State::Error;
    m_line.clear();
    return false;
}

// Decodes one finished body line. A full line without padding may be followed by others; any other
// line is the last, and a line after it is refused. Blank lines are refused as well.
bool ArmorDecoder::Line(std::string& out)
{
    const std::string& l = m_line;
    if (l.empty() || l.size() > kLineChars || m_sawFinal)
        return false;
    const size_t firstPad = l.find('=');
    const bool padded = firstPad != std::string::npos;
    if (l.size() == kLineChars && !padded) {
        if (!AppendDecoded(l, out))
            return false;
        m_sawData = true;
        return true;
    }
    // The final line: whole quads, '=' only at its very end.
    if (l.size() % 4 != 0)
        return false;
    // "QUI=" has its first '=' at 3, so one pad. "QQ=A" has it at 2 and counts two, but the loop
    // below finds the 'A' and refuses it.
    const size_t pads = padded ? l.size() - firstPad : 0;
    if (pads > 2)
        return false;
    for (size_t i = firstPad; padded && i < l.size(); ++i)
        if (l[i] != '=')
            return false;
    // Decoding the digits alone also rejects stray bits before the padding.
    if (!AppendDecoded(std::string_view(l.data(), l.size() - pads), out))
        return false;
    m_sawFinal = true;
    m_sawData = true;
    return true;
}

bool ArmorDecoder::Feed(const uint8_t* data, size_t size, std::string& out)
{
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        // After a carriage return only a line feed may come, even when the two arrive in separate
        // calls.
        if (m_cr && c != '\n')
            return Fail();
        switch (m_state) {
        case State::Error:
            return false;
        case State::Lead:
            if (IsWhite(c))
                break;
            // This character already belongs to the begin marker, so it falls through to be
            // matched.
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
            // '-' is not in this base64 alphabet, so at the start of a line it can only open the
            // end marker. It counts as the first match, hence m_match = 1.
            if (c == '-' && m_line.empty()) {
                if (!m_sawData)
                    return Fail();
                m_state = State::End;
                m_match = 1;
                break;
            }
            if (!IsBase64Char(c) && c != '=')
                return Fail();
            // Refuses the 65th character before it is stored, so input without line ends cannot
            // make m_line grow.
            if (m_line.size() == kLineChars)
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

// Feed returning true only means nothing was wrong so far. Input that is empty or cut off before
// the end marker is complete fails here.
bool ArmorDecoder::Finish() const
{
    return m_state == State::Trail;
}

// Called by both Feed and Finish, so an empty stream gets its begin marker too, and gets it once.
void ArmorEncoder::Begin(std::string& out)
{
    if (m_begun)
        return;
    m_begun = true;
    out += kArmorBegin;
    out += '\n';
}

void ArmorEncoder::Feed(const uint8_t* data, size_t size, std::string& out)
{
    Begin(out);
    // Complete a pending line first, then whole lines straight from `data`.
    if (!m_pending.empty()) {
        // With 40 bytes pending and 20 new ones, 8 complete the line and the other 12 become the
        // new pending part.
        const size_t take = std::min(size, kLineBytes - m_pending.size());
        m_pending.append(reinterpret_cast<const char*>(data), take);
        data += take;
        size -= take;
        if (m_pending.size() < kLineBytes)
            return;
        AppendEncoded(reinterpret_cast<const uint8_t*>(m_pending.data()), kLineBytes, out);
        out += '\n';
        m_pending.clear();
    }
    for (; size >= kLineBytes; data += kLineBytes, size -= kLineBytes) {
        AppendEncoded(data, kLineBytes, out);
        out += '\n';
    }
    // m_pending is empty here and fewer than 48 bytes are left, so nothing is overwritten and the
    // next call again finds less than a line.
    m_pending.assign(reinterpret_cast<const char*>(data), size);
}

// To be called once, after the last Feed. Only here can a short or padded line arise: 47 bytes
// give 64 characters ending in '=', which the decoder takes as the final line. After an exact
// multiple of 48 bytes just the end marker follows.
void ArmorEncoder::Finish(std::string& out)
{
    Begin(out);
    if (!m_pending.empty()) {
        AppendEncoded(reinterpret_cast<const uint8_t*>(m_pending.data()), m_pending.size(), out);
        out += '\n';
        m_pending.clear();
    }
    out += kArmorEnd;
    out += '\n';
}

} // namespace zel::age
