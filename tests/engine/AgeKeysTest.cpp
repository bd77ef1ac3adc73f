// Keys: bech32 spelling, the X25519 and ssh-ed25519 recipient types, key
// and identity files, and their interoperability with Debian's age and
// ssh-keygen at the level of the header (the whole-file round trips are in
// AgeTransformTest).
#include "engine/age/Bech32.h"
#include "engine/age/KeyFiles.h"
#include "engine/age/SshEd25519.h"
#include "engine/age/Stream.h"
#include "engine/age/X25519.h"

#include "AgeTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

namespace age = zel::age;
using namespace zel::test;
using U = age::UnwrapStatus;

// --- bech32 ------------------------------------------------------------

TEST(Bech32, ValidStringsDecodeAndEncodeBack)
{
    struct Case {
        const char* text;
        const char* hrp;
    };
    const Case cases[] = {
        {"A12UEL5L", "A"},
        {"a12uel5l", "a"},
        {"an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
         "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio"},
        {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", "abcdef"},
        {"split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", "split"},
        {"?1ezyfcl", "?"},
        {"age1qqpexly5", "age"},   // one zero byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string hrp;
        std::vector<uint8_t> data;
        ASSERT_TRUE(age::Bech32Decode(c.text, hrp, data));
        EXPECT_EQ(hrp, c.hrp);
        EXPECT_EQ(age::Bech32Encode(hrp, data.data(), data.size()), c.text);
    }
}

TEST(Bech32, BrokenStringsAreRefused)
{
    const std::string key = "age1ndqa4lscq7kecpxwz305dtfqtwsug7gs3vlh52f04geedgj97crsftf0fd";
    std::string flipped = key;
    flipped[10] = flipped[10] == 'q' ? 'p' : 'q';
    std::string swapped = key;
    std::swap(swapped[20], swapped[21]);
    const std::pair<const char*, std::string> cases[] = {
        {"space in the human-readable part", std::string("\x20" "1nwldj5")},
        {"DEL in the human-readable part", std::string("\x7f" "1axkwrx")},
        {"no separator", "pzry9x0s0muk"},
        {"empty human-readable part", "1pzry9x0s0muk"},
        {"empty human-readable part, checksum only", "10a06t8"},
        {"character outside the alphabet", "x1b4n0q5v"},
        {"checksum too short", "li1dgmt3"},
        {"byte above 126 in the checksum", std::string("de1lg7wt\xff")},
        {"checksum made over the upper-case part", "A1G7SGD8"},
        {"mixed case", "A12uEL5L"},
        {"mixed case in a key", "age1ndqa4lscq7kecpxwz305dtfqtwsug7gs3vlh52f04geedgj97crsftf0fD"},
        {"one character changed", flipped},
        {"two characters swapped", swapped},
        {"padding bits not zero", "age1qpu0j2ex"},
        {"a whole character of padding", "age1qqqyst3gn"},
        {"past the length limit", "a1" + std::string(age::kMaxBech32Chars, 'q')},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        std::string hrp;
        std::vector<uint8_t> data;
        EXPECT_FALSE(age::Bech32Decode(text, hrp, data));
    }
}

TEST(Bech32, LongerThanNinetyCharactersRoundTrips)
{
    // age's post-quantum and plugin keys are far past BIP 173's 90 characters.
    const std::string bytes = RandomBytes(1000, 3);
    const std::string text = age::Bech32Encode("age1pq", Bytes(bytes), bytes.size());
    ASSERT_GT(text.size(), 1600u);
    std::string hrp;
    std::vector<uint8_t> data;
    ASSERT_TRUE(age::Bech32Decode(text, hrp, data));
    EXPECT_EQ(hrp, "age1pq");
    EXPECT_EQ(std::string(data.begin(), data.end()), bytes);
}

// --- X25519 keys -------------------------------------------------------

const char* const kPublic = "age1ndqa4lscq7kecpxwz305dtfqtwsug7gs3vlh52f04geedgj97crsftf0fd";
const char* const kSecret = "AGE-SECRET-KEY-1Y98HQWXLQWQEU5UJG2PEAPKKNH7JEHHCMAUXAT6VANY6JE5Y5XJQGN5KXW";

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(AgeX25519, KeysOfAgeKeygenParseAndMatch)
{
    const auto identity = age::X25519Identity::Parse(kSecret);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->String(), kSecret);
    EXPECT_EQ(identity->PublicKey().String(), kPublic);
    const auto recipient = age::X25519Recipient::Parse(kPublic);
    ASSERT_TRUE(recipient);
    EXPECT_EQ(recipient->String(), kPublic);

    // Each key only in its own case and with its own prefix.
    EXPECT_FALSE(age::X25519Recipient::Parse(Upper(kPublic)));
    EXPECT_FALSE(age::X25519Identity::Parse(Lower(kSecret)));
    EXPECT_FALSE(age::X25519Recipient::Parse(kSecret));
    EXPECT_FALSE(age::X25519Identity::Parse(kPublic));
    // 31 and 33 bytes under the right prefix.
    const std::string shortKey(31, '\x05'), longKey(33, '\x05');
    EXPECT_FALSE(age::X25519Recipient::Parse(age::Bech32Encode("age", Bytes(shortKey), 31)));
    EXPECT_FALSE(age::X25519Recipient::Parse(age::Bech32Encode("age", Bytes(longKey), 33)));
    EXPECT_FALSE(age::X25519Identity::Parse(age::Bech32Encode("AGE-SECRET-KEY-", Bytes(longKey), 33)));
}

TEST(AgeX25519, GeneratedKeysAreFreshAndWrapForEachOther)
{
    const auto a = age::X25519Identity::Generate();
    const auto b = age::X25519Identity::Generate();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->String(), b->String());
    const std::string fileKey = RandomBytes(age::kFileKeyBytes, 9);
    age::Stanza stanza;
    ASSERT_TRUE(a->PublicKey().Wrap(Bytes(fileKey), stanza));
    uint8_t out[age::kFileKeyBytes];
    ASSERT_EQ(a->Unwrap({stanza}, out), U::Ok);
    EXPECT_EQ(std::string(out, out + sizeof out), fileKey);
    EXPECT_EQ(b->Unwrap({stanza}, out), U::WrongKey);
}

// An X25519 stanza for `identity`, with its parts for editing.
age::Stanza X25519StanzaFor(const age::X25519Identity& identity, const std::string& fileKey)
{
    age::Stanza s;
    EXPECT_TRUE(identity.PublicKey().Wrap(Bytes(fileKey), s));
    return s;
}

std::string B64(const std::string& bytes)
{
    return age::EncodeBase64(Bytes(bytes), bytes.size());
}

TEST(AgeX25519, StanzaRulesAndLowOrderShares)
{
    const auto identity = age::X25519Identity::Parse(kSecret);
    ASSERT_TRUE(identity);
    const std::string fileKey = RandomBytes(age::kFileKeyBytes, 4);
    const age::Stanza good = X25519StanzaFor(*identity, fileKey);
    auto with = [&](std::function<void(age::Stanza&)> edit) {
        age::Stanza s = good;
        edit(s);
        return std::vector<age::Stanza>{s};
    };
    // Points whose product with any scalar is the identity: the shared
    // secret would be all zero, which anyone can compute.
    const char* const lowOrder[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    struct Case {
        std::string name;
        std::vector<age::Stanza> stanzas;
        U expected;
    };
    std::vector<Case> cases = {
        {"as made", {good}, U::Ok},
        {"no argument", with([](age::Stanza& s) { s.args.clear(); }), U::Malformed},
        {"two arguments", with([](age::Stanza& s) { s.args.push_back("AAAA"); }), U::Malformed},
        {"share with stray bits", with([](age::Stanza& s) { s.args[0].back() = s.args[0].back() == 'B' ? 'C' : 'B'; }),
         U::Malformed},
        {"share padded", with([](age::Stanza& s) { s.args[0] += "="; }), U::Malformed},
        {"share of 31 bytes", with([](age::Stanza& s) { s.args[0] = B64(std::string(31, 'x')); }), U::Malformed},
        {"share of 33 bytes", with([](age::Stanza& s) { s.args[0] = B64(std::string(33, 'x')); }), U::Malformed},
        {"body of 31 bytes", with([](age::Stanza& s) { s.body.pop_back(); }), U::Malformed},
        {"body of 33 bytes", with([](age::Stanza& s) { s.body.push_back(0); }), U::Malformed},
        {"body changed", with([](age::Stanza& s) { s.body[3] ^= 1; }), U::WrongKey},
        {"another share", with([](age::Stanza& s) { s.args[0] = B64(RandomBytes(32, 5)); }), U::WrongKey},
        {"type in lower case", with([](age::Stanza& s) { s.type = "x25519"; }), U::NotMine},
        {"after a stanza of an unknown type", {age::Stanza{"other", {"a"}, {}}, good}, U::Ok},
        {"after a broken one", {with([](age::Stanza& s) { s.args.clear(); })[0], good}, U::Malformed},
    };
    for (const char* point : lowOrder)
        cases.push_back({std::string("low-order share ") + point,
                         with([&](age::Stanza& s) { s.args[0] = B64(FromHex(point)); }), U::Malformed});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[age::kFileKeyBytes] = {};
        EXPECT_EQ(identity->Unwrap(c.stanzas, out), c.expected);
        if (c.expected == U::Ok) {
            EXPECT_EQ(std::string(out, out + sizeof out), fileKey);
        }
        // The low-order shares are found only by the key's work.
        if (c.expected != U::WrongKey && c.name.rfind("low-order", 0) != 0) {
            EXPECT_EQ(identity->Check(c.stanzas), c.expected);
        }
    }
}

// --- ssh-ed25519 ------------------------------------------------------

const char* const kSshPublic = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMcDQbToymUZJVxIJ8nzgK93W94EBw6cRuZwg17VrSI+ x";
const char* const kSshPrivate = "-----BEGIN OPENSSH PRIVATE KEY-----\n"
                                "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
                                "QyNTUxOQAAACDHA0G06MplGSVcSCfJ84Cvd1veBAcOnEbmcINe1a0iPgAAAIi9smt2vbJr\n"
                                "dgAAAAtzc2gtZWQyNTUxOQAAACDHA0G06MplGSVcSCfJ84Cvd1veBAcOnEbmcINe1a0iPg\n"
                                "AAAEABohOJ/h9dFZHnJZgchMDhsdTZ7vDTHHPvQkBSRb5C58cDQbToymUZJVxIJ8nzgK93\n"
                                "W94EBw6cRuZwg17VrSI+AAAAAXgBAgME\n"
                                "-----END OPENSSH PRIVATE KEY-----\n";

TEST(AgeSshEd25519, StanzaRulesAndTheKeysTag)
{
    const auto recipient = age::SshEd25519Recipient::Parse(kSshPublic);
    std::optional<age::SshEd25519Identity> identity;
    ASSERT_TRUE(recipient);
    ASSERT_EQ(age::SshEd25519Identity::Parse(kSshPrivate, identity), age::SshEd25519Identity::ParseStatus::Ok);
    const std::string fileKey = RandomBytes(age::kFileKeyBytes, 6);
    age::Stanza good;
    ASSERT_TRUE(recipient->Wrap(Bytes(fileKey), good));
    ASSERT_EQ(good.args.size(), 2u);
    EXPECT_EQ(good.args[0], "NGLyew");   // the tag age -R wrote for this key
    auto with = [&](std::function<void(age::Stanza&)> edit) {
        age::Stanza s = good;
        edit(s);
        return std::vector<age::Stanza>{s};
    };
    const std::pair<const char*, std::pair<std::vector<age::Stanza>, U>> cases[] = {
        {"as made", {{good}, U::Ok}},
        {"one argument", {with([](age::Stanza& s) { s.args.pop_back(); }), U::Malformed}},
        {"three arguments", {with([](age::Stanza& s) { s.args.push_back("AAAA"); }), U::Malformed}},
        {"tag of 5 bytes", {with([](age::Stanza& s) { s.args[0] = B64("12345"); }), U::Malformed}},
        {"tag with stray bits", {with([](age::Stanza& s) { s.args[0] = "NGLyex"; }), U::Malformed}},
        {"share of 31 bytes", {with([](age::Stanza& s) { s.args[1] = B64(std::string(31, 'x')); }), U::Malformed}},
        {"body of 33 bytes", {with([](age::Stanza& s) { s.body.push_back(0); }), U::Malformed}},
        {"another key's tag", {with([](age::Stanza& s) { s.args[0] = B64("abcd"); }), U::WrongKey}},
        {"body changed", {with([](age::Stanza& s) { s.body[0] ^= 0x80; }), U::WrongKey}},
        {"low-order share", {with([](age::Stanza& s) { s.args[1] = B64(std::string(32, '\0')); }), U::Malformed}},
        {"X25519 stanza only", {{age::Stanza{"X25519", {B64(std::string(32, 'x'))}, std::vector<uint8_t>(32)}},
                                U::NotMine}},
    };
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        uint8_t out[age::kFileKeyBytes] = {};
        EXPECT_EQ(identity->Unwrap(c.first, out), c.second);
        if (c.second == U::Ok) {
            EXPECT_EQ(std::string(out, out + sizeof out), fileKey);
        }
    }
}

// --- recipient and identity files --------------------------------------

TEST(AgeKeyFiles, RecipientsAreParsedOrRefusedInTheirOwnWords)
{
    const auto sshKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMcDQbToymUZJVxIJ8nzgK93W94EBw6cRuZwg17VrSI+ me@host";
    struct Case {
        std::string text;
        zel::Action expected;   // None: accepted
    };
    const std::string rsa = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC user@host";
    const Case cases[] = {
        {kPublic, zel::Action::None},
        {sshKey, zel::Action::None},
        {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMcDQbToymUZJVxIJ8nzgK93W94EBw6cRuZwg17VrSI+", zel::Action::None},
        {Upper(kPublic), zel::Action::InvalidKey},
        {kSecret, zel::Action::InvalidKey},
        {std::string(kPublic).substr(0, 40), zel::Action::InvalidKey},
        {rsa, zel::Action::RsaKey},
        {"age1pq1" + std::string(80, 'q'), zel::Action::PostQuantumKey},
        // The wire form says ssh-ed25519 but the blob is cut, padded wrongly or too long.
        {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMcDQbToymUZJVxIJ8nzgK93W94EBw6cRuZwg17VrSI", zel::Action::InvalidKey},
        {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMcDQbToymUZJVxIJ8nzgK93W94EBw6cRuZwg17VrSI+AAAA",
         zel::Action::InvalidKey},
        {"ssh-ed25519 AAAAB3NzaC1yc2EAAAADAQABAAABAQC", zel::Action::InvalidKey},   // an RSA blob
        {"ssh-ed25519", zel::Action::InvalidKey},
        {"", zel::Action::InvalidKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        age::RecipientList out;
        const zel::Failure f = age::ParseRecipient(c.text, {}, out);
        EXPECT_EQ(f.what, c.expected);
        EXPECT_EQ(out.size(), c.expected == zel::Action::None ? 1u : 0u);
    }
    age::RecipientList out;
    EXPECT_EQ(age::ParseRecipient(rsa, {}, out).Describe(),
              "The key 'ssh-rsa AAAAB3NzaC1yc2EA...' is an ssh-rsa key, which cannot be used; use an age key "
              "(age1...) or an ssh-ed25519 key.");
    EXPECT_NE(age::ParseRecipient("age1pq1qqqq", {}, out)
                  .Describe()
                  .Find("there is no library for ML-KEM on this platform yet."),
              wxNOT_FOUND);
}

TEST(AgeKeyFiles, RecipientsFileAsAgeTakesIt)
{
    const std::string file = std::string("# Alice\n") + kPublic + "\r\n\n   \n# Bob\n" +
                             "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMcDQbToymUZJVxIJ8nzgK93W94EBw6cRuZwg17VrSI+ bob\n";
    age::RecipientList out;
    // A line of spaces is not blank to age: it is an invalid recipient.
    zel::Failure f = age::ParseRecipientsFile(file, "contacts", out);
    EXPECT_EQ(f.what, zel::Action::InvalidKey);
    EXPECT_EQ(f.size, 4u);
    EXPECT_TRUE(out.empty());

    const std::string fixed = std::string("# Alice\n") + kPublic + "\r\n\n# Bob\n" +
                              "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMcDQbToymUZJVxIJ8nzgK93W94EBw6cRuZwg17VrSI+ bob";
    EXPECT_FALSE(age::ParseRecipientsFile(fixed, "contacts", out));
    EXPECT_EQ(out.size(), 2u);

    age::RecipientList none;
    EXPECT_EQ(age::ParseRecipientsFile("# nobody\n\n", "contacts", none).what, zel::Action::NoRecipients);
}

TEST(AgeKeyFiles, IdentityFileLinesAndRefusals)
{
    age::IdentityList out;
    EXPECT_FALSE(age::ParseIdentityFile(std::string("# created: today\n# public key: ") + kPublic + "\n" + kSecret +
                                            "\n",
                                        "key.txt", out));
    ASSERT_EQ(out.size(), 1u);
    age::IdentityList bad;
    const zel::Failure f = age::ParseIdentityFile(std::string(kSecret) + "\n" + kPublic + "\n", "key.txt", bad);
    EXPECT_EQ(f.what, zel::Action::InvalidIdentity);
    EXPECT_EQ(f.size, 2u);
    EXPECT_TRUE(bad.empty());
    EXPECT_EQ(age::ParseIdentityFile("# nothing\n", "key.txt", bad).what, zel::Action::InvalidIdentity);
}

TEST(AgeKeyFiles, EveryIdentityIsTriedAndOtherKeysAreTold)
{
    const auto mine = age::X25519Identity::Generate();
    const auto other = age::X25519Identity::Generate();
    const auto third = age::X25519Identity::Generate();
    ASSERT_TRUE(mine && other && third);
    const std::string fileKey = RandomBytes(age::kFileKeyBytes, 2);
    const std::vector<age::Stanza> stanzas = {X25519StanzaFor(*other, fileKey), age::Stanza{"unknown", {}, {}},
                                              X25519StanzaFor(*mine, fileKey)};
    uint8_t out[age::kFileKeyBytes];
    const age::IdentityList both = {std::make_shared<age::X25519Identity>(*third),
                                    std::make_shared<age::X25519Identity>(*mine)};
    ASSERT_EQ(age::UnwrapWithAny(both, stanzas, out), U::Ok);
    EXPECT_EQ(std::string(out, out + sizeof out), fileKey);

    const age::IdentityList strangers = {std::make_shared<age::X25519Identity>(*third)};
    EXPECT_EQ(age::UnwrapWithAny(strangers, stanzas, out), U::WrongKey);
    EXPECT_EQ(zel::Failure(zel::Action::NotForYourKeys, "f").Describe(),
              "This file was encrypted for other keys; none of yours opens it.");

    // scrypt never shares a header; a broken stanza fails however many keys there are.
    std::vector<age::Stanza> mixed = stanzas;
    mixed.push_back(age::Stanza{"scrypt", {"AAAAAAAAAAAAAAAAAAAAAA", "10"}, std::vector<uint8_t>(32)});
    EXPECT_EQ(age::UnwrapWithAny(both, mixed, out), U::Malformed);
    std::vector<age::Stanza> broken = stanzas;
    broken[0].args.push_back("extra");
    EXPECT_EQ(age::UnwrapWithAny(both, broken, out), U::Malformed);
}

// --- with Debian's tools ----------------------------------------------

class AgeKeysInterop : public ::testing::Test {
protected:
    TempDir dir{"agekeys"};

    std::string Run(const std::string& command)
    {
        std::string out;
        EXPECT_EQ(RunCommand(command, &out), 0) << command << "\n" << out;
        return out;
    }

    // The file key of an age file, unwrapped by `identities` and proven by the header's MAC.
    std::string FileKeyOf(const std::string& file, const age::IdentityList& identities)
    {
        const std::string bytes = ReadAll(dir / file);
        const age::HeaderParse p = age::ParseHeader(Bytes(bytes), bytes.size());
        EXPECT_EQ(p.status, age::HeaderStatus::Ok);
        uint8_t key[age::kFileKeyBytes] = {};
        if (age::UnwrapWithAny(identities, p.header.stanzas, key) != U::Ok)
            return {};
        EXPECT_TRUE(age::HeaderMacMatches(key, p.header, Bytes(bytes)));
        return std::string(key, key + sizeof key);
    }

    // A one-chunk age file of our making for `recipients`.
    void WriteOurs(const std::string& file, const age::RecipientList& recipients, const std::string& plain)
    {
        const std::string fileKey = RandomBytes(age::kFileKeyBytes, 11);
        std::vector<age::Stanza> stanzas;
        for (const auto& r : recipients) {
            stanzas.emplace_back();
            ASSERT_TRUE(r->Wrap(Bytes(fileKey), stanzas.back()));
        }
        uint8_t macKey[age::kKeyBytes], nonce[age::kNonceBytes], payloadKey[age::kKeyBytes];
        age::HeaderMacKey(Bytes(fileKey), macKey);
        std::string out = age::WriteHeader(stanzas, macKey);
        ASSERT_TRUE(age::RandomBytes(nonce, sizeof nonce));
        age::PayloadKey(Bytes(fileKey), nonce, payloadKey);
        std::string sealed(plain.size() + age::kTagBytes, '\0');
        age::SealChunk(payloadKey, 0, true, Bytes(plain), plain.size(), reinterpret_cast<uint8_t*>(sealed.data()));
        WriteAll(dir / file, out + std::string(nonce, nonce + sizeof nonce) + sealed);
    }
};

TEST_F(AgeKeysInterop, AgeFilesForX25519AndSshKeysOpenWithOurIdentities)
{
    Run("age-keygen -o " + Quote((dir / "key.txt").string()) + " 2>/dev/null");
    Run("ssh-keygen -q -t ed25519 -N '' -C test -f " + Quote((dir / "id_ed25519").string()));
    const std::string pub = Run("age-keygen -y " + Quote((dir / "key.txt").string()));
    WriteAll(dir / "recipients", "# me\n" + pub + "\n" + ReadAll(dir / "id_ed25519.pub"));
    WriteAll(dir / "plain", "interop");
    const std::string in = Quote((dir / "plain").string());
    Run("age -r " + pub.substr(0, pub.find('\n')) + " -o " + Quote((dir / "x.age").string()) + " " + in);
    Run("age -R " + Quote((dir / "id_ed25519.pub").string()) + " -o " + Quote((dir / "s.age").string()) + " " + in);
    Run("age -R " + Quote((dir / "recipients").string()) + " -o " + Quote((dir / "both.age").string()) + " " + in);

    age::IdentityList x25519, ssh, none;
    ASSERT_FALSE(age::ParseIdentityFile(ReadAll(dir / "key.txt"), "key.txt", x25519));
    ASSERT_FALSE(age::ParseIdentityFile(ReadAll(dir / "id_ed25519"), "id_ed25519", ssh));
    age::RecipientList fromFile;
    ASSERT_FALSE(age::ParseRecipientsFile(ReadAll(dir / "recipients"), "recipients", fromFile));
    EXPECT_EQ(fromFile.size(), 2u);

    EXPECT_EQ(FileKeyOf("x.age", x25519).size(), age::kFileKeyBytes);
    EXPECT_EQ(FileKeyOf("s.age", ssh).size(), age::kFileKeyBytes);
    const std::string viaX = FileKeyOf("both.age", x25519), viaSsh = FileKeyOf("both.age", ssh);
    EXPECT_EQ(viaX.size(), age::kFileKeyBytes);
    EXPECT_EQ(viaX, viaSsh);
    EXPECT_EQ(FileKeyOf("x.age", ssh), "");   // an ssh identity finds no stanza of its own there
}

TEST_F(AgeKeysInterop, OurFilesOpenWithAgeAndAnSshKey)
{
    Run("age-keygen -o " + Quote((dir / "key.txt").string()) + " 2>/dev/null");
    Run("ssh-keygen -q -t ed25519 -N '' -C test -f " + Quote((dir / "id_ed25519").string()));
    age::RecipientList recipients;
    const std::string pub = Run("age-keygen -y " + Quote((dir / "key.txt").string()));
    ASSERT_FALSE(age::ParseRecipient(pub.substr(0, pub.find('\n')), {}, recipients));
    const std::string sshPub = ReadAll(dir / "id_ed25519.pub");
    ASSERT_FALSE(age::ParseRecipient(sshPub.substr(0, sshPub.find('\n')), {}, recipients));
    const std::string plain = RandomBytes(1000, 8);
    WriteOurs("ours.age", recipients, plain);
    for (const char* key : {"key.txt", "id_ed25519"}) {
        SCOPED_TRACE(key);
        Run("age -d -i " + Quote((dir / key).string()) + " -o " + Quote((dir / "out").string()) + " " +
            Quote((dir / "ours.age").string()));
        EXPECT_EQ(ReadAll(dir / "out"), plain);
        std::filesystem::remove(dir / "out");
    }
}

TEST_F(AgeKeysInterop, PassphraseProtectedAndOtherSshKeysAreRefused)
{
    Run("ssh-keygen -q -t ed25519 -N 'secret words' -C test -f " + Quote((dir / "locked").string()));
    Run("ssh-keygen -q -t ecdsa -N '' -C test -f " + Quote((dir / "ecdsa").string()));
    age::IdentityList out;
    const zel::Failure locked = age::ParseIdentityFile(ReadAll(dir / "locked"), "locked", out);
    EXPECT_EQ(locked.what, zel::Action::EncryptedSshKey);
    EXPECT_EQ(locked.Describe(), "The SSH key 'locked' is protected by a passphrase, which this program cannot "
                                 "open; use an unencrypted ssh-ed25519 key or an age identity.");
    EXPECT_EQ(age::ParseIdentityFile(ReadAll(dir / "ecdsa"), "ecdsa", out).what, zel::Action::OtherSshKey);
    // A changed byte inside the key: the check words or the public halves disagree.
    std::string good;
    Run("ssh-keygen -q -t ed25519 -N '' -C test -f " + Quote((dir / "id").string()));
    good = ReadAll(dir / "id");
    std::string bad = good;
    const size_t at = bad.find('\n', bad.find("KEY-----")) + 200;
    bad[at] = bad[at] == 'A' ? 'B' : 'A';
    EXPECT_EQ(age::ParseIdentityFile(bad, "id", out).what, zel::Action::InvalidIdentity);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(age::ParseIdentityFile(good, "id", out));
}

} // namespace
