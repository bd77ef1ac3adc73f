// The age header parser, the scrypt stanza's rules and the armor decoder on
// any bytes. Beyond crashes and sanitizer reports it checks what strictness
// promises:
// - a header that parses is byte for byte the one canonical spelling of
//   its stanzas and MAC, and every shorter cut of it asks for more bytes;
// - a header the passphrase identity accepts has the scrypt header's size;
// - armor that decodes is the canonical armor of what it decoded to, up to
//   white space around the block and CRLF line ends, whatever the pieces
//   it arrives in.
#include "engine/age/Armor.h"
#include "engine/age/Header.h"
#include "engine/age/Recipients.h"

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
    const Header& h = p.header;
    std::string canonical(kVersionLine);
    for (const Stanza& s : h.stanzas) {
        canonical += "-> " + s.type;
        for (const std::string& arg : s.args)
            canonical += " " + arg;
        canonical += "\n";
        const std::string body = EncodeBase64(s.body.data(), s.body.size());
        for (size_t i = 0; i <= body.size(); i += 64)
            canonical += body.substr(i, 64) + "\n";
    }
    canonical += "--- " + EncodeBase64(h.mac.data(), h.mac.size()) + "\n";
    Require(!h.stanzas.empty(), "at least one stanza");
    Require(h.headerBytes <= size, "header within the input");
    Require(std::string(reinterpret_cast<const char*>(data), h.headerBytes) == canonical, "canonical header");
    Require(h.macInputBytes == h.headerBytes - 45, "MAC input ends at ---");  // " " + 43 + LF follow
    for (size_t cut : {size_t{0}, h.headerBytes / 2, h.headerBytes - 1})
        Require(ParseHeader(data, cut).status == HeaderStatus::Incomplete, "a cut header asks for more");

    if (ScryptIdentity({}).Check(h.stanzas) != UnwrapStatus::Ok)
        return;
    const int workFactor = std::atoi(h.stanzas[0].args[1].c_str());
    Require(h.stanzas.size() == 1, "scrypt alone");
    Require(h.headerBytes == HeaderSize(workFactor), "scrypt header size");
    Require(workFactor >= 1 && workFactor <= kMaxWorkFactor, "work factor range");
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
    // ArmorEncoder writes it with a final LF, which `normal` has lost.
    ArmorEncoder encoder;
    std::string canonical;
    encoder.Feed(reinterpret_cast<const uint8_t*>(out.data()), out.size(), canonical);
    encoder.Finish(canonical);
    canonical.pop_back();
    Require(normal == canonical, "canonical armor");
    CheckHeader(reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckHeader(data, size);
    DetectAge(data, size, true);
    DetectAge(data, size, false);
    CheckArmor(data, size);
    return 0;
}
