// The age header parser and the armor decoder on any bytes. Beyond crashes
// and sanitizer reports it checks what strictness promises:
// - a header that parses is byte for byte the one canonical spelling of
//   its fields, and every shorter cut of it asks for more bytes;
// - armor that decodes is the canonical armor of what it decoded to, up to
//   white space around the block and CRLF line ends, whatever the pieces
//   it arrives in.
#include "engine/AgeFormat.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace zel::age;

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

void CheckHeader(const uint8_t* data, size_t size)
{
    const HeaderParse p = ParseHeader(data, size);
    if (p.status != HeaderStatus::Ok)
        return;
    const ScryptHeader& h = p.header;
    const std::string canonical = std::string(kVersionLine) + "-> scrypt " +
                                  EncodeBase64(h.salt.data(), h.salt.size(), false) + " " +
                                  std::to_string(h.workFactor) + "\n" +
                                  EncodeBase64(h.wrappedKey.data(), h.wrappedKey.size(), false) + "\n--- " +
                                  EncodeBase64(h.mac.data(), h.mac.size(), false) + "\n";
    Require(h.headerBytes <= size, "header within the input");
    Require(std::string(reinterpret_cast<const char*>(data), h.headerBytes) == canonical, "canonical header");
    Require(h.macInputBytes == h.headerBytes - 45, "MAC input ends at ---");  // " " + 43 + LF follow
    Require(h.headerBytes == HeaderSize(h.workFactor), "header size");
    Require(h.workFactor >= 1 && h.workFactor <= kMaxWorkFactor, "work factor range");
    for (size_t cut : {size_t{0}, h.headerBytes / 2, h.headerBytes - 1})
        Require(ParseHeader(data, cut).status == HeaderStatus::Incomplete, "a cut header asks for more");
}

bool IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void CheckArmor(const uint8_t* data, size_t size)
{
    ArmorDecoder whole;
    std::string out;
    const bool ok = whole.Feed(data, size, out) && whole.Finish();

    // The same bytes in two pieces decode the same way.
    const size_t split = size ? data[0] % (size + 1) : 0;
    ArmorDecoder pieces;
    std::string out2;
    const bool ok2 = pieces.Feed(data, split, out2) && pieces.Feed(data + split, size - split, out2) &&
                     pieces.Finish();
    Require(ok == ok2, "same verdict in pieces");
    if (!ok)
        return;
    Require(out == out2, "same bytes in pieces");

    std::string text(reinterpret_cast<const char*>(data), size);
    size_t begin = 0, end = text.size();
    while (begin < end && IsWhite(text[begin]))
        ++begin;
    while (end > begin && IsWhite(text[end - 1]))
        --end;
    std::string normal;
    for (size_t i = begin; i < end; ++i)
        if (!(text[i] == '\r' && i + 1 < end && text[i + 1] == '\n'))
            normal += text[i];
    const std::string b64 = EncodeBase64(reinterpret_cast<const uint8_t*>(out.data()), out.size(), true);
    std::string canonical = std::string(kArmorBegin) + "\n";
    for (size_t i = 0; i < b64.size(); i += 64)
        canonical += b64.substr(i, 64) + "\n";
    canonical += kArmorEnd;
    Require(normal == canonical, "canonical armor");
    CheckHeader(reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckHeader(data, size);
    LooksLikeAge(data, size);
    CheckArmor(data, size);
    return 0;
}
