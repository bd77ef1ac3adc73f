// Headers of files for keys, tried with a fixed X25519 identity and a fixed
// ssh-ed25519 identity, and the same bytes read as a recipient, a
// recipients file and an identity file. Beyond crashes and sanitizer
// reports it checks:
// - the verdict on a header does not depend on the order of the identities
//   (a broken stanza is refused whichever identity meets it first), and an
//   unwrapped key is the same whichever identity found it;
// - Ok comes only from a header whose stanzas pass every identity's rules;
// - a key that parses is spelled back exactly as it was read.
#include "engine/age/Bech32.h"
#include "engine/age/Header.h"
#include "engine/age/KeyFiles.h"
#include "engine/age/SshEd25519.h"
#include "engine/age/X25519.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

constexpr const char* kSecret = "AGE-SECRET-KEY-1Y98HQWXLQWQEU5UJG2PEAPKKNH7JEHHCMAUXAT6VANY6JE5Y5XJQGN5KXW";
constexpr const char* kSshKey = "-----BEGIN OPENSSH PRIVATE KEY-----\n"
                                "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
                                "QyNTUxOQAAACDHA0G06MplGSVcSCfJ84Cvd1veBAcOnEbmcINe1a0iPgAAAIi9smt2vbJr\n"
                                "dgAAAAtzc2gtZWQyNTUxOQAAACDHA0G06MplGSVcSCfJ84Cvd1veBAcOnEbmcINe1a0iPg\n"
                                "AAAEABohOJ/h9dFZHnJZgchMDhsdTZ7vDTHHPvQkBSRb5C58cDQbToymUZJVxIJ8nzgK93\n"
                                "W94EBw6cRuZwg17VrSI+AAAAAXgBAgME\n"
                                "-----END OPENSSH PRIVATE KEY-----\n";

struct Identities {
    IdentityList forward, backward;
    Identities()
    {
        IdentityList ids;
        Require(!ParseIdentityFile(kSecret, "fixed", ids), "fixed age identity");
        Require(!ParseIdentityFile(kSshKey, "fixed", ids), "fixed ssh identity");
        forward = ids;
        backward = {ids[1], ids[0]};
    }
};

void CheckHeader(const Identities& ids, const uint8_t* data, size_t size)
{
    const HeaderParse p = ParseHeader(data, size);
    if (p.status != HeaderStatus::Ok)
        return;
    uint8_t a[kFileKeyBytes] = {}, b[kFileKeyBytes] = {};
    const UnwrapStatus first = UnwrapWithAny(ids.forward, p.header.stanzas, a);
    const UnwrapStatus second = UnwrapWithAny(ids.backward, p.header.stanzas, b);
    Require(first == second, "same verdict in either order");
    if (first != UnwrapStatus::Ok)
        return;
    Require(std::memcmp(a, b, sizeof a) == 0, "same file key in either order");
    for (const auto& id : ids.forward) {
        const UnwrapStatus checked = id->Check(p.header.stanzas);
        Require(checked == UnwrapStatus::Ok || checked == UnwrapStatus::NotMine, "Ok only with rules kept");
    }
}

void CheckKeys(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    RecipientList recipients;
    ParseRecipient(text, "fuzz", recipients);
    if (auto r = X25519Recipient::Parse(text))
        Require(r->String() == text, "recipient spelled back");
    if (auto id = X25519Identity::Parse(text))
        Require(id->String() == text, "identity spelled back");
    std::string hrp;
    std::vector<uint8_t> bytes;
    if (Bech32Decode(text, hrp, bytes))
        Require(Bech32Encode(hrp, bytes.data(), bytes.size()) == text, "bech32 spelled back");
    RecipientList fromFile;
    ParseRecipientsFile(text, "fuzz", fromFile);
    IdentityList identities;
    ParseIdentityFile(text, "fuzz", identities);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Identities ids;
    CheckHeader(ids, data, size);
    CheckKeys(data, size);
    return 0;
}
