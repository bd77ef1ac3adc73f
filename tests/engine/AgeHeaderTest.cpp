// The header's grammar, its writer and its base64, for any stanza type.
#include "engine/age/Header.h"

#include "AgeTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace age = zel::age;
using namespace zel::test;

struct Base64Case {
    const char* text;
    size_t size;
    bool ok;
};

TEST(AgeBase64, DecodesOnlyCanonicalUnpaddedText)
{
    const Base64Case cases[] = {
        {"", 0, true},      {"AA", 1, true},   {"AB", 1, false},     // unused bits must be zero
        {"AAA", 2, true},   {"AAB", 2, false}, {"AAAA", 3, true},
        {"A", 1, false},    {"AA==", 1, false},                      // no padding
        {"AA=", 1, false},  {"AAAAA", 4, false},                     // 4n+1 characters
        {"A-A", 2, false},  {"A A", 2, false}, {"_w", 1, false},     // only the standard alphabet
        {"AA\n", 1, false},  {"\xd6" "A", 1, false}, {"A\xc1", 1, false},   // no byte above ASCII
        {"/w", 1, true},    {"+/+/", 3, true},
    };
    for (const Base64Case& c : cases) {
        uint8_t out[8];
        EXPECT_EQ(age::DecodeBase64(c.text, out, c.size), c.ok) << "'" << c.text << "'";
        std::vector<uint8_t> any;
        EXPECT_EQ(age::DecodeBase64(c.text, any), c.ok) << "'" << c.text << "', any length";
        EXPECT_EQ(any.size(), c.ok ? c.size : 0) << "'" << c.text << "', any length";
    }
    uint8_t out[4];
    EXPECT_FALSE(age::DecodeBase64("AA", out, 2));     // fewer bytes than asked for
    EXPECT_FALSE(age::DecodeBase64("AAAA", out, 2));   // more
    for (size_t n = 0; n < 40; ++n) {
        const std::string data = RandomBytes(n, static_cast<unsigned>(n));
        const std::string text = age::EncodeBase64(Bytes(data), n);
        EXPECT_EQ(text.size(), (n * 8 + 5) / 6) << n;
        std::string back(n, '\0');
        ASSERT_TRUE(age::DecodeBase64(text, reinterpret_cast<uint8_t*>(back.data()), n)) << n;
        EXPECT_EQ(back, data);
        std::vector<uint8_t> any;
        ASSERT_TRUE(age::DecodeBase64(text, any)) << n;
        EXPECT_EQ(std::string(any.begin(), any.end()), data);
    }
}

// Whatever could be an age file is one (and is refused if broken): only
// what cannot be age goes to the legacy format.
TEST(AgeDetection, KnowsBinaryAndArmoredStarts)
{
    using age::AgeLook;
    const std::string bom = "\xEF\xBB\xBF";
    const std::string begin = "-----BEGIN AGE ENCRYPTED FILE-----";
    struct Case {
        std::string start;
        bool whole;         // the bytes are all of the file
        AgeLook look;
        size_t bom;
    };
    const Case cases[] = {
        {"age-encryption.org/v1\n-> scrypt", true, AgeLook::Binary, 0},
        {"age-encryption.org/v1", true, AgeLook::Binary, 0},             // the line has not ended
        {"age-encryption.org/v1\r\n-> scrypt", true, AgeLook::Binary, 0}, // CRLF line ends
        {"age-encryption.org/v2\n", true, AgeLook::Binary, 0},           // another version
        {"age-encryption.org/", true, AgeLook::Binary, 0},
        {bom + "age-encryption.org/v1\n", true, AgeLook::Binary, 3},
        {"age-encryption.or", true, AgeLook::NotAge, 0},                // the file ends before the prefix
        {"age-encryption.or", false, AgeLook::Binary, 0},               // the probe ends: it may go on
        {"Age-encryption.org/v1\n", true, AgeLook::NotAge, 0},
        {begin + "\n", true, AgeLook::Armored, 0},
        {"\r\n  \t" + begin, true, AgeLook::Armored, 0},
        {bom + begin + "\r\n", true, AgeLook::Armored, 3},
        {bom + "\n\n" + begin + "\n", true, AgeLook::Armored, 3},
        {std::string(300, ' ') + begin + "\n", true, AgeLook::Armored, 0},
        {std::string(3000, '\n') + begin + "\n", true, AgeLook::Armored, 0},
        {std::string(age::kDetectBytes, '\n'), false, AgeLook::Armored, 0},   // blank as far as read
        {std::string(age::kDetectBytes - 10, ' ') + "-----BEG", false, AgeLook::Armored, 0},
        {"\n", true, AgeLook::NotAge, 0},                               // a one-byte legacy file may be that
        {bom, true, AgeLook::NotAge, 0},
        {"-----BEGIN AGE ENCRYPTED FILE", true, AgeLook::NotAge, 0},
        {"x" + begin + "\n", true, AgeLook::NotAge, 0},
        {bom + "x" + begin, true, AgeLook::NotAge, 0},
        {std::string("\x01\x02\x03", 3), false, AgeLook::NotAge, 0},
        {"", true, AgeLook::NotAge, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.start.substr(0, 60) + "' of " + std::to_string(c.start.size()) + " bytes");
        const age::AgeStart got = age::DetectAge(Bytes(c.start), c.start.size(), c.whole);
        EXPECT_EQ(got.look, c.look);
        EXPECT_EQ(got.bom, c.bom);
    }
}

const std::string kMac = "HK2NmOBN9Dpq0Gw6xMCuhFcQlQLvZ/wQUi/2scLG75s";

std::string WithStanzas(const std::string& stanzas)
{
    return "age-encryption.org/v1\n" + stanzas + "--- " + kMac + "\n";
}

struct GrammarCase {
    const char* name;
    std::string text;
    age::HeaderStatus status;
};

TEST(AgeHeader, ParsesOnlyWhatTheGrammarAllows)
{
    using S = age::HeaderStatus;
    const std::string line64(64, 'A');
    const GrammarCase cases[] = {
        {"unknown type, no arguments, empty body", WithStanzas("-> x\n\n"), S::Ok},
        {"body of 48 bytes: full line, then an empty one", WithStanzas("-> x\n" + line64 + "\n\n"), S::Ok},
        {"body of 49 bytes", WithStanzas("-> x\n" + line64 + "\nAA\n"), S::Ok},
        {"three stanzas", WithStanzas("-> a 1\nAA\n-> b\n\n-> c x y z\n" + line64 + "\n\n"), S::Ok},
        {"any visible argument", WithStanzas("-> a!~ \"=\"\n\n"), S::Ok},
        {"no stanza", WithStanzas(""), S::Malformed},
        {"no type", WithStanzas("->\n\n"), S::Malformed},
        {"empty type", WithStanzas("-> \n\n"), S::Malformed},
        {"double space", WithStanzas("-> a  b\n\n"), S::Malformed},
        {"trailing space", WithStanzas("-> a \n\n"), S::Malformed},
        {"tab", WithStanzas("-> a\tb\n\n"), S::Malformed},
        {"byte above ASCII", WithStanzas("-> a\xc3\xa4\n\n"), S::Malformed},
        {"body line of 64 that ends the body", WithStanzas("-> x\n" + line64 + "\n"), S::Malformed},
        {"body line of 65", WithStanzas("-> x\n" + line64 + "A\n"), S::Malformed},
        {"body with stray bits", WithStanzas("-> x\nAB\n"), S::Malformed},
        {"body of 4n+1 characters", WithStanzas("-> x\nAAAAA\n"), S::Malformed},
        {"body padded", WithStanzas("-> x\nAA==\n"), S::Malformed},
        {"body with a space", WithStanzas("-> x\nAA AA\n"), S::Malformed},
        {"body with CR", WithStanzas("-> x\nAA\r\n"), S::Malformed},
        {"body line after a short one", WithStanzas("-> x\nAA\nAA\n"), S::Malformed},
        {"mac with stray bits", "age-encryption.org/v1\n-> x\n\n--- " + kMac.substr(0, 42) + "t\n", S::Malformed},
        {"mac short", "age-encryption.org/v1\n-> x\n\n--- " + kMac.substr(0, 42) + "\n", S::Malformed},
        {"mac long", "age-encryption.org/v1\n-> x\n\n--- " + kMac + "A\n", S::Malformed},
        {"mac with a byte above ASCII",
         "age-encryption.org/v1\n-> x\n\n--- " + kMac.substr(0, 20) + "\xd6" + kMac.substr(21) + "\n", S::Malformed},
        {"mac padded", "age-encryption.org/v1\n-> x\n\n--- " + kMac + "=\n", S::Malformed},
        {"two spaces before the mac", "age-encryption.org/v1\n-> x\n\n---  " + kMac + "\n", S::Malformed},
        {"CR before the mac line's end", "age-encryption.org/v1\n-> x\n\n--- " + kMac + "\r\n", S::Malformed},
        {"stray line before the mac", WithStanzas("-> x\n\njunk\n"), S::Malformed},
        {"CRLF lines", "age-encryption.org/v1\r\n-> x\r\n\r\n--- " + kMac + "\r\n", S::NotAge},
        {"version v2", "age-encryption.org/v2\n-> x\n\n--- " + kMac + "\n", S::NotAge},
        {"not age", std::string("PK\x03\x04 some zip"), S::NotAge},
    };
    for (const GrammarCase& c : cases) {
        const age::HeaderParse p = age::ParseHeader(Bytes(c.text), c.text.size());
        EXPECT_EQ(p.status, c.status) << c.name;
    }
}

TEST(AgeHeader, KeepsEachStanzaAndWhereTheMacIs)
{
    const std::string text = WithStanzas("-> a 1 22\nAA\n-> b\n" + std::string(64, '/') + "\n\n") + "payload";
    const age::HeaderParse p = age::ParseHeader(Bytes(text), text.size());
    ASSERT_EQ(p.status, age::HeaderStatus::Ok);
    const age::Header& h = p.header;
    ASSERT_EQ(h.stanzas.size(), 2u);
    EXPECT_EQ(h.stanzas[0].type, "a");
    EXPECT_EQ(h.stanzas[0].args, (std::vector<std::string>{"1", "22"}));
    EXPECT_EQ(h.stanzas[0].body, std::vector<uint8_t>{0});
    EXPECT_EQ(h.stanzas[1].type, "b");
    EXPECT_TRUE(h.stanzas[1].args.empty());
    EXPECT_EQ(h.stanzas[1].body, std::vector<uint8_t>(48, 0xff));
    EXPECT_EQ(h.macInputBytes, text.find("---") + 3);
    EXPECT_EQ(h.headerBytes, text.size() - 7);
    EXPECT_EQ(age::EncodeBase64(h.mac.data(), h.mac.size()), kMac);
}

TEST(AgeHeader, EveryCutOfAHeaderAsksForMore)
{
    const std::string text = WithStanzas("-> scrypt ajMFur+EJLGaohv/dLRGnw 18\n"
                                         "8SHBz/ldWnjyGFQqfjat6uNBarWqqEMDS7W8X7+Xq5Q\n-> x\n" +
                                         std::string(64, 'A') + "\n\n");
    for (size_t n = 0; n < text.size(); ++n)
        EXPECT_EQ(age::ParseHeader(Bytes(text), n).status, age::HeaderStatus::Incomplete) << n;
    const age::HeaderParse whole = age::ParseHeader(Bytes(text), text.size());
    ASSERT_EQ(whole.status, age::HeaderStatus::Ok);
    EXPECT_EQ(whole.header.headerBytes, text.size());
    // An endless line is refused once it passes the limit.
    const std::string endless = "age-encryption.org/v1\n-> " + std::string(age::kMaxHeaderBytes, 'a');
    EXPECT_EQ(age::ParseHeader(Bytes(endless), endless.size()).status, age::HeaderStatus::Malformed);
    const std::string endlessBody = "age-encryption.org/v1\n-> x\n" + std::string(age::kMaxHeaderBytes, 'A');
    EXPECT_EQ(age::ParseHeader(Bytes(endlessBody), endlessBody.size()).status, age::HeaderStatus::Malformed);
}

TEST(AgeHeader, WrittenHeaderParsesBackWithItsMac)
{
    uint8_t fileKey[16], macKey[32];
    ASSERT_TRUE(age::RandomBytes(fileKey, sizeof fileKey));
    age::HeaderMacKey(fileKey, macKey);
    // Bodies around the line length: the last line is always shorter than 64.
    for (size_t size : {0, 1, 31, 32, 47, 48, 49, 95, 96, 97, 200}) {
        std::vector<age::Stanza> stanzas(2);
        stanzas[0].type = "first";
        stanzas[0].args = {"a", "bb"};
        const std::string body = RandomBytes(size, static_cast<unsigned>(size));
        stanzas[0].body.assign(body.begin(), body.end());
        stanzas[1].type = "second";
        const std::string h = age::WriteHeader(stanzas, macKey);
        const age::HeaderParse p = age::ParseHeader(Bytes(h), h.size());
        ASSERT_EQ(p.status, age::HeaderStatus::Ok) << h;
        EXPECT_EQ(p.header.headerBytes, h.size());
        ASSERT_EQ(p.header.stanzas.size(), 2u);
        EXPECT_EQ(p.header.stanzas[0].type, "first");
        EXPECT_EQ(p.header.stanzas[0].args, stanzas[0].args);
        EXPECT_EQ(p.header.stanzas[0].body, stanzas[0].body) << size;
        EXPECT_TRUE(p.header.stanzas[1].body.empty());
        const size_t bodyChars = (size * 8 + 5) / 6;
        EXPECT_EQ(h.find("-> second"), h.find("first a bb\n") + 11 + bodyChars + bodyChars / 64 + 1) << size;
        EXPECT_TRUE(age::HeaderMacMatches(fileKey, p.header, Bytes(h)));
        fileKey[0] ^= 1;
        EXPECT_FALSE(age::HeaderMacMatches(fileKey, p.header, Bytes(h)));
        fileKey[0] ^= 1;
        std::string changed = h;
        changed[h.find("bb")] = 'c';
        EXPECT_FALSE(age::HeaderMacMatches(fileKey, p.header, Bytes(changed)));
    }
}

} // namespace
